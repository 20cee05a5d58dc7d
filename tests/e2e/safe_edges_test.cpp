// telvir-prog at its edges: signals in the middle of an operation, two programs on one module,
// port addresses that are not parallel ports, output that cannot be written, a module that does
// not answer, and input names that are not ordinary files.
#include "common/file_io.h"
#include "sim/sim_module.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace telvir {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string ReadAll(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return {};
    return ReadWholeFile(file, std::numeric_limits<std::uintmax_t>::max());
}

// Final value of every signal of a VCD, and whether it parses to its end (time stamps rising,
// every value line naming a declared signal).
struct VcdEnd {
    bool complete = false;
    std::map<std::string, char> last;
    std::map<std::string, bool> everHigh;
};

VcdEnd ParseVcd(const std::string& text) {
    VcdEnd end;
    std::map<char, std::string> names;
    std::istringstream in(text);
    bool definitions = true;
    long long time = -1;
    for (std::string line; std::getline(in, line);) {
        if (definitions) {
            std::istringstream words(line);
            std::string w, type, size, id, name;
            words >> w;
            if (w == "$var" && words >> type >> size >> id >> name) names[id[0]] = name;
            if (line.find("$enddefinitions") != std::string::npos) definitions = false;
            continue;
        }
        if (line.empty() || line == "$dumpvars" || line == "$end") continue;
        // A violation marker: a comment and a step of the `violations` counter (a vector value).
        if (line.rfind("$comment ", 0) == 0 && line.size() > 13 && line.substr(line.size() - 5) == " $end") continue;
        if (line[0] == 'b' && line.find(' ') != std::string::npos && names.count(line.back())) continue;
        if (line[0] == '#') {
            const long long t = std::stoll(line.substr(1));
            if (t <= time) return end;
            time = t;
            continue;
        }
        if (line.size() != 2 || (line[0] != '0' && line[0] != '1') || !names.count(line[1])) return end;
        end.last[names[line[1]]] = line[0];
        if (line[0] == '1') end.everHigh[names[line[1]]] = true;
    }
    end.complete = !definitions && text.size() > 0 && text.back() == '\n';
    return end;
}

class SafeEdges : public test::ScratchFolderTest {
protected:
    SafeEdges() : ScratchFolderTest("telvir-edges") {}

