/*
 * Reads the process's user and group ids, the secure-exec flag and the effective and permitted
 * capability masks. From these it decides whether the window may start.
 */
#include "app/privilege.h"

#include <fstream>
#include <sstream>

#include <sys/auxv.h>
#include <unistd.h>

namespace telvir::app {

ProcessPrivilege ProcessPrivilege::Current() {
    ProcessPrivilege p;
    p.realUid = ::getuid();
    p.effectiveUid = ::geteuid();
    p.realGid = ::getgid();
    p.effectiveGid = ::getegid();
    p.secureExec = ::getauxval(AT_SECURE) != 0;
    // If the file cannot be read, both masks stay 0.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        unsigned long long* field = line.rfind("CapEff:", 0) == 0 ? &p.capEffective
                                    : line.rfind("CapPrm:", 0) == 0 ? &p.capPermitted
                                                                    : nullptr;
        if (!field) continue;
        // Both prefixes are seven characters long, so the rest of the line is the mask, read as
        // hexadecimal.
        std::istringstream hexCaps(line.substr(7));
        hexCaps >> std::hex >> *field;
    }
    return p;
}

std::string RaisedPrivilegeRefusal(const ProcessPrivilege& p) {
    // A real root user is never refused, whatever the other fields say.
    if (p.realUid == 0) return {};
    std::string what;
    // Only the first cause found is named, and the causes are tested in this order.
    if (p.effectiveUid != p.realUid) what = "a setuid bit";
    else if (p.effectiveGid != p.realGid) what = "a setgid bit";
    else if (p.capEffective != 0 || p.capPermitted != 0) what = "capabilities (a file capability such as cap_sys_rawio, or ambient ones)";
    else if (p.secureExec) what = "privilege raised at start";
    if (what.empty()) return {};
    return "telvir-update was started with " + what +
           " by a user who is not root. A window program must not run with more privilege than its user: it "
           "loads plugins from paths the user chooses. Remove it (sudo setcap -r /usr/bin/telvir-update, or chmod "
           "u-s,g-s), and reach the port through ppdev instead: add the user to group lp and use --port auto or "
           "[Port] Backend=auto.";
}

} // namespace telvir::app
