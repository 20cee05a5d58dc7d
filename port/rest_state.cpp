#include "port/rest_state.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

#include <signal.h>
#include <unistd.h>

namespace telvir {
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

extern "C" void onStopSignal(int sig) {
    const int saved = errno;
    lastStop.store(sig);
    if (stopCount.fetch_add(1) + 1 >= 2) {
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

int StopSignalCount() noexcept { return stopCount.load(); }
int LastStopSignal() noexcept { return lastStop.load(); }

} // namespace telvir
