#pragma once
// The station over one simulated module, built the way the main window builds its objects, with
// the built-in image loaded: for tests of whole station commands. Tests of single sequences use
// SimRig (sim_rig.h), which taps the port instead.
#include "config/config_sequences.h"
#include "core/recording_view.h"
#include "core/station.h"
#include "icsp/device_ops.h"
#include "icsp/icsp.h"
#include "icsp/id_sequences.h"
#include "icsp/lines.h"
#include "image/image_loading.h"
#include "image/memory_image.h"
#include "port/port.h"
#include "sim/sim_module.h"

#include <memory>

#include <gtest/gtest.h>

namespace telvir::test {

struct StationBench {
    // loadImage false leaves the image erased (every byte FFh). What loading the image told the
    // view is cleared, so a test sees only its own command's lines, events and status.
    explicit StationBench(SimOptions options = {}, bool loadImage = true)
        : sim(std::make_unique<SimModule>(std::move(options))),
          port(*sim),
          lines(port),
          icsp(lines),
          image(std::make_unique<MemoryImage>()),
          ops(icsp, *image, ui),
          config(icsp, *image),
          ids(icsp, *image, ui),
          station(*image, ops, config, ids, ui) {
        lines.InitLines();
        image->EraseFill();
        if (loadImage) {
            EXPECT_EQ(LoadBuiltInImage(*image, ui), 0);
        }
        ui.lines.clear();
        ui.events.clear();
        ui.statusLines.clear();
    }

    bool chipHoldsImage() const {
        for (int w = 0; w < MemoryImage::ProgSize; ++w)
            if (sim->programWord(w) != image->ProgWord(w)) return false;
        return true;
    }

    std::unique_ptr<SimModule> sim;
    Port port;
    Lines lines;
    Icsp icsp;
    std::unique_ptr<MemoryImage> image;
    RecordingView ui;
    DeviceOps ops;
    ConfigSequences config;
    IdSequences ids;
    Station station;
};

} // namespace telvir::test
