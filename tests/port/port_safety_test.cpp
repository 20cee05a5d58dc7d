// Port lock, base-address rules, rest state on release and the reasons given for a refused
// ioperm. Nothing here asks the kernel for I/O permission.
#include "port/direct_port.h"
#include "port/port_address.h"
#include "port/port_lock.h"
#include "port/port_session.h"
#include "port/rest_state.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace telvir {
namespace {

namespace fs = std::filesystem;

class TempFolder {
public:
    TempFolder() {
        path_ = fs::temp_directory_path() / ("telvir-port-test-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

TEST(PortLock, ASecondHolderIsToldWhoHasThePortAndTheLockFollowsTheHolder) {
    TempFolder dir;
    PortLock first;
    ASSERT_EQ(first.acquire(PortLock::NameForBase(0x378), "port 378h", dir.path()), "");
    EXPECT_EQ(PortLock::NameForBase(0x378), "telvir-port-378.lock");

    // Another program (a child process: flock locks belong to open files, not to processes).
    const pid_t child = ::fork();
    if (child == 0) {
        PortLock second;
        const std::string msg = second.acquire(PortLock::NameForBase(0x378), "port 378h", dir.path());
        const std::string expected =
            "port 378h is in use by " + std::string(program_invocation_short_name) + " (pid " + std::to_string(::getppid()) + ")";
        ::_exit(msg == expected ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // A different port is free; a released one can be taken again.
    PortLock other;
    EXPECT_EQ(other.acquire(PortLock::NameForBase(0x278), "port 278h", dir.path()), "");
    first.release();
    PortLock again;
    EXPECT_EQ(again.acquire(PortLock::NameForBase(0x378), "port 378h", dir.path()), "");
}

// A simulated module's lock is on its state file: every name of the file (another spelling, a
// symbolic or a hard link) meets the one lock, another file is free, and no lock file is made.
TEST(PortLock, AModuleFileIsOneLockUnderEveryName) {
    TempFolder dir;
    std::ofstream(dir.path() / "chip.txt") << "x";
    std::ofstream(dir.path() / "other.txt") << "y";
    fs::create_symlink("chip.txt", dir.path() / "link.txt");
    fs::create_hard_link(dir.path() / "chip.txt", dir.path() / "hard.txt");
    PortLock held;
    ASSERT_EQ(held.acquireFile((dir.path() / "chip.txt").string(), "simulated module chip.txt"), "");
    for (const char* name : {"./chip.txt", "link.txt", "hard.txt"}) {
        PortLock second;
        const std::string busy = second.acquireFile((dir.path() / name).string(), std::string("simulated module ") + name);
        EXPECT_NE(busy.find("is in use by"), std::string::npos) << name << ": " << busy;
        EXPECT_NE(busy.find("(pid " + std::to_string(::getpid()) + ")"), std::string::npos) << busy;
    }
    PortLock other;
    EXPECT_EQ(other.acquireFile((dir.path() / "other.txt").string(), "simulated module other.txt"), "");
    // A module file replaced by a rename (as it is saved) is locked anew under its name.
    held.release();
    PortLock before;
    ASSERT_EQ(before.acquireFile((dir.path() / "chip.txt").string(), "chip"), "");
    std::ofstream(dir.path() / "chip.new") << "z";
    fs::rename(dir.path() / "chip.new", dir.path() / "chip.txt");
    PortLock after;
    EXPECT_EQ(after.acquireFile((dir.path() / "chip.txt").string(), "chip"), "");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++files;
    EXPECT_EQ(files, 4u);  // chip, other, link, hard, and no lock file

    // A module file not made yet: one lock under both spellings, and its lock file goes with it.
    PortLock fresh;
    ASSERT_EQ(fresh.acquireFile((dir.path() / "new.txt").string(), "new"), "");
    const std::string lockFile = fresh.path();
    PortLock same;
    EXPECT_NE(same.acquireFile((dir.path() / "." / "new.txt").string(), "new").find("is in use by"), std::string::npos);
    fresh.release();
    EXPECT_FALSE(fs::exists(lockFile)) << lockFile;
    EXPECT_EQ(same.acquireFile((dir.path() / "new.txt").string(), "new"), "");
}

TEST(PortAddress, OnlyParallelPortBasesPassUnlessForced) {
    struct Case {
        std::uint16_t base;
        std::vector<std::uint16_t> kernel;
        bool force;
        bool allowed;
    };
    const Case cases[] = {
        {0x378, {}, false, true},  {0x278, {}, false, true},       {0x3BC, {}, false, true},
        {0xD010, {0xD010}, false, true},  // a PCI card the kernel lists
        {0xD010, {}, false, false},       {0x3F8, {}, false, false},  {0x2F8, {}, false, false},
        {0x1F0, {}, false, false},        {0x3C0, {}, false, false},  {0x100, {}, false, false},
        {0x3F8, {}, true, true},
        {0xFFFD, {}, true, true},
        // The registers of these would wrap round the I/O space: refused even when forced.
        {0xFFFE, {}, true, false},        {0xFFFF, {}, true, false},  {0x0000, {}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        const std::string msg = CheckLptBase(c.base, c.force, c.kernel);
        EXPECT_EQ(msg.empty(), c.allowed) << msg;
        if (!c.allowed && c.force) {
            EXPECT_NE(msg.find("at most FFFDh"), std::string::npos) << msg;
        } else if (!c.allowed) {
            EXPECT_NE(msg.find("--force-lpt"), std::string::npos) << msg;
        }
    }
}

TEST(PortAddress, KernelListsAreReadFromProc) {
    TempFolder proc;
    fs::create_directories(proc.path() / "sys/dev/parport/parport0");
    fs::create_directories(proc.path() / "sys/dev/parport/parport1");
    fs::create_directories(proc.path() / "sys/dev/parport/default");
    std::ofstream(proc.path() / "sys/dev/parport/parport0/base-addr") << "888\t1912\n";
    std::ofstream(proc.path() / "sys/dev/parport/parport1/base-addr") << "53264\t53256\n";
    std::ofstream(proc.path() / "ioports") << "0000-0cf7 : PCI Bus 0000:00\n  0278-027a : parport1\n"
                                              "  03f8-03ff : serial\n";
    EXPECT_EQ(KernelParallelPortBases(proc.path().string()), (std::vector<std::uint16_t>{0x278, 0x378, 0xD010}));
    EXPECT_EQ(PpdevNodeBase("/dev/parport1", proc.path().string()), std::optional<std::uint16_t>(0xD010));
    EXPECT_EQ(PpdevNodeBase("/dev/parport7", proc.path().string()), std::nullopt);
    EXPECT_EQ(PpdevNodeBase("/dev/ttyS0", proc.path().string()), std::nullopt);
}

// Records every port write.
class RecordingBackend final : public PortBackend {
public:
    void out(std::uint16_t address, std::uint8_t value) noexcept override { writes.push_back({address, value}); }
    std::uint8_t in(std::uint16_t) noexcept override { return 0xFF; }
    std::vector<std::pair<std::uint16_t, std::uint8_t>> writes;
};

TEST(PortSession, ReleaseAndEmergenciesLeaveTheLinesAtRestAtTheCurrentBase) {
    RecordingBackend backend;
    Port port(backend, 0x378);
    {
        PortSession session(port, PortLock{});
        port.PortOut(0x378, 0x1D);  // programming voltage on
        port.setLptBase(0x278);
        RestRegisteredPort();       // what a signal handler does
        const std::vector<std::pair<std::uint16_t, std::uint8_t>> rest = {{0x278, 0x0C}, {0x27A, 0x01}};
        EXPECT_EQ(std::vector(backend.writes.end() - 2, backend.writes.end()), rest);
        backend.writes.clear();
    }
    // The session's end: rest, and no emergency rest any more.
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> rest = {{0x278, 0x0C}, {0x27A, 0x01}};
    EXPECT_EQ(backend.writes, rest);
    backend.writes.clear();
    RestRegisteredPort();
    EXPECT_TRUE(backend.writes.empty());
}

TEST(PortSession, AMoveToAnotherBaseObeysTheStartRules) {
    RecordingBackend backend;
    Port port(backend, 0x378);
    PortChoice direct;  // the kind decides the rules; this backend never touches hardware
    PortSession session(port, PortLock{});
    session.guardBaseChanges(direct, false, "");

    EXPECT_FALSE(port.setLptBase(0x3F8));
    EXPECT_NE(port.refusal().find("3F8h is not a parallel port"), std::string::npos) << port.refusal();
    EXPECT_EQ(port.LptBase(), 0x378);

    // Another program holds port 278h.
    PortLock other;
    ASSERT_EQ(other.acquire(PortLock::NameForBase(0x278), "port 278h"), "");
    EXPECT_FALSE(port.setLptBase(0x278));
    EXPECT_NE(port.refusal().find("port 278h is in use by"), std::string::npos) << port.refusal();
    EXPECT_EQ(port.LptBase(), 0x378);
    other.release();

    // Free: the move takes that port's lock, and the old port is left at rest first.
    backend.writes.clear();
    EXPECT_TRUE(port.setLptBase(0x278));
    EXPECT_EQ(port.LptBase(), 0x278);
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> rest = {{0x378, 0x0C}, {0x37A, 0x01}};
    EXPECT_EQ(backend.writes, rest);
    PortLock again;
    EXPECT_NE(again.acquire(PortLock::NameForBase(0x278), "port 278h"), "");
    session.release();
    EXPECT_EQ(again.acquire(PortLock::NameForBase(0x278), "port 278h"), "");
}

TEST(PortAccess, RefusalsSayTheRealReason) {
    struct Case {
        const char* name;
        int err;
        PortAccessFacts facts;
        const char* says;
        const char* never;
    };
    const Case cases[] = {
        {"a user", EPERM, {false, false, ""}, "Run as root", "lockdown"},
        {"root in a container", EPERM, {true, false, ""}, "without the CAP_SYS_RAWIO capability", "Run as root"},
        {"lockdown", EPERM, {true, true, "integrity"}, "lockdown mode \"integrity\"", "Run as root"},
        {"no ioperm in the kernel", ENOSYS, {true, true, ""}, "does not offer I/O port permissions", "Run as root"},
        {"root with the capability", EPERM, {true, true, "none"}, "the kernel itself refuses", "Run as root"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string msg = IopermRefusalAdvice(c.err, c.facts);
        EXPECT_NE(msg.find(c.says), std::string::npos) << msg;
        EXPECT_EQ(msg.find(c.never), std::string::npos) << msg;
        EXPECT_NE(msg.find("--simulate"), std::string::npos) << msg;
    }
}

} // namespace
} // namespace telvir
