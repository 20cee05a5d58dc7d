#pragma once
// The whole programmer path over the simulated adapter and chip, as the station builds it.
#include "core/recording_view.h"
#include "icsp/device_ops.h"
#include "icsp/icsp.h"
#include "icsp/lines.h"
#include "image/memory_image.h"
#include "sim/sim_module.h"

#include <cstdint>
#include <memory>

namespace telvir::test {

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
            const auto word = static_cast<std::uint16_t>((seed >> 8) & 0xFFFF);
            image->ProgBuf[2 * w] = static_cast<std::uint8_t>(word);
            image->ProgBuf[2 * w + 1] = static_cast<std::uint8_t>(word >> 8);
        }
    }
    void setImageWord(int w, std::uint16_t value) {
        image->ProgBuf[2 * w] = static_cast<std::uint8_t>(value);
        image->ProgBuf[2 * w + 1] = static_cast<std::uint8_t>(value >> 8);
    }

    SimModule sim;
    Port port{sim};
    Lines lines{port};
    Icsp icsp{lines};
    std::unique_ptr<MemoryImage> image = std::make_unique<MemoryImage>();
    RecordingView ui;
    DeviceOps ops{icsp, *image, ui};
};

} // namespace telvir::test
