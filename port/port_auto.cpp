/*
 * Picks the way to the parallel port at a base that needs the least privilege. It lists the
 * kernel's parport entries whose base-addr matches, and takes the first /dev node this process may
 * open as ppdev. Failing that, it takes direct access when the facts allow it, and otherwise
 * builds one refusal that joins the best ppdev reason with the first direct-access obstacle.
 * AutoPortFacts::Current fills the facts from this machine, while tests pass their own roots and
 * canOpen.
 */
#include "port/port_auto.h"

#include "common/translation.h"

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

// At least three uppercase hex digits followed by an h, so 0x378 gives "378h" and 0x3BC gives
// "3BCh".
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
    // A missing or unreadable parport folder sets ec and ends the loop, so the result is empty and
    // the caller reports that the kernel lists no port at this base.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("parport", 0) != 0) continue;  // "default" holds the timeslice, not a port
        std::ifstream in(it->path() / "base-addr");
        unsigned long value = 0;
        // Only entries whose base-addr reads as a number equal to `base` count; a missing or
        // unparsable file leaves the entry out.
        if (in >> value && value == base) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return a.size() != b.size() ? a.size() < b.size() : a < b;  // parport2 before parport10
    });
    // Kernel names become node paths under devRoot, so parport1 becomes /dev/parport1; the node
    // may still be absent when ppdev is not loaded.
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
    bool driverMissing = false;  // a later node's missing rights say more than a missing driver
    const std::vector<std::string> nodes = nodesAtBase(base, facts);
    for (const std::string& node : nodes) {
        std::error_code ec;
        // This is a node the kernel lists but devRoot lacks; only the first such node is reported,
        // and the search goes on to later nodes.
        if (!fs::exists(node, ec)) {
            if (ppdevMissing.empty()) {
                ppdevMissing = Tr("the kernel has a parallel port at {1} but no {2}: the ppdev driver is not loaded"
                                  " (sudo modprobe ppdev)",
                                  {hex(base), node});
                driverMissing = true;
            }
            continue;
        }
        // The first existing node this process may open wins at once; an empty canOpen never
        // selects a node.
        if (facts.canOpen && facts.canOpen(node)) {
            result.choice.kind = PortChoice::Kind::Ppdev;
            result.choice.node = node;
            return result;
        }
        // A rights message replaces an empty or driver message but never an earlier rights
        // message, so the first unopenable node is the one named.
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
    // An empty lockdown text or "none" counts as not locked down.
    const bool lockedDown = !d.lockdown.empty() && d.lockdown != "none";
    if (facts.directSupported && d.rawio && !lockedDown) {
        result.choice.kind = PortChoice::Kind::Direct;
        return result;
    }
    std::string directMissing;
    // Only the first obstacle is named, checked in this order: processor, root, capability, then
    // lockdown.
    if (!facts.directSupported) directMissing = Tr("direct access needs an x86 processor");
    else if (!d.root) directMissing = Tr("direct access needs root");
    else if (!d.rawio) directMissing = Tr("direct access needs root with CAP_SYS_RAWIO (a container takes it away)");
    else directMissing = Tr("direct access is barred by the kernel's lockdown ({1}, Secure Boot)", {d.lockdown});

    result.refusal = Tr("port auto: no way to the parallel port at {1}. ppdev: {2}. {3}. Or use --simulate.",
                        {hex(base), ppdevMissing, directMissing});
    return result;
}

} // namespace telvir
