#include "port/port_auto.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

AutoPortFacts AutoPortFacts::Current() {
    AutoPortFacts facts;
    facts.canOpen = [](const std::string& node) { return ::access(node.c_str(), R_OK | W_OK) == 0; };
    facts.directSupported = DirectPortBackend::Supported();
    facts.direct = PortAccessFacts::Current();
    return facts;
}

AutoPortChoice ResolveAutoPort(std::uint16_t base, const AutoPortFacts& facts) {
    AutoPortChoice result;
    std::string ppdevMissing;
    const std::vector<std::string> nodes = nodesAtBase(base, facts);
    for (const std::string& node : nodes) {
        std::error_code ec;
        if (!fs::exists(node, ec)) {
            if (ppdevMissing.empty())
                ppdevMissing = "the kernel has a parallel port at " + hex(base) + " but no " + node +
                               ": the ppdev driver is not loaded (sudo modprobe ppdev)";
            continue;
        }
        if (facts.canOpen && facts.canOpen(node)) {
            result.choice.kind = PortChoice::Kind::Ppdev;
            result.choice.node = node;
            return result;
        }
        if (ppdevMissing.empty() || ppdevMissing.find("not loaded") != std::string::npos) {
            const std::string group = nodeGroup(node);
            ppdevMissing = "this user may not open " + node + ": add the user to group " + group +
                           " (sudo adduser $USER " + group + ", then log in again)";
        }
    }
    if (nodes.empty())
        ppdevMissing = "the kernel lists no parallel port at " + hex(base) +
                       ": load the drivers (sudo modprobe parport_pc ppdev) or correct the address";

    const PortAccessFacts& d = facts.direct;
    const bool lockedDown = !d.lockdown.empty() && d.lockdown != "none";
    if (facts.directSupported && d.rawio && !lockedDown) {
        result.choice.kind = PortChoice::Kind::Direct;
        return result;
    }
    std::string directMissing;
    if (!facts.directSupported) directMissing = "direct access needs an x86 processor";
    else if (!d.root) directMissing = "direct access needs root";
    else if (!d.rawio) directMissing = "direct access needs root with CAP_SYS_RAWIO (a container takes it away)";
    else directMissing = "direct access is barred by the kernel's lockdown (" + d.lockdown + ", Secure Boot)";

    result.refusal = "port auto: no way to the parallel port at " + hex(base) + ". ppdev: " + ppdevMissing +
                     ". " + directMissing + ". Or use --simulate.";
    return result;
}

} // namespace telvir
