#pragma once
// Port access through the Linux ppdev driver (/dev/parportN): no root needed, only membership of
// the group that owns the node (usually lp). LptBase only tells which of the three registers an
// address means; anything else (the 88h write to 2F8h) is skipped.
#include "port/port.h"

#include <cstdint>
#include <string>

namespace telvir {

class PpdevPortBackend final : public PortBackend {
public:
    static constexpr const char* DefaultNode = "/dev/parport0";

    PpdevPortBackend() = default;
    ~PpdevPortBackend() override;
    PpdevPortBackend(const PpdevPortBackend&) = delete;
    PpdevPortBackend& operator=(const PpdevPortBackend&) = delete;

    // Opens and claims the port exclusively. Returns an empty string on success, otherwise a
    // message saying what failed and what to do. Until a successful open, writes do nothing and
    // reads give FFh.
    std::string open(const std::string& node = DefaultNode);
    // Releases the claim and closes the node (also done by the destructor).
    void close() noexcept;
    bool isOpen() const noexcept { return fd_ >= 0; }
    const std::string& node() const noexcept { return node_; }

    void out(std::uint16_t address, std::uint8_t value) noexcept override;
    std::uint8_t in(std::uint16_t address) noexcept override;
    void setBase(std::uint16_t base) override { base_ = base; }
    std::string failure() const override;

private:
    int fd_ = -1;
    bool claimed_ = false;
    std::uint16_t base_ = Port::DefaultLptBase;
    std::string node_;
    // The first refused access since open: its errno and request (0 while none failed).
    int failedErrno_ = 0;
    const char* failedRequest_ = nullptr;
    void noteFailure(const char* request) noexcept;
};

} // namespace telvir