    // Starts telvir-prog in the test's folder, stdout and stderr to files; returns its pid.
    pid_t start(const std::vector<std::string>& args, const std::string& tag = "run") {
        std::vector<std::string> all = {TELVIR_PROG};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string out = path(tag + ".out").string(), err = path(tag + ".err").string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        // The child starts with the default dispositions whatever the test runner ignores.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t all_signals;
        sigfillset(&all_signals);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attr, &all_signals);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        EXPECT_EQ(rc, 0);
        return pid;
    }

    struct Ended {
        bool exited = false;
        int code = -1;    // exit status, or the signal that ended it
        std::string out, err;
    };
    Ended finish(pid_t pid, const std::string& tag = "run") {
        int status = 0;
        ::waitpid(pid, &status, 0);
        Ended e;
        e.exited = WIFEXITED(status);
        e.code = e.exited ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
        e.out = ReadAll(path(tag + ".out"));
        e.err = ReadAll(path(tag + ".err"));
        return e;
    }
    Ended run(const std::vector<std::string>& args) { return finish(start(args)); }

    // Waits (at most a minute) until `file` has more than `bytes`.
    // Waits until the trace shows the programming voltage up: the chip is being driven (the tick
    // measurement before it keeps the voltage off).
    bool waitForVppHigh(const fs::path& file) {
        for (int i = 0; i < 12000; ++i) {
            if (fs::exists(file) && ReadAll(file).find("\n1$\n") != std::string::npos) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    void saveState(const SimModule& sim, const std::string& name) {
        std::string error;
        ASSERT_TRUE(sim.saveState(path(name).string(), error)) << error;
    }
    std::unique_ptr<SimModule> loadState(const std::string& name) {
        auto sim = std::make_unique<SimModule>();
        std::string error;
        EXPECT_TRUE(sim->loadState(path(name).string(), error)) << error;
        return sim;
    }
};

// The simulated operation runs in real time with a slow echo; each case interrupts it once its trace has
// passed the header (the chip is being driven), then checks how the lines and the module ended.
TEST_F(SafeEdges, EverySignalLeavesTheLinesAtRestACompleteTraceAndAWholeStateFile) {
    struct Case {
        const char* name;
        std::vector<int> signals;
        bool exits;        // ends by exit (else by the signal itself, a crash's default action)
        int code;          // exit code, or the signal
        bool finishes;     // the ID write ran to its end (else the state stays as before)
        int echo;
    };
    const Case cases[] = {
        {"SIGINT once: the write finishes", {SIGINT}, true, 0, true, 30},
        {"SIGTERM once", {SIGTERM}, true, 0, true, 30},
        {"SIGHUP once", {SIGHUP}, true, 0, true, 30},
        {"SIGINT twice", {SIGINT, SIGINT}, true, 128 + SIGINT, false, 100},
        {"SIGTERM twice", {SIGTERM, SIGTERM}, true, 128 + SIGTERM, false, 100},
        {"SIGINT then SIGHUP", {SIGINT, SIGHUP}, true, 128 + SIGHUP, false, 100},
        {"SIGQUIT", {SIGQUIT}, true, 128 + SIGQUIT, false, 100},
        {"SIGSEGV (a crash)", {SIGSEGV}, false, SIGSEGV, false, 100},
        {"SIGABRT (std::terminate)", {SIGABRT}, false, SIGABRT, false, 100},
        // Every other signal that ends a process by default: rest, then the default action.
        {"SIGPWR (a UPS daemon's warning)", {SIGPWR}, false, SIGPWR, false, 100},
        {"SIGXFSZ", {SIGXFSZ}, false, SIGXFSZ, false, 100},
        {"SIGUSR1", {SIGUSR1}, false, SIGUSR1, false, 100},
        {"SIGUSR2", {SIGUSR2}, false, SIGUSR2, false, 100},
        {"SIGALRM", {SIGALRM}, false, SIGALRM, false, 100},
        {"SIGXCPU", {SIGXCPU}, false, SIGXCPU, false, 100},
        {"SIGVTALRM", {SIGVTALRM}, false, SIGVTALRM, false, 100},
        {"SIGPROF", {SIGPROF}, false, SIGPROF, false, 100},
        {"SIGIO", {SIGIO}, false, SIGIO, false, 100},
        {"SIGSTKFLT", {SIGSTKFLT}, false, SIGSTKFLT, false, 100},
        {"SIGTRAP", {SIGTRAP}, false, SIGTRAP, false, 100},
        {"SIGSYS", {SIGSYS}, false, SIGSYS, false, 100},
        {"a real-time signal", {SIGRTMIN + 3}, false, SIGRTMIN + 3, false, 100},
    };
    SimModule before;
    before.setIdWord(3, 0x7777);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        saveState(before, "chip.txt");
        fs::remove(path("t.vcd"));
        const pid_t pid = start({"--simulate", "--sim-state", "chip.txt", "--sim-realtime", "--sim-echo-us", std::to_string(c.echo),
                                 "--trace", "t.vcd", "id", "write", "1", "2", "3"});
        // The trace reaches the file 64 KB at a time: the voltage is seen up once a block of the
        // driven chip has been written.
        ASSERT_TRUE(waitForVppHigh(path("t.vcd")));
        for (std::size_t i = 0; i < c.signals.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(100ms);  // the first handler has run
            ::kill(pid, c.signals[i]);
        }
        const Ended e = finish(pid);
        EXPECT_EQ(e.exited, c.exits) << e.err;
        EXPECT_EQ(e.code, c.code) << e.err;

        const VcdEnd vcd = ParseVcd(ReadAll(path("t.vcd")));
        EXPECT_TRUE(vcd.complete);
        EXPECT_TRUE(vcd.everHigh.count("vpp"));  // the signal came while the chip was driven
        EXPECT_EQ(vcd.last.at("vpp"), '0');
        EXPECT_EQ(vcd.last.at("clock"), '1');
        EXPECT_EQ(vcd.last.at("data_out"), '1');
        EXPECT_EQ(vcd.last.at("strobe"), '0');
        EXPECT_EQ(vcd.last.at("prog_mode"), '0');

        // The state file parses, and holds the module either before or after the command.
        const auto chip = loadState("chip.txt");
        EXPECT_EQ(chip->idWord(3), c.finishes ? 3 : 0x7777);
        // No temporary state file is left beside it.
        int files = 0;
        for (const auto& entry : fs::directory_iterator(dir_))
            files += entry.path().filename().string().rfind("chip.txt", 0) == 0;
        EXPECT_EQ(files, 1);
    }
}

