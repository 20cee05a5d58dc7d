#pragma once
// The programmer path over a fresh simulated module, as the station builds it at start.
#include "config/config_sequences.h"
#include "core/recording_view.h"
#include "icsp/icsp.h"
#include "icsp/id_sequences.h"
#include "icsp/lines.h"
#include "image/memory_image.h"
#include "port/port.h"
#include "sim/sim_module.h"

#include <functional>
#include <memory>

namespace telvir::test {

// Passes every access on to the simulator and lets a test act on chosen accesses.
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
    std::uint8_t in(std::uint16_t address) noexcept override { return sim_->in(address); }
    void setBase(std::uint16_t base) override { sim_->setBase(base); }

    long writes = 0;
    long clockRises = 0;  // programming clock pulses
    std::function<void()> onOut;

private:
    SimModule* sim_;
    std::uint8_t control_ = 0;
};

struct SimRig {
    explicit SimRig(SimOptions options = {}) : sim(options) { lines.InitLines(); }

    SimModule sim;
    TapBackend tap{sim};
    Port port{tap};
    Lines lines{port};
    Icsp icsp{lines};
    std::unique_ptr<MemoryImage> image = std::make_unique<MemoryImage>();
    ConfigSequences config{icsp, *image};
    RecordingView hooks;
    IdSequences ids{icsp, *image, hooks};
};

} // namespace telvir::test
