/*
 * Turns one command line that names several ports, sim state files or traces into a module list,
 * then runs telvir-prog again once per module as a child process, each watched by its own thread.
 * Each child gets its module's --port, --sim-state, --trace and --sim-fault, plus every other
 * argument, and is told to print JSON. The thread reads both of the child's streams to their end,
 * waits for it, and takes its result, serial and error from that JSON. The parent passes the
 * terminal's stop signals on to the children listed in childPids. After every thread has joined,
 * the highest exit code decides the result, and a table or one JSON object is printed.
 */
#include "cli/gang.h"

#include "cli/exit_codes.h"
#include "common/translation.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// The process environment, handed unchanged to each posix_spawn.
extern char** environ;

namespace telvir::cli {
namespace {

using json = nlohmann::json;

// Options of telvir-prog that take a value (as the next argument or after '=').
const std::set<std::string> ValueOptions = {
    "--port",  "--lpt",    "--ini",     "--sim-state", "--sim-fault", "--sim-echo", "--sim-echo-us",
    "--sim-port-us", "--trace", "--profile", "--journal", "--stop-after-step", "--image", "--out",
    "--regions", "--mode", "--hex", "--crp", "--raw-crp", "--out-bin", "--out-config", "--since",
    "--serial", "--result", "--html"};

// Commands a gang runs; the others write one output file, give one serial number to every
// module, or need no port at all.
const std::set<std::string> GangCommands = {"auto",  "erase", "erase-all", "blank-check", "program",
                                            "verify", "write", "id",        "config",      "probe"};
// For these commands the second plain word is a sub-command, so ParseGang adds one more word to
// gang.command (id read, not id) for the output and refusal messages.
const std::set<std::string> GroupCommands = {"id", "config", "serial", "journal"};

// The children's process ids, for the stop signals the parent passes on.
std::atomic<pid_t> childPids[MaxGangModules];
// passOnSignal reads these slots inside a signal handler, where only lock-free atomics are well
// defined. The build stops on a platform where pid_t atomics would need a lock.
static_assert(std::atomic<pid_t>::is_always_lock_free);

// The terminal's Ctrl-C reaches only the parent (every module runs in a process group of its
// own), so each signal is passed on exactly once: the first stops every module after its
// current step, the second rests every port at once.
extern "C" void passOnSignal(int sig) {
    // kill may change errno, so it is put back for the interrupted code, such as drain's EINTR
    // check.
    const int saved = errno;
    // A slot holds 0 before its child is spawned and after it is reaped, so only started modules
    // are signalled.
    for (auto& pid : childPids)
        if (const pid_t p = pid.load(); p > 0) ::kill(p, sig);
    errno = saved;
}

// Filled by runModule and printed by RunGang. The defaults stand when no child could be started.
struct ModuleEnd {
    // -1 when no child ran (pipe or spawn failure); RunGang ranks this as ExitUsage. Otherwise the
    // exit status, or 128 plus the signal number.
    int code = -1;
    std::string result = "ERROR";
    std::string serial;
    // From data.error in the module's JSON. If that is missing and the exit code is not OK, the
    // last line the module wrote to stderr.
    std::string error;
    // Steady-clock time from just before the spawn until both pipes are closed.
    double seconds = 0;
    json j;  // the module's own JSON object; null when it printed none
};

// sim ports are exempt from the check that each port is used once.
bool isSim(const std::string& port) { return port == "sim"; }

// Row label: the port itself, or sim:STATE for a simulated module with a state file, for example
// sim:a.state.
std::string describe(const GangModule& m) {
    if (isSim(m.port)) return m.simState.empty() ? std::string("sim") : "sim:" + m.simState;
    return m.port;
}

// The module's own options come first, then every common argument in the order given, so the child
// parses an ordinary single-module command line. --json is always passed so runModule can read the
// result from stdout.
std::vector<std::string> moduleArgs(const GangRequest& gang, const GangModule& m) {
    std::vector<std::string> args = {"--port", m.port, "--json"};
    // The table below shows a module's error in the user's language; a gang --json stays English.
    if (!gang.json) args.push_back("--json-in-language");
    if (!m.simState.empty()) args.insert(args.end(), {"--sim-state", m.simState});
    if (!m.trace.empty()) args.insert(args.end(), {"--trace", m.trace});
    for (const std::string& f : m.simFaults) args.insert(args.end(), {"--sim-fault", f});
    args.insert(args.end(), gang.common.begin(), gang.common.end());
    return args;
}

// Reads both pipes to their end, so neither child stream can fill up and block the module.
void drain(int outFd, int errFd, std::string& out, std::string& err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    char buf[65536];
    // open counts the streams not yet ended. An ended stream gets fd -1, which poll ignores.
    int open = 2;
    while (open > 0) {
        // A timeout of -1 waits until a stream has data or closes. A poll interrupted by a
        // passed-on signal is retried; any other poll error ends draining with what was read so
        // far.
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR lead to a read as well, so the end of file (read returns 0) is
            // seen and that stream is closed.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? out : err).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // End of file, or a read error other than EINTR, retires the stream so the loop
                // cannot spin on it.
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

// pidSlot is this module's childPids entry. It is set after a successful spawn and cleared after
// waitpid.
ModuleEnd runModule(const std::string& self, const std::vector<std::string>& args, std::atomic<pid_t>& pidSlot) {
    ModuleEnd end;
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps these pipe ends out of the children that other threads spawn at the same
    // time, which would otherwise hold the write ends open and stop drain from ever seeing end of
    // file. The dup2 copies in this child do not carry the flag.
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        end.error = Tr("cannot make a pipe to the module: {1}", {SystemReason(errno)});
        return end;
    }
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        end.error = Tr("cannot make a pipe to the module: {1}", {SystemReason(errno)});
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return end;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Group 0 makes the child lead a new process group, so a terminal Ctrl-C reaches only the
    // parent, which passes it on.
    posix_spawnattr_setpgroup(&attr, 0);
    // The parent's handlers pass signals on; the module installs its own.
    sigset_t none;
    sigemptyset(&none);
    // The child starts with no signals blocked, whatever the spawning thread had blocked.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);

    // The pointers point into self and args, which outlive the spawn call.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(self.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno; rc is what SystemReason
    // describes below.
    const int rc = ::posix_spawn(&pid, self.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    std::string out, err;
    if (rc == 0) {
        pidSlot.store(pid);
        // Drained before waitpid: a child blocked on a full pipe would never exit. The parent's
        // write ends were closed just above, so end of file arrives when the child exits.
        drain(outPipe[0], errPipe[0], out, err);
        int status = 0;
        // Retried when a signal the parent is passing on interrupts the wait.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pidSlot.store(0);
        // A child killed by a signal gets 128 plus its number, so SIGINT (2) gives 130. That is
        // above every ExitCode, so it wins RunGang's maximum.
        end.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        end.error = Tr("cannot start {1}: {2}", {self, SystemReason(rc)});
    }
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    end.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Parsed without exceptions: output that is not JSON (empty, or cut short by a crash) gives a
    // discarded value, which is not an object.
    end.j = json::parse(out, nullptr, false);
    if (end.j.is_object()) {
        end.result = end.j.value("result", std::string("ERROR"));
        const json& data = end.j["data"];
        // Only an unsigned number is taken as the serial; any other type leaves it empty.
        if (data.is_object() && data.contains("serial") && data["serial"].is_number_unsigned())
            end.serial = std::to_string(data["serial"].get<unsigned>());
        if (data.is_object() && data.contains("error") && data["error"].is_string())
            end.error = data["error"].get<std::string>();
    } else {
        // null becomes run: null in the gang's JSON.
        end.j = nullptr;
        // With no JSON and death by a signal, exit 137 reads ENDED BY SIGNAL 9.
        if (end.code > 128) end.result = "ENDED BY SIGNAL " + std::to_string(end.code - 128);
    }
    // Trailing newlines are stripped first, then the text after the last remaining newline is
    // kept: "a\nb\n" gives "b", and empty stderr gives an empty error.
    if (end.error.empty() && end.code != ExitOk) {
        // The module's own last line on stderr says why.
        std::string last = err;
        while (!last.empty() && (last.back() == '\n' || last.back() == '\r')) last.pop_back();
        const std::size_t nl = last.rfind('\n');
        end.error = nl == std::string::npos ? last : last.substr(nl + 1);
    }
    return end;
}

// `text` followed by blanks up to `width` characters (UTF-8 continuation bytes take no column).
std::string padded(const std::string& text, std::size_t width) {
    std::size_t columns = 0;
    // Counts every byte that is not 10xxxxxx, so each UTF-8 character counts once. A 4-letter
    // Cyrillic word is 8 bytes but 4 columns, and padding it to 28 adds 24 blanks.
    for (unsigned char c : text) columns += (c & 0xC0) != 0x80;
    // Text already at or past the width is returned uncut, so a long port widens its row instead
    // of losing characters.
    return columns >= width ? text : text + std::string(width - columns, ' ');
}

// Two decimals: 3.14159 prints as 3.14.
std::string seconds(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", s);
    return buf;
}

} // namespace

// Scans argv once, taking out the per-module options and the gang's own --simulate, --json and -q,
// and keeps everything else in order for every module. The lists are then checked and zipped by
// position into GangModule entries.
std::optional<GangRequest> ParseGang(int argc, const char* const* argv) {
    std::vector<std::string> ports, states, traces, faults;
    GangRequest gang;
    bool simulate = false;
    bool commandSeen = false;
    std::string firstCommand;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string name = arg, value;
        bool hasValue = false;
        // Only arguments starting with -- are split at '='; --port=sim gives name --port and value
        // sim.
        if (arg.rfind("--", 0) == 0) {
            if (const std::size_t eq = arg.find('='); eq != std::string::npos) {
                name = arg.substr(0, eq);
                value = arg.substr(eq + 1);
                hasValue = true;
            }
        }
        const bool takesValue = ValueOptions.count(name) > 0;
        // A value option without '=' takes the next argument. As the last argument it gets no
        // value and is passed on as written.
        if (takesValue && !hasValue && i + 1 < argc) {
            value = argv[++i];
            hasValue = true;
        }
        // A per-module option that got no value is not collected here; it falls through to common.
        if (name == "--port" && hasValue) ports.push_back(value);
        else if (name == "--sim-state" && hasValue) states.push_back(value);
        else if (name == "--trace" && hasValue) traces.push_back(value);
        else if (name == "--sim-fault" && hasValue) faults.push_back(value);
        else if (name == "--simulate") simulate = true;
        else if (name == "--json") gang.json = true;
        else if (name == "-q" || name == "--quiet") gang.quiet = true;
        else {
            // Kept in its given form: --x=v stays one argument and --x v stays two.
            gang.common.push_back(name == arg ? arg : name + "=" + value);
            if (takesValue && name == arg && hasValue) gang.common.push_back(value);
            // A bare word that is no option's value: the first is the command. For a group command
            // exactly one more word is added, since afterwards gang.command no longer equals
            // firstCommand. Any later words stay only in common.
            if (!takesValue && arg.rfind("-", 0) != 0) {
                // A word that is no option's value: the command, then its sub-command.
                if (!commandSeen) {
                    commandSeen = true;
                    firstCommand = arg;
                    gang.command = arg;
                } else if (GroupCommands.count(firstCommand) && gang.command == firstCommand) {
                    gang.command += " " + arg;
                }
            }
        }
    }
    // The module count is the longest of the three lists, so two --sim-state and no --port give 2.
    // A count of 0 or 1 means the usual single run.
    const std::size_t count = std::max({ports.size(), states.size(), traces.size()});
    if (count <= 1) return std::nullopt;
    // Help and version take the single-run path even when several ports are given.
    for (const char* help : {"-h", "--help", "--version"})
        if (std::find(gang.common.begin(), gang.common.end(), help) != gang.common.end()) return std::nullopt;

    // refuse throws, so parsing stops at the first check that fails.
    auto refuse = [](const std::string& why) { throw std::invalid_argument(why); };
    if (count > static_cast<std::size_t>(MaxGangModules))
        refuse(Tr("a gang run drives at most {1} modules, {2} were given",
                  {std::to_string(MaxGangModules), std::to_string(count)}));
    if (!commandSeen) refuse(Tr("a command is missing"));
    // read, serial and any other command outside GangCommands are refused, each with its own
    // reason.
    if (!GangCommands.count(firstCommand))
        refuse(firstCommand == "read"     ? Tr("'{1}' does not run on several modules at once (it writes one output file);"
                                               " run it once per module",
                                               {gang.command})
               : firstCommand == "serial" ? Tr("'{1}' does not run on several modules at once (it would give every module"
                                               " the same serial number); run it once per module",
                                               {gang.command})
                                          : Tr("'{1}' does not run on several modules at once (it needs no port); run it"
                                               " once per module",
                                               {gang.command}));
    // --simulate without --port stands for one sim port, which the next step widens to every
    // module.
    if (simulate && ports.empty()) ports.assign(1, "sim");
    // One port given for several state files: every module is simulated.
    if (ports.size() == 1 && count > 1) {
        // A single real port cannot serve several modules; only sim may be repeated.
        if (!isSim(ports[0]))
            refuse(Tr("--port {1} was given once for {2} modules; give one --port per module",
                      {ports[0], std::to_string(count)}));
        ports.assign(count, "sim");
    }
    // After the widening, each module must have exactly one port. State and trace lists are
    // optional, but if given they must match the count.
    if (ports.size() != count) refuse(Tr("give one --port per module ({1} modules)", {std::to_string(count)}));
    if (!states.empty() && states.size() != count)
        refuse(Tr("give one --sim-state per module, matched by order ({1} modules, {2} --sim-state)",
                  {std::to_string(count), std::to_string(states.size())}));
    if (!traces.empty() && traces.size() != count)
        refuse(Tr("give one --trace per module, matched by order ({1} modules)", {std::to_string(count)}));

    std::set<std::string> seenPorts, seenFiles;
    for (std::size_t k = 0; k < count; ++k) {
        GangModule m;
        m.port = ports[k];
        if (k < states.size()) m.simState = states[k];
        if (k < traces.size()) m.trace = traces[k];
        // Real ports must differ, since each child takes its own port lock. sim may repeat any
        // number of times.
        if (!isSim(m.port) && !seenPorts.insert(m.port).second)
            refuse(Tr("--port {1} was given twice; each module needs a port of its own", {m.port}));
        if (!isSim(m.port) && (m.port == "direct" || m.port.empty()))
            refuse(Tr("--port direct drives the one --lpt base; a gang uses one ppdev node per adapter"
                      " (--port ppdev:/dev/parportN)"));
        // seenFiles is shared by both lists, so one module's state file used as another module's
        // trace is refused too.
        for (const std::string* file : {&m.simState, &m.trace})
            if (!file->empty() && !seenFiles.insert(*file).second)
                refuse(Tr("{1} was given for two modules; each module needs files of its own", {*file}));
        gang.modules.push_back(std::move(m));
    }
    // --sim-fault N:FAULT goes to module N (1-based) only; a fault without a number to every module.
    for (const std::string& f : faults) {
        const std::size_t colon = f.find(':');
        const std::string head = colon == std::string::npos ? std::string() : f.substr(0, colon);
        if (!head.empty() && head.size() == 1 && head[0] >= '1' && head[0] <= '8') {
            const std::size_t n = static_cast<std::size_t>(head[0] - '1');
            // A module number past the count is refused, as 3:F is with two modules.
            if (n >= count) refuse(Tr("--sim-fault {1}: there is no module {2}", {f, head}));
            gang.modules[n].simFaults.push_back(f.substr(colon + 1));
        } else {
            for (GangModule& m : gang.modules) m.simFaults.push_back(f);
        }
    }
    return gang;
}

// outputMutex serialises the threads' output, so module lines appear in the order the modules
// finish, not in module order.
int RunGang(const GangRequest& gang, const std::string& self) {
    const std::size_t n = gang.modules.size();
    std::vector<ModuleEnd> ends(n);
    std::vector<std::thread> threads;
    std::mutex outputMutex;

    struct sigaction sa {};
    sa.sa_handler = passOnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    // Handlers are installed before any child starts, so a signal during startup reaches the
    // children already spawned; slots still at 0 are skipped.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(s, &sa, nullptr);
    // Ignoring SIGPIPE means that writing to a closed stdout returns an error instead of killing
    // the parent while modules are still running.
    std::signal(SIGPIPE, SIG_IGN);

    if (!gang.json && !gang.quiet) {
        std::printf("%s\n", TrN("gang: {1} on {2} module", "gang: {1} on {2} modules", n, {gang.command, std::to_string(n)}).c_str());
        std::fflush(stdout);
    }
    for (std::size_t k = 0; k < n; ++k) {
        // k is captured by value and everything else by reference. ends[k] and childPids[k] belong
        // to this module alone.
        threads.emplace_back([&, k] {
            ModuleEnd end = runModule(self, moduleArgs(gang, gang.modules[k]), childPids[k]);
            // The lock covers both the store into ends and the printed line, so two module lines
            // never interleave.
            std::lock_guard<std::mutex> lock(outputMutex);
            ends[k] = std::move(end);
            // With --json or -q nothing is printed per module; all output waits for the end.
            if (gang.json || gang.quiet) return;
            const ModuleEnd& e = ends[k];
            std::printf("%s%s%s\n",
                        Tr("module {1}  {2}  serial {3}  {4}  {5} s",
                           {std::to_string(k + 1), describe(gang.modules[k]), e.serial.empty() ? "-" : e.serial, e.result,
                            seconds(e.seconds)})
                            .c_str(),
                        e.error.empty() ? "" : "  ", e.error.c_str());
            std::fflush(stdout);
        });
    }
    for (std::thread& t : threads) t.join();
    // Default handling is restored only after every child has been reaped, so a late Ctrl-C still
    // reaches the modules that are running.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(s, SIG_DFL);

    int worst = ExitOk;
    std::size_t ok = 0;
    for (const ModuleEnd& e : ends) {
        // A module that never started (-1) ranks as ExitUsage (4). Codes 0, 2 and 130 give 130 as
        // the gang's exit.
        worst = std::max(worst, e.code < 0 ? static_cast<int>(ExitUsage) : e.code);
        if (e.code == ExitOk) ++ok;
    }
    const std::string overall = worst == ExitOk ? "OK" : "X";

    if (gang.json) {
        json modules = json::array();
        for (std::size_t k = 0; k < n; ++k) {
            const ModuleEnd& e = ends[k];
            json m = {{"module", k + 1},
                      {"port", gang.modules[k].port},
                      {"simState", gang.modules[k].simState},
                      {"serial", e.serial.empty() ? json(nullptr) : json(e.serial)},
                      {"result", e.result},
                      {"exitCode", e.code},
                      {"seconds", e.seconds},
                      {"error", e.error},
                      {"run", e.j}};
            modules.push_back(std::move(m));
        }
        const json j = {{"command", gang.command}, {"result", overall}, {"exitCode", worst},
                        {"modulesOk", ok},          {"modules", modules}};
        // The replace handler substitutes invalid UTF-8 in a module's text instead of throwing.
        std::printf("%s\n", j.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    } else {
        if (!gang.quiet) {
            // Padded by characters, not bytes: the headings may be Cyrillic.
            std::printf("\n %s  %s %s %s %s %s\n", padded("#", 2).c_str(), padded(Tr("port"), 28).c_str(),
                        padded(Tr("serial"), 9).c_str(), padded(Tr("result"), 18).c_str(), padded(Tr("exit"), 4).c_str(),
                        Tr("seconds"));
            for (std::size_t k = 0; k < n; ++k) {
                const ModuleEnd& e = ends[k];
                std::printf(" %s  %s %s %s %s %s%s\n", padded(std::to_string(k + 1), 2).c_str(),
                            padded(describe(gang.modules[k]), 28).c_str(), padded(e.serial.empty() ? "-" : e.serial, 9).c_str(),
                            padded(e.result, 18).c_str(), padded(std::to_string(e.code), 4).c_str(), seconds(e.seconds).c_str(),
                            e.code == ExitOk ? "" : (std::string("   ") + Tr("<- failed")).c_str());
            }
            std::printf("\n");
        }
        // Printed even with -q: two of three modules OK gives "result: X (2 of 3 modules OK)".
        std::printf("%s\n", TrN("result: {1} ({2} of {3} module OK)", "result: {1} ({2} of {3} modules OK)", n,
                                 {overall, std::to_string(ok), std::to_string(n)})
                                 .c_str());
    }
    std::fflush(stdout);
    return worst;
}

} // namespace telvir::cli
