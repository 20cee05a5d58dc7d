#include "port/rest_state.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <thread>

#include <fcntl.h>

#include <signal.h>
#include <unistd.h>

namespace telvir {

namespace detail {
std::atomic<bool> endAtNextAccess{false};
} // namespace detail

namespace {

std::atomic<Port*> restPort{nullptr};
std::atomic<FirstStopFn> firstStop{nullptr};
// Atomic, not just volatile: in a threaded program (the window) two stop signals can run their
// handlers at once on two threads, and a plain increment could lose one of them.
std::atomic<int> stopCount{0};
std::atomic<int> lastStop{0};
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<bool> installed{false};
std::terminate_handler previousTerminate = nullptr;

// Reaches the rest state once: a crash inside the rest path itself must not loop.
std::atomic<bool> resting{false};

void restOnce() noexcept {
    if (resting.exchange(true)) return;
    RestRegisteredPort();
}

// The program's end at a safe point, and the watchdog's pipe (written by the handler).
std::atomic<SafePointEndFn> safePointEnd{nullptr};
std::atomic<int> watchdogWrite{-1};
std::atomic<bool> ending{false};
static_assert(std::atomic<SafePointEndFn>::is_always_lock_free);

// Seconds the program has to reach a safe point after the second signal, and to finish what it
// does there (saving a state file) once it has begun.
constexpr unsigned SafePointWaitSeconds = 5;
constexpr unsigned EndingWaitSeconds = 30;

void writeStderr(const char* text, std::size_t size) noexcept { (void)!::write(STDERR_FILENO, text, size); }

// Blocked in read() until the second signal; then the program's own end gets its time, and the
// lines are put at rest and the program ended without it (the state file stays as it was) when
// it does not come.
void watchdog(int readFd) {
    int signal = 0;
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = ::read(readFd, &byte, 1);
        if (n == 1) {
            signal = byte;
            break;
        }
        if (n < 0 && errno == EINTR) continue;
        return;
    }
    ::sleep(SafePointWaitSeconds);
    // The program has begun its end (it is saving): it gets its time, then ends here all the same.
    if (ending.exchange(true)) ::sleep(EndingWaitSeconds);
    RestRegisteredPort();
    static const char msg[] = "\nprogramming lines put at rest; ending without saving (no safe point came)\n";
    writeStderr(msg, sizeof msg - 1);
    ::_exit(128 + signal);
}

extern "C" void onStopSignal(int sig) {
    const int saved = errno;
    lastStop.store(sig);
    const int count = stopCount.fetch_add(1) + 1;
    if (count == 2 && safePointEnd.load()) {
        // The program ends at its next port access, where it puts the lines at rest itself, or its
        // event loop hears this through onFirstStop's pipe. Not here: the access in hand may be
        // the simulated module's on another thread.
        detail::endAtNextAccess.store(true);
        const unsigned char byte = static_cast<unsigned char>(sig);
        if (const int fd = watchdogWrite.load(); fd >= 0) (void)!::write(fd, &byte, 1);
        if (FirstStopFn fn = firstStop.load()) fn(sig);
        errno = saved;
        return;
    }
    if (count >= 2) {
        restOnce();
        static const char msg[] = "\nprogramming lines put at rest; ending at once\n";
        (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
        ::_exit(128 + sig);
    }
    if (FirstStopFn fn = firstStop.load()) fn(sig);
    errno = saved;
}

extern "C" void onQuitSignal(int sig) {
    restOnce();
    ::_exit(128 + sig);
}

extern "C" void onCrashSignal(int sig) {
    restOnce();
    // The handler was installed with SA_RESETHAND: the default action now ends the process.
    ::raise(sig);
}

void install(int sig, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    // The stop signals block each other, so a second one waits for the first handler to end.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&sa.sa_mask, s);
    sa.sa_flags = flags;
    ::sigaction(sig, &sa, nullptr);
}

// Every other signal whose default action ends the process: the power-failure warning of a UPS
// daemon, timers, resource limits (a trace that reaches `ulimit -f`), a stray kill. The lines go
// to rest, then the signal does what it would have done.
constexpr int EndingSignals[] = {SIGPWR,    SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM,
                                 SIGPROF,   SIGIO,   SIGSTKFLT, SIGTRAP, SIGSYS, SIGPIPE};

void installIfDefault(int sig) {
    // A signal the process was started with ignored (nohup, a parent's choice) ends nothing.
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler != SIG_DFL ||
        (current.sa_flags & SA_SIGINFO) != 0)
        return;
    install(sig, onCrashSignal, SA_RESETHAND | SA_ONSTACK | SA_NODEFER);
}

} // namespace

void RegisterRestPort(Port* port) noexcept { restPort.store(port); }

void UnregisterRestPort(Port* port) noexcept {
    Port* expected = port;
    restPort.compare_exchange_strong(expected, nullptr);
}

void RestRegisteredPort() noexcept {
    if (Port* port = restPort.load()) port->backend().restNow(port->LptBase());
}

void InstallRestSignalHandlers(FirstStopFn onFirstStop) {
    firstStop.store(onFirstStop);
    if (installed.exchange(true)) return;
    // A crash by stack overflow needs a stack of its own to run the rest path on.
    static char altStack[64 * 1024];
    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    ::sigaltstack(&ss, nullptr);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) install(s, onStopSignal, SA_RESTART);
    install(SIGQUIT, onQuitSignal, 0);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) install(s, onCrashSignal, SA_RESETHAND | SA_ONSTACK | SA_NODEFER);
    for (int s : EndingSignals) installIfDefault(s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) installIfDefault(s);
    previousTerminate = std::set_terminate([] {
        restOnce();
        // The library's own handler names the uncaught exception before it aborts.
        if (previousTerminate) previousTerminate();
        std::abort();
    });
}

void SetSafePointEnd(SafePointEndFn end) {
    if (end && watchdogWrite.load() < 0) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;  // no watchdog, no deferred end: ends at once
        std::thread(watchdog, fds[0]).detach();
        watchdogWrite.store(fds[1]);
    }
    safePointEnd.store(end);
}

bool EndRequested() noexcept { return detail::endAtNextAccess.load(); }

void EndAtSafePoint() noexcept {
    detail::endAtNextAccess.store(false);
    const int signal = LastStopSignal();
    // Only one thread ends the program; the watchdog waits while this one saves.
    if (!ending.exchange(true)) {
        if (SafePointEndFn end = safePointEnd.load()) end(signal);
        RestRegisteredPort();
        ::_exit(128 + signal);
    }
    for (;;) ::pause();
}

int StopSignalCount() noexcept { return stopCount.load(); }
int LastStopSignal() noexcept { return lastStop.load(); }

} // namespace telvir
