#pragma once
// The station's programmer path over a fresh simulated module, as the station builds it: every
// test that runs station code against the simulator uses this one rig. The simulator's own tests
// drive its registers directly instead (tests/support/register_driver.h).
#include "config/config_sequences.h"
#include "core/recording_view.h"
#include "icsp/device_ops.h"
#include "icsp/icsp.h"
#include "icsp/id_sequences.h"
#include "icsp/lines.h"
#include "image/memory_image.h"
#include "port/port.h"
#include "sim/sim_module.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace telvir::test {

// Passes every access on to the simulator and lets a test count accesses or act on chosen ones
// (press a button in the middle of a read, say).
class TapBackend final : public PortBackend {
public:
    explicit TapBackend(SimModule& sim) : sim_(&sim) {}
    void out(std::uint16_t address, std::uint8_t value) noexcept override {
        sim_->out(address, value);
        ++writes;
        if (address == sim_->base() + 2) {
            if ((value & 1) && !(control_ & 1)) ++clockRises;
            control_ = value;
        }
        if (onOut) onOut();
    }
    std::uint8_t in(std::uint16_t address) noexcept override {
        ++singleReads;
        return sim_->in(address);
    }
    // The simulator answers a tick's echo wait as the station's port sees it without the tap;
    // with waitsAtOnce false each read of the wait goes through in(), as a plain port makes it.
    int waitIn(std::uint16_t address, std::uint8_t mask, int maxReads) noexcept override {
        return waitsAtOnce ? sim_->waitIn(address, mask, maxReads) : PortBackend::waitIn(address, mask, maxReads);
    }
    void setBase(std::uint16_t base) override { sim_->setBase(base); }
    // The simulator's modelled time and rest, as the station sees them without the tap.
    std::uint64_t clockNs() noexcept override { return sim_->clockNs(); }
    void restNow(std::uint16_t base) noexcept override { sim_->restNow(base); }

    long writes = 0;
    std::uint64_t singleReads = 0;  // reads made one by one, not those a wait answered at once
    long clockRises = 0;  // programming clock pulses
    bool waitsAtOnce = true;
    std::function<void()> onOut;

private:
    SimModule* sim_;
    std::uint8_t control_ = 0;
};

// Lines at their start-up state, an erased memory image (ProgBuf FFh), the simulator's decoded
// log on.
struct SimRig {
    explicit SimRig(SimOptions options = {}) : sim(std::move(options)) {
        image->EraseFill();
        lines.InitLines();
        sim.setLogging(true);
    }

    // Transactions of one command in the simulator's log.
    std::size_t count(std::uint8_t command) const {
        std::size_t n = 0;
        for (const auto& t : sim.transactions())
            if (t.command == command) ++n;
        return n;
    }
    std::size_t events(SimModule::EventKind kind) const {
        std::size_t n = 0;
        for (const auto& e : sim.events())
            if (e.kind == kind) ++n;
        return n;
    }
    // A pseudo-random full image that clears bits in every word.
    void fillPattern(std::uint32_t seed = 12345) {
        for (int w = 0; w < MemoryImage::ProgSize; ++w) {
            seed = seed * 1103515245u + 12345u;
            setImageWord(w, static_cast<std::uint16_t>((seed >> 8) & 0xFFFF));
        }
    }
    void setImageWord(int w, std::uint16_t value) {
        image->ProgBuf[2 * w] = static_cast<std::uint8_t>(value);
        image->ProgBuf[2 * w + 1] = static_cast<std::uint8_t>(value >> 8);
    }

    SimModule sim;
    TapBackend tap{sim};
    Port port{tap};
    Lines lines{port};
    Icsp icsp{lines};
    std::unique_ptr<MemoryImage> image = std::make_unique<MemoryImage>();
    RecordingView hooks;
    DeviceOps ops{icsp, *image, hooks};
    ConfigSequences config{icsp, *image};
    IdSequences ids{icsp, *image, hooks};
};

} // namespace telvir::test
