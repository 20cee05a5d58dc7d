/*
 * Finds where the kernel says parallel ports sit and checks a requested LptBase against them.
 * KernelParallelPortBases merges the base-addr files under sys/dev/parport with the parport lines
 * of ioports, both read below a caller-given proc root; PpdevNodeBase maps a ppdev node to its
 * base the same way. CheckLptBase accepts an in-range base when it is forced, standard or listed
 * by the kernel, and otherwise returns a message naming the device usually found there and the
 * bases the station drives.
 */
#include "port/port_address.h"

#include "common/translation.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace telvir {
namespace {

// Pads to at least three upper-case digits: 0x378 gives "378h", 0x80 gives "080h".
std::string hex(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03Xh", value);
    return buf;
}

// Small /proc files only: at most a line is read.
std::optional<unsigned long> firstNumber(const std::filesystem::path& file) {
    // A missing file or text not starting with a decimal number gives nullopt.
    std::ifstream in(file);
    unsigned long value = 0;
    if (!(in >> value)) return std::nullopt;
    return value;
}

// Returns untranslated N_ texts that the caller passes through Tr. The named addresses are checked
// first, so any other base under 100h falls to the system devices.
const char* knownDevice(std::uint16_t base) {
    if (base == 0x3F8 || base == 0x2F8 || base == 0x3E8 || base == 0x2E8) return N_("a serial port");
    if (base == 0x1F0 || base == 0x170 || base == 0x3F6 || base == 0x376) return N_("the disk controller");
    if (base >= 0x3B0 && base <= 0x3DF) return N_("the video adapter");
    if (base < 0x100) return N_("the mainboard's system devices");
    return nullptr;
}

} // namespace

std::vector<std::uint16_t> KernelParallelPortBases(const std::string& procRoot) {
    std::vector<std::uint16_t> bases;
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(procRoot) / "sys/dev/parport";
    // A missing directory sets ec and the loop runs zero times; an error while iterating also ends
    // it without throwing.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Zero and values above FFFFh are skipped.
        if (auto v = firstNumber(it->path() / "base-addr"); v && *v > 0 && *v <= 0xFFFF)
            bases.push_back(static_cast<std::uint16_t>(*v));
    }
    // /proc/ioports: "  0378-037a : parport0"
    std::ifstream ioports(std::filesystem::path(procRoot) / "ioports");
    std::string line;
    // Reads at most 4096 lines.
    for (int n = 0; n < 4096 && std::getline(ioports, line); ++n) {
        if (line.find(": parport") == std::string::npos) continue;
        std::istringstream fields(line);
        unsigned from = 0;
        // The first field is the range start in hex; extraction stops at the dash, so "0378-037a"
        // gives 378h.
        if (fields >> std::hex >> from && from > 0 && from <= 0xFFFF) bases.push_back(static_cast<std::uint16_t>(from));
    }
    // A port named in both sources is pushed twice; sort and unique leave each base once, in
    // ascending order.
    std::sort(bases.begin(), bases.end());
    bases.erase(std::unique(bases.begin(), bases.end()), bases.end());
    return bases;
}

std::optional<std::uint16_t> PpdevNodeBase(const std::string& node, const std::string& procRoot) {
    const std::string name = std::filesystem::path(node).filename().string();
    // Only names starting with parport, such as parport0, are looked up, and that name picks the
    // directory under sys/dev/parport.
    if (name.rfind("parport", 0) != 0) return std::nullopt;
    const auto v = firstNumber(std::filesystem::path(procRoot) / "sys/dev/parport" / name / "base-addr");
    if (!v || *v == 0 || *v > 0xFFFF) return std::nullopt;
    return static_cast<std::uint16_t>(*v);
}

// Returns an empty string to accept the base, else the reason it was refused.
std::string CheckLptBase(std::uint16_t base, bool force, const std::vector<std::uint16_t>& kernelBases) {
    // Forcing cannot help here: the control register would wrap round to the bottom of the I/O space.
    if (base < MinLptBase || base > MaxLptBase)
        return Tr("I/O address {1} cannot be a parallel port: its three registers must lie within 1h-FFFFh, so the"
                  " base is at most FFFDh; nothing was written to it. Correct the address.",
                  {hex(base)});
    // Forcing skips only the list checks below, never the range check above.
    if (force) return {};
    if (std::find(std::begin(StandardLptBases), std::end(StandardLptBases), base) != std::end(StandardLptBases))
        return {};
    if (std::find(kernelBases.begin(), kernelBases.end(), base) != kernelBases.end()) return {};
    const char* device = knownDevice(base);
    std::string message = device ? Tr("I/O address {1} is not a parallel port (it is usually {2})", {hex(base), Tr(device)})
                                 : Tr("I/O address {1} is not a parallel port", {hex(base)});
    message += "; ";
    // With an empty kernel list the message says so instead of showing an empty pair of brackets.
    if (kernelBases.empty()) {
        message += Tr("nothing was written to it. The station drives 378h, 278h, 3BCh and the parallel ports the kernel"
                      " lists (it lists none)");
    } else {
        std::string listed;
        for (std::size_t i = 0; i < kernelBases.size(); ++i) listed += (i ? ", " : "") + hex(kernelBases[i]);
        message += Tr("nothing was written to it. The station drives 378h, 278h, 3BCh and the parallel ports the kernel"
                      " lists ({1})",
                      {listed});
    }
    message += ". ";
    message += Tr("Correct the address, or if a parallel port card really sits there, force it with --force-lpt"
                  " (window: ForceLptBase=1 in section [Port] of the settings file).");
    return message;
}

} // namespace telvir
