#pragma once
// The adapter's rest state and the one way out that always reaches it.
//
// Whatever ends an operation or the program (normal end, an exception, a signal, a crash) the
// last port writes put the programming voltage off and the lines idle: data register 0Ch,
// control register 01h, as InitLines leaves them. The port session registers its Port here;
// RestRegisteredPort() is async-signal-safe as long as the backend's restNow() is (direct:
// two outb; ppdev: two ioctl; simulator: memory and write(2)).
#include "port/port.h"

#include <cstdint>

namespace telvir {

inline constexpr std::uint8_t RestDataRegister = 0x0C;
inline constexpr std::uint8_t RestControlRegister = 0x01;

// The port that an emergency puts at rest; nullptr when none is open.
void RegisterRestPort(Port* port) noexcept;
void UnregisterRestPort(Port* port) noexcept;
// Puts the registered port at rest (nothing when none). Async-signal-safe.
void RestRegisteredPort() noexcept;

// Process-wide handlers, installed once (further calls only change `onFirstStop`):
//  - SIGINT, SIGTERM, SIGHUP: the first calls onFirstStop(signal) in the handler (it must be
//    async-signal-safe: set a flag, write to a pipe); a second one puts the port at rest and
//    ends the process at once with 128 + signal.
//  - SIGQUIT: rest and exit 128 + SIGQUIT at once.
//  - SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT (and std::terminate): best effort rest, then the
//    signal's default action (core dump).
//  - Every other signal whose default action ends the process (SIGPWR, SIGUSR1, SIGUSR2,
//    SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGSTKFLT, SIGTRAP, SIGSYS, SIGPIPE,
//    the real-time signals), unless it was ignored at start: rest, then the default action.
using FirstStopFn = void (*)(int signal);
void InstallRestSignalHandlers(FirstStopFn onFirstStop);
// A program whose state must outlive it (the window's simulated module; no programming voltage
// is at stake there) ends on the second stop signal at a point where that state is whole: the
// handler only notes it, and the program's next port access (or `EndAtSafePoint()` called from
// its event loop) calls `end(signal)`, which saves what it must and puts the lines at rest, and
// ends with 128 + signal. A watchdog thread puts the lines at rest and ends the program without
// `end` (the state file as it was) when no such point comes within 5 s; a third signal ends it
// at once. nullptr: the second signal ends at once.
using SafePointEndFn = void (*)(int signal);
void SetSafePointEnd(SafePointEndFn end);
// True once a second stop signal asked for the end at the next safe point.
bool EndRequested() noexcept;
// Ends the program now, as the second stop signal asked (see SetSafePointEnd).
[[noreturn]] void EndAtSafePoint() noexcept;

// How many SIGINT/SIGTERM/SIGHUP arrived, and the last of them (0 when none).
int StopSignalCount() noexcept;
int LastStopSignal() noexcept;

} // namespace telvir
