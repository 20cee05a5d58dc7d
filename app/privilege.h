#pragma once
// The window refuses to run with more privilege than the user who started it: a Qt program loads
// plugins, themes and input methods from paths its caller chooses (QT_PLUGIN_PATH, say), so a
// setuid bit or a file capability would hand that privilege to whatever the caller points it at.
// Root starting it is root's own choice and is allowed.
#include <string>
#include <sys/types.h>

namespace telvir::app {

struct ProcessPrivilege {
    uid_t realUid = 0, effectiveUid = 0;
    gid_t realGid = 0, effectiveGid = 0;
    bool secureExec = false;               // AT_SECURE: the kernel raised privilege at exec
    unsigned long long capEffective = 0;   // CapEff and CapPrm of /proc/self/status
    unsigned long long capPermitted = 0;
    static ProcessPrivilege Current();
};

// Empty when the window may start; otherwise why not and what to do instead.
std::string RaisedPrivilegeRefusal(const ProcessPrivilege& p);

} // namespace telvir::app
