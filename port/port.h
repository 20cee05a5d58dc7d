#pragma once
// Port access: `PortOut`/`PortIn` and `LptBase` over one backend chosen at start.
// The hot path costs one indirect call per register access (or per wait for a status bit) and
// nothing else.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace telvir {

class PortBackend {
public:
    virtual ~PortBackend() = default;
    // One byte-wide access to an absolute I/O address. Backends that only know the three
    // parallel-port registers map the address against the base given by setBase().
    virtual void out(std::uint16_t address, std::uint8_t value) noexcept = 0;
    virtual std::uint8_t in(std::uint16_t address) noexcept = 0;
    // Reads `address` until a bit of `mask` reads 1, at most `maxReads` times, and returns the
    // number of reads made (maxReads when no read showed the bit). The plain loop of in() calls is
    // what a real port does; a backend that can tell in advance which read will show the bit (the
    // simulated adapter's echo) may answer in one call, as long as everything it counts and times
    // is as if each read had been made.
    virtual int waitIn(std::uint16_t address, std::uint8_t mask, int maxReads) noexcept {
        int reads = 0;
        while (reads < maxReads) {
            ++reads;
            if (in(address) & mask) break;
        }
        return reads;
    }
    // The port's LptBase changed (or was set at start).
    virtual void setBase(std::uint16_t /*base*/) {}
    // Why the port stopped working (an access the driver refused), empty while it works. A
    // backend keeps the first failure of its access path; the session reads it after each
    // operation, so an access costs no more than a branch.
    virtual std::string failure() const { return {}; }
    // Puts the lines at rest (data 0Ch, control 01h) with the port at `base`. Also called from
    // a signal handler, so an override may use async-signal-safe calls only.
    virtual void restNow(std::uint16_t base) noexcept {
        out(base, 0x0C);
        out(static_cast<std::uint16_t>(base + 2), 0x01);
    }

    // The port's own clock in nanoseconds, for measuring the adapter's tick: the host's steady
    // clock on a real port, modelled time on the simulated one. Not on the per-access path.
    virtual std::uint64_t clockNs() noexcept {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
};

namespace detail {
// Set by a second stop signal when the program ends at its next port access (rest_state.h). Only
// the simulated module, whose state must outlive the program, looks at it.
extern std::atomic<bool> endAtNextAccess;
} // namespace detail
[[noreturn]] void EndAtSafePoint() noexcept;

class Port {
public:
    static constexpr std::uint16_t DefaultLptBase = 0x378;

    explicit Port(PortBackend& backend, std::uint16_t base = DefaultLptBase) : backend_(&backend) {
        setLptBase(base);
    }

    void PortOut(std::uint16_t address, std::uint8_t value) noexcept { backend_->out(address, value); }
    std::uint8_t PortIn(std::uint16_t address) noexcept { return backend_->in(address); }
    // A tick's wait for the echo: see PortBackend::waitIn.
    int PortWaitIn(std::uint16_t address, std::uint8_t mask, int maxReads) noexcept {
        return backend_->waitIn(address, mask, maxReads);
    }

    std::uint16_t LptBase() const noexcept { return base_; }
    std::uint64_t clockNs() noexcept { return backend_->clockNs(); }
    // Moves the port to `base`, unless the guard (see setBaseGuard) refuses it: then the port
    // stays where it is, false is returned and refusal() says why.
    bool setLptBase(std::uint16_t base) {
        if (guard_ && base != base_) {
            refusal_ = guard_(base);
            if (!refusal_.empty()) return false;
        }
        base_ = base;
        backend_->setBase(base);
        return true;
    }
    // Decides whether the port may move to a new base: empty to allow, else the reason.
    void setBaseGuard(std::function<std::string(std::uint16_t)> guard) { guard_ = std::move(guard); }
    const std::string& refusal() const noexcept { return refusal_; }

    PortBackend& backend() noexcept { return *backend_; }

private:
    PortBackend* backend_;
    std::uint16_t base_ = DefaultLptBase;
    std::function<std::string(std::uint16_t)> guard_;
    std::string refusal_;
};

} // namespace telvir