TEST_F(SafeEdges, OneProgramPerModule) {
    // The same module (reached by two names) is refused at once; another module runs.
    const pid_t first = start({"--simulate", "--sim-state", "chip.txt", "--sim-realtime", "--sim-echo-us", "1000", "erase"}, "first");
    std::this_thread::sleep_for(300ms);
    const Ended same = run({"--simulate", "--sim-state", (dir_ / "." / "chip.txt").string(), "-q", "id", "read"});
    EXPECT_EQ(same.code, 3);
    EXPECT_EQ(same.out, "result: PORT ERROR\n");
    EXPECT_NE(same.err.find("simulated module " + (dir_ / "." / "chip.txt").string() +
                            " is in use by telvir-prog (pid " + std::to_string(first) + ")"),
              std::string::npos)
        << same.err;
    const Ended other = run({"--simulate", "--sim-state", "other.txt", "-q", "id", "read"});
    EXPECT_EQ(other.code, 0) << other.err;
    ::kill(first, SIGQUIT);
    EXPECT_EQ(finish(first, "first").code, 128 + SIGQUIT);
    // Once the first has ended, the module is free again.
    EXPECT_EQ(run({"--simulate", "--sim-state", "chip.txt", "-q", "id", "read"}).code, 0);
}

// A trace that reaches the file size limit (`ulimit -f`): the kernel would cut it mid-line and end
// the program with the voltage on. It stops at a whole line with room for the rest state, and the
// program then ends by SIGXFSZ as the kernel would end it.
TEST_F(SafeEdges, ATraceAtTheFileSizeLimitEndsWholeWithTheLinesAtRest) {
    const std::string cmd = "cd '" + dir_.string() + "' && (ulimit -f 2000; exec '" TELVIR_PROG
                            "' --simulate --trace t.vcd read --out r.hex) >run.out 2>run.err";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGXFSZ) << ReadAll(path("run.err"));
    const std::string text = ReadAll(path("t.vcd"));
    EXPECT_LE(text.size(), 2000u * 1024u);
    const VcdEnd vcd = ParseVcd(text);
    EXPECT_TRUE(vcd.complete);
    EXPECT_TRUE(vcd.everHigh.count("vpp"));
    EXPECT_EQ(vcd.last.at("vpp"), '0');
    EXPECT_EQ(vcd.last.at("prog_mode"), '0');
    EXPECT_FALSE(fs::exists(path("r.hex")));  // the read never finished: no output file
}

// The simulator locks the state file itself: runs on many modules leave nothing in the lock folder
// (a lock file there would hold its program's name and pid).
TEST_F(SafeEdges, SimulatorRunsLeaveNoLockFiles) {
    // Lock files outlive their holders and keep the last one's pid; pids come round again on a
    // busy machine, so only files written while these runs went on can be theirs.
    const auto since = fs::file_time_type::clock::now() - std::chrono::seconds(1);
    std::vector<std::string> holders;
    for (int i = 0; i < 5; ++i) {
        const pid_t pid = start({"--simulate", "--sim-state", "chip" + std::to_string(i) + ".txt", "-q", "id", "read"});
        holders.push_back("telvir-prog " + std::to_string(pid) + "\n");
        ASSERT_EQ(finish(pid).code, 0);
    }
    for (const char* folder : {"/run/lock", "/tmp"}) {
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::error_code ec;
            if (!entry.is_regular_file(ec) || entry.file_size(ec) > 64) continue;
            if (const auto written = entry.last_write_time(ec); ec || written < since) continue;
            std::string text;
            try {
                text = ReadAll(entry.path());
            } catch (const std::exception&) {
                continue;  // another user's file
            }
            for (const std::string& holder : holders) EXPECT_NE(text, holder) << entry.path();
        }
    }
}

