#pragma once
// Direct port access on x86 Linux: ioperm for LptBase..LptBase+2 and 2F8h, then single inb/outb
// instructions. Without the kernel's permission an I/O instruction kills the process, so every
// access first checks that its address lies in a granted range; outside one, writes do nothing and
// reads give FFh, as a port with nothing attached.
#include "port/port.h"

#include <cstdint>
#include <functional>
#include <string>

namespace telvir {

// What decides whether ioperm can ever succeed for this process.
struct PortAccessFacts {
    bool root = false;        // effective user id 0
    bool rawio = false;       // CAP_SYS_RAWIO in the effective set
    std::string lockdown;     // the kernel's lockdown mode ("none", "integrity", "confidentiality") or empty
    static PortAccessFacts Current();
};

// Why the kernel refused (errno of ioperm) and what the user can do about it.
std::string IopermRefusalAdvice(int err, const PortAccessFacts& facts);

class DirectPortBackend final : public PortBackend {
public:
    // Same contract as ioperm(2): 0 on success, -1 with errno set on refusal.
    using PermissionFn = std::function<int(unsigned long from, unsigned long count, int turnOn)>;

    // The default permission function is the real ioperm (on x86; elsewhere it always refuses).
    DirectPortBackend();
    // Tests inject a permission function so that no real permission is ever asked for.
    explicit DirectPortBackend(PermissionFn permission);
    ~DirectPortBackend() override;

    DirectPortBackend(const DirectPortBackend&) = delete;
    DirectPortBackend& operator=(const DirectPortBackend&) = delete;

    // Asks for LptBase..LptBase+2 and 2F8h. Returns an empty string when both were granted,
    // otherwise a message saying what failed and what to do (also kept in lastError()).
    std::string InstallPortDriver(std::uint16_t base = Port::DefaultLptBase);
    // Gives the ranges back; accesses do nothing from then on.
    void RemovePortDriver();

    bool granted() const noexcept { return baseGranted_; }
    bool auxGranted() const noexcept { return auxGranted_; }
    const std::string& lastError() const noexcept { return lastError_; }
    // Number of accesses that were dropped because their address was not granted.
    std::uint64_t droppedAccesses() const noexcept { return dropped_; }

    void out(std::uint16_t address, std::uint8_t value) noexcept override;
    std::uint8_t in(std::uint16_t address) noexcept override;
    // A new LptBase: the old range is given back and the new one asked for.
    void setBase(std::uint16_t base) override;

    // True when this build can execute port instructions at all (x86).
    static bool Supported() noexcept;

private:
    bool allowed(std::uint16_t address) const noexcept {
        return (baseGranted_ && address >= base_ && address <= base_ + 2) ||
               (auxGranted_ && address == AuxPort);
    }
    bool request(std::uint16_t from, unsigned count, std::string& error);
    std::string refusal(const std::string& error) const;
    static bool usableBase(std::uint16_t base) noexcept { return base >= SystemPortsEnd && base <= 0xFFFD; }

    static constexpr std::uint16_t AuxPort = 0x2F8;
    static constexpr std::uint16_t SystemPortsEnd = 0x100;

    PermissionFn permission_;
    bool systemPermission_ = false;
    std::uint16_t base_ = Port::DefaultLptBase;
    bool installed_ = false;
    bool baseGranted_ = false;
    bool auxGranted_ = false;
    std::uint64_t dropped_ = 0;
    int lastErrno_ = 0;
    std::string lastError_;
};

} // namespace telvir
