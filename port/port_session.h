#pragma once
// The one owner of an open port: it holds the port's lock and puts the lines at rest when the
// port is released, and meanwhile lets a signal or a crash put them at rest too.
#include "port/port.h"
#include "port/port_factory.h"
#include "port/port_lock.h"

#include <cstdint>
#include <string>

namespace telvir {

// The address rule for a port choice: direct and simulated ports must sit at a parallel-port
// base (see CheckLptBase); ppdev drives only its own node. Empty when allowed.
std::string CheckPortAddress(const PortChoice& choice, std::uint16_t base, bool force);

// Takes the lock of the physical port `choice` means: keyed by base address (for ppdev the
// node's base as the kernel tells it), or for the simulator by its state file (no lock without
// one: nobody else can reach that module). Empty on success, else "... is in use by ...".
std::string LockPort(const PortChoice& choice, std::uint16_t base, const std::string& simStateFile,
                     PortLock& lock, const std::string& lockFolder = {});

class PortSession {
public:
    PortSession() = default;
    // From here on `port` is put at rest on release and by any emergency; `lock` is held until
    // release. The port must outlive the session or its release().
    PortSession(Port& port, PortLock lock);
    ~PortSession() { release(); }
    PortSession(const PortSession&) = delete;
    PortSession& operator=(const PortSession&) = delete;

    // From now on a move of the port to another base (the parameters window) obeys the same
    // rules as the start: a parallel port's address (or forced), and that port's lock, which
    // then replaces the old one.
    void guardBaseChanges(const PortChoice& choice, bool force, const std::string& simStateFile);

    // Lines at rest now (the session stays).
    void rest() noexcept;
    // Lines at rest, no more emergency rest, lock given back. Idempotent.
    void release() noexcept;
    bool active() const noexcept { return port_ != nullptr; }
    const PortLock& lock() const noexcept { return lock_; }

private:
    Port* port_ = nullptr;
    PortLock lock_;
};

} // namespace telvir
