#include "port/port_auto.h"

#include "common/translation.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#endif

namespace telvir {
namespace {

namespace fs = std::filesystem;

std::string hex(unsigned value) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%03Xh", value);
    return buf;
}

// The group that owns a node (lp on Debian), for the advice; "lp" when it cannot be told.
std::string nodeGroup(const std::string& node) {
    struct stat st {};
    if (::stat(node.c_str(), &st) != 0) return "lp";
    if (const group* g = ::getgrgid(st.st_gid); g && g->gr_name) return g->gr_name;
    return "lp";
}

// The kernel's parallel ports at `base`, as /dev nodes, in number order.
std::vector<std::string> nodesAtBase(std::uint16_t base, const AutoPortFacts& facts) {
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path dir = fs::path(facts.procRoot) / "sys/dev/parport";
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("parport", 0) != 0) continue;  // "default" holds the timeslice, not a port
        std::ifstream in(it->path() / "base-addr");
        unsigned long value = 0;
        if (in >> value && value == base) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;  // parport2 before parport10
    });
    for (auto& n : names) n = (fs::path(facts.devRoot) / n).string();
    return names;
}

// Whether /proc/ioports lists a device at `base` ("  0378-037a : parport0"); the PCI bus windows
// that hold every legacy address ("0000-0cf7 : PCI Bus 0000:00") are no device.
bool listedInIoports(std::uint16_t base, const AutoPortFacts& facts) {
    std::ifstream in(fs::path(facts.procRoot) / "ioports");
    std::string line;
    while (std::getline(in, line)) {
        unsigned from = 0, to = 0;
        char name[64] = {};
        if (std::sscanf(line.c_str(), " %x-%x : %63[^\n]", &from, &to, name) >= 2 && from <= base && base <= to &&
            std::string_view(name).substr(0, 7) != "PCI Bus")
            return true;
    }
    return false;
}

} // namespace

AutoPortFacts AutoPortFacts::Current() {
    AutoPortFacts facts;
    facts.canOpen = [](const std::string& node) { return ::access(node.c_str(), R_OK | W_OK) == 0; };
    // Asked and given back at once: a kernel without ioperm (many virtual machines and
    // containers) answers ENOSYS even to root.
    facts.iopermError = [](std::uint16_t base) {
#if defined(__x86_64__) || defined(__i386__)
        if (::ioperm(base, 3, 1) != 0) return errno;
        ::ioperm(base, 3, 0);
        return 0;
#else
        (void)base;
        return ENOSYS;
#endif
    };
    facts.directSupported = DirectPortBackend::Supported();
    facts.direct = PortAccessFacts::Current();
    return facts;
}

AutoPortChoice ResolveAutoPort(std::uint16_t base, const AutoPortFacts& facts) {
    AutoPortChoice result;
    std::string ppdevMissing;
    bool driverMissing = false;  // a later node's missing rights say more than a missing driver
    const std::vector<std::string> nodes = nodesAtBase(base, facts);
    for (const std::string& node : nodes) {
        std::error_code ec;
        if (!fs::exists(node, ec)) {
            if (ppdevMissing.empty()) {
                ppdevMissing = Tr("the kernel has a parallel port at {1} but no {2}: the ppdev driver is not loaded"
                                  " (sudo modprobe ppdev)",
                                  {hex(base), node});
                driverMissing = true;
            }
            continue;
        }
        if (facts.canOpen && facts.canOpen(node)) {
            result.choice.kind = PortChoice::Kind::Ppdev;
            result.choice.node = node;
            return result;
        }
        if (ppdevMissing.empty() || driverMissing) {
            const std::string group = nodeGroup(node);
            ppdevMissing = Tr("this user may not open {1}: add the user to group {2} (sudo adduser $USER {2}, then log"
                              " in again)",
                              {node, group});
            driverMissing = false;
        }
    }
    if (nodes.empty())
        ppdevMissing = Tr("the kernel lists no parallel port at {1}: load the drivers (sudo modprobe parport_pc ppdev)"
                          " or correct the address",
                          {hex(base)});

    const PortAccessFacts& d = facts.direct;
    const bool lockedDown = !d.lockdown.empty() && d.lockdown != "none";
    const bool directPermitted = facts.directSupported && d.rawio && !lockedDown;
    const int iopermError = directPermitted && facts.iopermError ? facts.iopermError(base) : 0;
    if (directPermitted && iopermError == 0) {
        result.choice.kind = PortChoice::Kind::Direct;
        return result;
    }
    // Nothing at all to reach: no ppdev node with that base, nothing the kernel lists there, and
    // no I/O port instructions to try it blind.
    if (nodes.empty() && directPermitted && !listedInIoports(base, facts)) {
        result.refusal = Tr("port auto: this machine has no parallel port at {1}: no /dev/parportN has that base, "
                            "/proc/ioports lists no port there, and the kernel offers no direct port access (ioperm: "
                            "{2}). Enable the port in the BIOS set-up or fit a port card, load its drivers (sudo "
                            "modprobe parport_pc ppdev), correct the address (--lpt), or use --simulate.",
                            {hex(base), SystemReason(iopermError)});
        return result;
    }
    std::string directMissing;
    if (!facts.directSupported) directMissing = Tr("Direct access needs an x86 processor");
    else if (!d.root) directMissing = Tr("Direct access needs root");
    else if (!d.rawio) directMissing = Tr("Direct access needs root with CAP_SYS_RAWIO (a container takes it away)");
    else if (lockedDown) directMissing = Tr("Direct access is barred by the kernel's lockdown ({1}, Secure Boot)", {d.lockdown});
    else directMissing = Tr("Direct access is refused by the kernel (ioperm: {1})", {SystemReason(iopermError)});

    result.refusal = Tr("port auto: no way to the parallel port at {1}. ppdev: {2}. {3}. Or use --simulate.",
                        {hex(base), ppdevMissing, directMissing});
    return result;
}

} // namespace telvir
