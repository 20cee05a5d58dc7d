// The window starts with its user's privilege only; root starting it is root's own choice.
#include "app/privilege.h"

#include <gtest/gtest.h>

#include <string>

namespace telvir::app {
namespace {

constexpr unsigned long long RawIo = 1ull << 17;

TEST(RaisedPrivilege, RefusedUnlessStartedByRoot) {
    struct Case {
        const char* name;
        ProcessPrivilege p;
        const char* refusalWord;  // nullptr: allowed
    } cases[] = {
        {"plain user", {1000, 1000, 1000, 1000, false, 0, 0}, nullptr},
        {"user in a group-lp session", {1000, 1000, 7, 7, false, 0, 0}, nullptr},
        {"root", {0, 0, 0, 0, false, ~0ull, ~0ull}, nullptr},
        {"root through a setuid wrapper of root's", {0, 0, 0, 0, true, ~0ull, ~0ull}, nullptr},
        {"setuid root", {1000, 0, 1000, 1000, true, ~0ull, ~0ull}, "setuid"},
        {"setgid", {1000, 1000, 1000, 7, true, 0, 0}, "setgid"},
        {"file capability cap_sys_rawio", {1000, 1000, 1000, 1000, true, RawIo, RawIo}, "cap_sys_rawio"},
        {"ambient capability", {1000, 1000, 1000, 1000, false, RawIo, RawIo}, "capabilities"},
        {"permitted but not effective", {1000, 1000, 1000, 1000, false, 0, RawIo}, "capabilities"},
        {"secure exec alone", {1000, 1000, 1000, 1000, true, 0, 0}, "privilege"},
    };
    for (const Case& c : cases) {
        const std::string refusal = RaisedPrivilegeRefusal(c.p);
        if (!c.refusalWord) {
            EXPECT_EQ(refusal, "") << c.name;
            continue;
        }
        EXPECT_NE(refusal.find(c.refusalWord), std::string::npos) << c.name << ": " << refusal;
        // Says the way that needs no privilege.
        EXPECT_NE(refusal.find("group lp"), std::string::npos) << c.name << ": " << refusal;
    }
}

TEST(RaisedPrivilege, ThisTestProcessIsAllowed) {
    // Run by root in CI and by a plain user elsewhere: neither is raised.
    EXPECT_EQ(RaisedPrivilegeRefusal(ProcessPrivilege::Current()), "");
}

} // namespace
} // namespace telvir::app
