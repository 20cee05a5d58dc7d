// The adapter's wiring is written down twice on purpose: once in the station (icsp/lines.h) and
// once in the simulator (sim/adapter_wiring.h), so the model can catch a wrong bit in the station.
// This pins both copies to the adapter's wiring; a change to one alone fails here.
#include "icsp/lines.h"
#include "port/rest_state.h"
#include "sim/adapter_wiring.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace telvir {
namespace {

struct WiringCase {
    const char* line;
    unsigned wiring;  // the adapter's schematic
    unsigned station;
    unsigned simulator;
};

TEST(AdapterWiring, StationAndSimulatorAgreeWithTheAdapter) {
    const WiringCase cases[] = {
        {"data out (data register bit 0, inverted)", 0x01, Lines::DataBit, adapter_wiring::DataOut},
        {"delay strobe (data register bit 1)", 0x02, Lines::StrobeBit, adapter_wiring::Strobe},
        {"Vpp on MCLR (data register bit 4)", 0x10, Lines::VppBit, adapter_wiring::Vpp},
        {"delay echo (status register bit 6)", 0x40, Lines::EchoBit, adapter_wiring::Echo},
        {"data in (status register bit 4, inverted)", 0x10, Lines::DataInBit, adapter_wiring::DataIn},
    };
    for (const WiringCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(c.station, c.wiring);
        EXPECT_EQ(c.simulator, c.wiring);
    }
}

// The idle data register keeps bits 2 and 3 set and none of the modelled lines; the rest state
// the port falls back to is that idle byte with the clock high.
TEST(AdapterWiring, IdleAndRestBytesDriveNoModelledLine) {
    constexpr unsigned modelled = adapter_wiring::DataOut | adapter_wiring::Strobe | adapter_wiring::Vpp;
    EXPECT_EQ(Lines::IdleData, 0x0C);
    EXPECT_EQ(Lines::IdleData & modelled, 0u);
    EXPECT_EQ(RestDataRegister, Lines::IdleData);
    EXPECT_EQ(RestControlRegister, adapter_wiring::Clock);
    // The idle status must not read as an arrived echo or a low data line.
    EXPECT_EQ(adapter_wiring::StatusIdle & (adapter_wiring::Echo | adapter_wiring::DataIn), 0);
}

} // namespace
} // namespace telvir
