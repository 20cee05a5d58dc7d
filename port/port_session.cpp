/*
 * Ties a port to its lock and its emergency rest. CheckPortAddress and LockPort vet and lock a
 * choice before a PortSession takes the port and lock. guardBaseChanges then applies the same
 * checks whenever the base moves, until release() removes the guard.
 */
#include "port/port_session.h"

#include "common/translation.h"

#include "port/port_address.h"
#include "port/rest_state.h"

#include <cstdio>

namespace telvir {

std::string CheckPortAddress(const PortChoice& choice, std::uint16_t base, bool force) {
    // Ppdev skips the address rule; direct, auto and sim are checked against the kernel's bases.
    if (choice.kind == PortChoice::Kind::Ppdev) return {};
    return CheckLptBase(base, force, KernelParallelPortBases());
}

std::string LockPort(const PortChoice& choice, std::uint16_t base, const std::string& simStateFile,
                     PortLock& lock, const std::string& lockFolder) {
    char what[48];
    switch (choice.kind) {
    case PortChoice::Kind::Direct:
    case PortChoice::Kind::Auto:  // not settled yet: the port at its base, as direct access locks it
        // For example, base 0x378 gives the text "port 378h" and the lock file named for 378h.
        std::snprintf(what, sizeof what, "%03Xh", static_cast<unsigned>(base));
        return lock.acquire(PortLock::NameForBase(base), Tr("port {1}", {what}), lockFolder);
    case PortChoice::Kind::Ppdev: {
        const std::string node = choice.node.empty() ? "/dev/parport0" : choice.node;
        // When the kernel tells the node's base, the lock is the same one direct access takes at
        // that base, so the two exclude each other; otherwise the node's own path names the lock.
        if (const auto nodeBase = PpdevNodeBase(node)) {
            std::snprintf(what, sizeof what, "%03Xh", static_cast<unsigned>(*nodeBase));
            return lock.acquire(PortLock::NameForBase(*nodeBase), Tr("port {1}", {what}), lockFolder);
        }
        return lock.acquire(PortLock::NameForNode(node), Tr("port {1}", {node}), lockFolder);
    }
    case PortChoice::Kind::Sim:
        // Without a state file no lock is taken and success is returned, so `lock` stays unheld.
        if (simStateFile.empty()) return {};
        return lock.acquireFile(simStateFile, Tr("simulated module {1}", {simStateFile}));
    }
    return {};
}

PortSession::PortSession(Port& port, PortLock lock) : port_(&port), lock_(std::move(lock)) {
    RegisterRestPort(port_);
}

void PortSession::guardBaseChanges(const PortChoice& choice, bool force, const std::string& simStateFile) {
    if (!port_) return;
    // The guard captures `this`; release() removes it again.
    port_->setBaseGuard([this, choice, force, simStateFile](std::uint16_t base) -> std::string {
        if (std::string refused = CheckPortAddress(choice, base, force); !refused.empty()) return refused;
        // A simulated module and a ppdev node keep their lock whatever the base.
        if (choice.kind != PortChoice::Kind::Direct) return {};
        PortLock next;
        // Only Direct reaches this point. The new lock is taken before anything changes, so a busy
        // port leaves the old lock held.
        if (std::string busy = LockPort(choice, base, simStateFile, next); !busy.empty()) return busy;
        // The old port is left at rest before it is let go.
        rest();
        lock_ = std::move(next);
        return {};
    });
}

void PortSession::rest() noexcept {
    if (port_) port_->backend().restNow(port_->LptBase());
}

void PortSession::release() noexcept {
    if (!port_) return;
    // The lines go to rest first and the lock is released last, so no other program can take the
    // port before it is quiet.
    rest();
    UnregisterRestPort(port_);
    port_->setBaseGuard({});
    port_ = nullptr;
    lock_.release();
}

} // namespace telvir
