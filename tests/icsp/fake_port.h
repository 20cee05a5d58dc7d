#pragma once
// A recording port for register-level tests of the lines and transactions: it keeps every access,
// answers the echo after a set number of status reads, and decodes the clock edges into the data
// levels the chip would latch.
#include "port/port.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace telvir::test {

class FakePort final : public PortBackend {
public:
    struct Access {
        bool write;
        std::uint16_t address;
        std::uint8_t value;
    };

    // Status reads after a strobe rise until the echo shows; 0 = the echo never comes.
    int echoAfter = 1;
    // Logic level of the data line the chip drives when the host releases it.
    std::function<int()> chipData = [] { return 1; };
    bool record = true;

    std::vector<Access> accesses;
    std::vector<int> latched;          // data level at every falling clock edge
    std::uint64_t strobeRises = 0;
    std::uint64_t statusReads = 0;
    std::uint8_t data = 0;
    std::uint8_t control = 0;
    std::uint16_t base = Port::DefaultLptBase;
    // Clock-high periods measured in strobe rises, one entry per falling edge.
    std::vector<std::uint64_t> highTicks;

    void setBase(std::uint16_t b) override { base = b; }

    void out(std::uint16_t address, std::uint8_t value) noexcept override {
        if (record) accesses.push_back({true, address, value});
        if (address == base) {
            if ((value & 0x02) && !(data & 0x02)) {
                ++strobeRises;
                readsSinceStrobe_ = 0;
            }
            data = value;
        } else if (address == base + 2) {
            const bool wasHigh = control & 1;
            const bool high = value & 1;
            if (!wasHigh && high) riseTick_ = strobeRises;
            if (wasHigh && !high) {
                latched.push_back(lineLevel());
                highTicks.push_back(strobeRises - riseTick_);
            }
            control = value;
        }
    }

    std::uint8_t in(std::uint16_t address) noexcept override {
        if (record) accesses.push_back({false, address, 0});
        if (address != base + 1) return 0xFF;
        ++statusReads;
        std::uint8_t status = 0;
        if ((data & 0x02) && echoAfter > 0 && ++readsSinceStrobe_ >= echoAfter) status |= 0x40;
        if (!lineLevel()) status |= 0x10;   // status bit 4 is the inverted data line
        return status;
    }

    // The host pulls the line low with data bit 0 set; otherwise the chip (or the pull-up) sets it.
    int lineLevel() const { return (data & 0x01) ? 0 : chipData(); }

    std::vector<Access> writesTo(std::uint16_t address) const {
        std::vector<Access> out;
        for (const auto& a : accesses)
            if (a.write && a.address == address) out.push_back(a);
        return out;
    }
    void clear() {
        accesses.clear();
        latched.clear();
        highTicks.clear();
        strobeRises = 0;
        statusReads = 0;
    }

private:
    int readsSinceStrobe_ = 0;
    std::uint64_t riseTick_ = 0;
};

// Groups latched bits into 20-clock transactions: 4-bit command and 16-bit operand, LSB first.
struct Decoded {
    int command;
    std::uint16_t operand;
};
inline std::vector<Decoded> DecodeTransactions(const std::vector<int>& bits) {
    std::vector<Decoded> out;
    for (std::size_t i = 0; i + 20 <= bits.size(); i += 20) {
        Decoded d{0, 0};
        for (int b = 0; b < 4; ++b) d.command |= bits[i + b] << b;
        for (int b = 0; b < 16; ++b) d.operand = static_cast<std::uint16_t>(d.operand | bits[i + 4 + b] << b);
        out.push_back(d);
    }
    return out;
}

} // namespace telvir::test