TEST_F(SafeEdges, APortInUseIsRefusedBeforeAnyAccess) {
    // A program holding the lock of port 3BCh (what the window or another telvir-prog does).
    const std::string folder = fs::is_directory("/run/lock") ? "/run/lock" : "/tmp";
    const int fd = ::open((folder + "/telvir-port-3BC.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // A former holder's words, which the file may still hold.
    const std::string holder = "telvir-update 1\n";
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_EQ(::pwrite(fd, holder.data(), holder.size(), 0), static_cast<ssize_t>(holder.size()));
    for (const char* port : {"direct", "sim"}) {
        SCOPED_TRACE(port);
        const Ended e = run({"--port", port, "--lpt", "3BC", "probe"});
        if (std::string(port) == "sim") {
            EXPECT_EQ(e.code, 0) << e.err;  // a simulated module without a state file is nobody else's
            continue;
        }
        EXPECT_EQ(e.code, 3);
        // The holder as the kernel knows it, whatever words the file holds.
        EXPECT_NE(e.err.find("port 3BCh is in use by " + std::string(program_invocation_short_name) + " (pid " +
                             std::to_string(::getpid()) + ")"),
                  std::string::npos)
            << e.err;
    }
    ::close(fd);
}

TEST_F(SafeEdges, OnlyParallelPortBasesAreDriven) {
    struct Case {
        const char* lpt;
        bool force;
        int code;
        const char* says;
    };
    const Case cases[] = {
        {"378", false, 0, ""},
        {"278", false, 0, ""},
        {"3BC", false, 0, ""},
        {"3F8", false, 3, "3F8h is not a parallel port (it is usually a serial port)"},
        {"2F8", false, 3, "(it is usually a serial port)"},
        {"1F0", false, 3, "(it is usually the disk controller)"},
        {"3C0", false, 3, "(it is usually the video adapter)"},
        {"80", false, 3, "(it is usually the mainboard's system devices)"},
        {"2F8", true, 0, ""},
        {"3F8", true, 0, ""},
        {"FFFF", true, 3, "FFFFh cannot be a parallel port"},
        {"0", true, 3, "cannot be a parallel port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.lpt) + (c.force ? " forced" : ""));
        std::vector<std::string> args = {"--simulate", "--lpt", c.lpt, "-q", "id", "read"};
        if (c.force) args.insert(args.begin(), "--force-lpt");
        const Ended e = run(args);
        EXPECT_EQ(e.code, c.code) << e.err;
        EXPECT_NE(e.err.find(c.says), std::string::npos) << e.err;
        // Forcing helps with an unknown port, never with a base whose registers wrap round.
        if (c.code == 3 && !c.force) {
            EXPECT_NE(e.err.find("--force-lpt"), std::string::npos) << e.err;
        }
    }
    // The settings key forces it as well; the direct port is refused before ioperm is asked.
    std::ofstream(path("forced.ini")) << "[Form_Param]\nAdrLpt=1016\n[Port]\nForceLptBase=1\n";
    std::ofstream(path("plain.ini")) << "[Form_Param]\nAdrLpt=1016\n";
    EXPECT_EQ(run({"--simulate", "--ini", "forced.ini", "-q", "id", "read"}).code, 0);
    const Ended plain = run({"--port", "direct", "--ini", "plain.ini", "-q", "probe"});
    EXPECT_EQ(plain.code, 3);
    EXPECT_NE(plain.err.find("3F8h is not a parallel port"), std::string::npos) << plain.err;
    EXPECT_EQ(plain.err.find("ioperm"), std::string::npos) << plain.err;
}

TEST_F(SafeEdges, OutputThatCannotBeWrittenIsAFailure) {
    struct Case {
        std::vector<std::string> args;
        bool stdoutFull;
        const char* says;
    };
    const Case cases[] = {
        {{"--simulate", "--json", "id", "read"}, true, "cannot write to standard output: No space left on device"},
        {{"--simulate", "id", "read"}, true, "cannot write to standard output"},
        {{"--simulate", "--trace", "/dev/full", "id", "read"}, false, "/dev/full"},
        {{"--simulate", "read", "--out", "/dev/full"}, false, "cannot write '/dev/full': No space left on device"},
        {{"image", "--out-bin", "/dev/full", "--out-config", "c.bin"}, false, "/dev/full"},
        {{"--help"}, true, "cannot write to standard output"},
        {{"--version"}, true, "cannot write to standard output"},
        {{"--journal", "j.sqlite", "journal", "list"}, true, "cannot write to standard output"},
        {{"--journal", "j.sqlite", "journal", "export", "--csv"}, true, "cannot write to standard output"},
        {{"--journal", "j.sqlite", "journal", "export", "--json", "--out", "/dev/full"}, false, "/dev/full"},
        {{"--journal", "j.sqlite", "journal", "report", "--html", "/dev/full"}, false, "/dev/full"},
    };
    // A journal with one run for the journal commands to print.
    ASSERT_EQ(run({"--simulate", "--journal", "j.sqlite", "-q", "id", "read"}).code, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = c.args;
        pid_t pid;
        if (c.stdoutFull) {
            // stdout itself is the full device.
            std::string cmd = "'" TELVIR_PROG "'";
            for (const auto& a : args) cmd += " '" + a + "'";
            cmd = "cd '" + dir_.string() + "' && " + cmd + " >/dev/full 2>run.err";
            const int status = std::system(cmd.c_str());
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 4);
            EXPECT_NE(ReadAll(path("run.err")).find(c.says), std::string::npos) << ReadAll(path("run.err"));
            continue;
        }
        pid = start(args);
        const Ended e = finish(pid);
        EXPECT_EQ(e.code, 4) << e.err;
        EXPECT_NE(e.err.find(c.says), std::string::npos) << e.err;
    }
}

TEST_F(SafeEdges, AModuleThatDoesNotAnswerIsNoSuccess) {
    // (No adapter at all is a broken delay: the tick check refuses it before this check, exit 3.)
    for (const char* fault : {"no-chip=high", "no-chip=low"}) {
        for (const std::vector<std::string>& command :
             std::vector<std::vector<std::string>>{{"erase"}, {"erase-all"}, {"blank-check"}, {"read", "--out", "r.hex"},
                                                   {"id", "read"}, {"config", "read"}, {"program"}}) {
            SCOPED_TRACE(std::string(fault) + " " + command[0]);
            std::vector<std::string> args = {"--simulate", "--sim-fault", fault, "--sim-state", "chip.txt", "--json"};
            args.insert(args.end(), command.begin(), command.end());
            const Ended e = run(args);
            EXPECT_EQ(e.code, 2) << e.err;
            EXPECT_NE(e.err.find("no chip answers (device ID "), std::string::npos) << e.err;
            EXPECT_NE(e.out.find("\"result\":\"NO CHIP\""), std::string::npos) << e.out;
            EXPECT_FALSE(fs::exists(path("r.hex")));
            EXPECT_FALSE(fs::exists(path("chip.txt")));
        }
    }
    // Any revision of the chip answers.
    const Ended rev = run({"--simulate", "--sim-fault", "revision=31", "-q", "id", "read"});
    EXPECT_EQ(rev.code, 0) << rev.err;
}

TEST_F(SafeEdges, FilesThatAreNotOrdinaryAreRefusedWithExitFour) {
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    fs::create_directory_symlink("loop", path("loop"));  // a link to itself
    const std::string longName(300, 'x');
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    const Case cases[] = {
        {{"--simulate", "--ini", "/dev/zero", "id", "read"}, "--ini /dev/zero: it is not a regular file"},
        {{"--simulate", "--ini", "fifo", "id", "read"}, "--ini fifo: it is not a regular file"},
        {{"--simulate", "--ini", "missing.ini", "id", "read"}, "--ini missing.ini: No such file or directory"},
        {{"--simulate", "--ini", longName, "id", "read"}, "longer than the file system allows"},
        {{"--simulate", "--ini", "loop/x.ini", "id", "read"}, "loop"},
        {{"--simulate", "--sim-state", longName, "id", "read"}, "longer than the file system allows"},
        {{"--simulate", "--sim-state", "loop/chip.txt", "id", "read"}, "loop"},
        {{"--simulate", "--sim-state", "fifo", "id", "read"}, "not a regular file"},
        {{"--simulate", "program", "--image", "/dev/zero"}, "/dev/zero"},
        {{"--simulate", "verify", "--image", "fifo"}, "fifo"},
        // Outputs to a FIFO nobody reads fail instead of hanging (the trace after waiting a few
        // seconds for a reader).
        {{"--simulate", "--trace", "fifo", "id", "read"}, "fifo"},
        {{"--simulate", "read", "--out", "fifo"}, "fifo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[2].substr(0, 40));
        const Ended e = run(c.args);
        EXPECT_TRUE(e.exited);
        EXPECT_EQ(e.code, 4) << e.err;
        EXPECT_NE(e.err.find(c.says), std::string::npos) << e.err;
        EXPECT_EQ(e.err.find("Не удалось"), std::string::npos) << e.err;  // the CLI speaks English
    }
}

// A trace to a FIFO (a viewer reading it as it comes): the viewer may open it a moment after the
// program started and read slower than the trace is written; it gets the whole trace all the same.
TEST_F(SafeEdges, ATraceToAFifoWaitsForItsReaderAndGoesAtItsPace) {
    ASSERT_EQ(run({"--simulate", "-q", "--trace", "file.vcd", "id", "read"}).code, 0);
    ASSERT_EQ(::mkfifo(path("view").c_str(), 0600), 0);
    std::string seen;
    std::thread viewer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const int fd = ::open(path("view").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        // The pipe fills meanwhile: the program must wait for room, not drop what did not fit.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) seen.append(buf, static_cast<std::size_t>(n));
        ::close(fd);
    });
    const Ended e = run({"--simulate", "-q", "--trace", "view", "id", "read"});
    // A viewer still waiting for a writer (the program never opened the FIFO) is let go.
    if (const int fd = ::open(path("view").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0) ::close(fd);
    viewer.join();
    EXPECT_EQ(e.code, 0) << e.err;
    EXPECT_GT(seen.size(), std::size_t{1} << 16);  // more than a pipe holds
    EXPECT_EQ(seen, ReadAll(path("file.vcd")));
}

TEST_F(SafeEdges, TheUsersFilesAreKept) {
    // A state file reached through a link: the target is updated and the link stays.
    {
        SimModule chip;
        saveState(chip, "real-chip.txt");
        fs::create_symlink("real-chip.txt", path("chip-link.txt"));
        const Ended e = run({"--simulate", "--sim-state", "chip-link.txt", "-q", "id", "write", "1", "2", "3"});
        EXPECT_EQ(e.code, 0) << e.err;
        EXPECT_TRUE(fs::is_symlink(path("chip-link.txt")));
        EXPECT_EQ(loadState("real-chip.txt")->idWord(3), 3);
    }
    // A command that fails before it reaches the chip creates no state file.
    std::ofstream(path("bad.hex")) << ":0000000BAD\n";
    const Ended bad = run({"--simulate", "--sim-state", "new-chip.txt", "-q", "program", "--image", "bad.hex"});
    EXPECT_EQ(bad.code, 4);
    EXPECT_FALSE(fs::exists(path("new-chip.txt")));
    // The enciphered image's temporary file: the user's file of that name stays, nothing is
    // left behind, and the state save makes no file beside the state file either.
    const fs::path crp = fs::path(TELVIR_FIRMWARE_CRP);
    fs::copy_file(crp, path("fw.crp"));
    std::ofstream(path("fw.tmp")) << "the user's own";
    const Ended prog = run({"--simulate", "--sim-state", "p.txt", "-q", "program", "--image", "fw.crp"});
    EXPECT_EQ(prog.code, 0) << prog.err;
    EXPECT_EQ(ReadAll(path("fw.tmp")), "the user's own");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"bad.hex", "chip-link.txt", "fw.crp", "fw.tmp", "p.txt",
                                               "real-chip.txt", "run.err", "run.out"}));
}

} // namespace
} // namespace telvir
