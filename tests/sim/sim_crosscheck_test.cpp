// The simulator against the station's own ICSP code: the same sequences sent by the test driver
// and by the station must decode to the same transactions, and a chip programmed by the station
// must survive the state file into a second run.
#include "sim/sim_module.h"
#include "tests/support/register_driver.h"
#include "tests/support/sim_rig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>

namespace telvir {
namespace {

using test::SimRig;

// Two logs match only if they hold the same number of transactions and each pair agrees on
// command, operand, address, byte read, hold ticks and tick; the size check comes first so the
// loop never indexes past the shorter log.
bool sameLog(const SimModule& a, const SimModule& b) {
    const auto& x = a.transactions();
    const auto& y = b.transactions();
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (x[i].command != y[i].command || x[i].operand != y[i].operand || x[i].address != y[i].address ||
            x[i].byteRead != y[i].byteRead || x[i].holdTicks != y[i].holdTicks || x[i].tick != y[i].tick)
            return false;
    }
    return true;
}

// One step of the cross-check: the same device action written once against the station's Icsp code
// and once against the test driver.
struct Sequence {
    const char* name;
    std::function<void(Icsp&)> station;
    std::function<void(test::RegisterDriver&)> driver;
};

// Neither log is cleared between steps, so each comparison covers every transaction so far; the
// first failing name is the first sequence at which the two senders part.
TEST(SimCrossCheck, DriverAndStationSequencesDecodeAlike) {
    const std::array<std::uint16_t, 4> words = {0x1111, 0x2222, 0x3333, 0x4444};
    const Sequence sequences[] = {
        {"SinglePanelSetup", [](Icsp& i) { i.SinglePanelSetup(); }, [](test::RegisterDriver& d) { d.singlePanelSetup(); }},
        {"ReadWord", [](Icsp& i) { i.ReadWord(); }, [](test::RegisterDriver& d) { d.readWord(); }},
        {"RowErase", [](Icsp& i) { i.RowErase(0x40); }, [](test::RegisterDriver& d) { d.rowEraseHeld(0x40); }},
        {"WriteBlock8", [&](Icsp& i) { i.WriteBlock8(0x44, words); }, [&](test::RegisterDriver& d) { d.writeBlock8(0x44, words); }},
        {"EraseByCode", [](Icsp& i) { i.EraseByCode(0x89); }, [](test::RegisterDriver& d) { d.eraseByCode(0x89); }},
    };
    SimRig station;  // logs its transactions
    SimModule& viaStation = station.sim;
    // A bare module logs nothing unless told to, unlike the rig's.
    SimModule viaDriver;
    viaDriver.setLogging(true);
    test::RegisterDriver driver(viaDriver);
    driver.initLines();
    // Both sides enter programming mode before any sequence, so the first step already runs inside
    // a session.
    station.lines.EnterProgMode(EntryVariant::A);
    driver.enter();
    for (const auto& s : sequences) {
        s.station(station.icsp);
        s.driver(driver);
        EXPECT_TRUE(sameLog(viaStation, viaDriver)) << s.name;
        EXPECT_EQ(viaStation.counters().ticks, viaDriver.counters().ticks) << s.name;
        EXPECT_EQ(viaStation.counters().portWrites, viaDriver.counters().portWrites) << s.name;
    }
    // The first word of the block written at 44h.
    EXPECT_EQ(viaStation.programWord(0x44), 0x1111);
    EXPECT_EQ(viaStation.counters().violations, 0u);
    EXPECT_EQ(viaDriver.counters().violations, 0u);
}

TEST(SimCrossCheck, ProgrammedChipCarriesOverThroughTheStateFile) {
    const auto path = (std::filesystem::temp_directory_path() / "telvir-sim-crosscheck.state").string();
    std::string error;
    {
        SimRig s;
        SimModule& sim = s.sim;
        // Every 97th word gets its own index, low byte first: for w = 97, ProgBuf[194] = 61h and
        // ProgBuf[195] = 00h.
        for (int w = 0; w < MemoryImage::ProgSize; w += 97) {
            s.image->ProgBuf[2 * w] = static_cast<std::uint8_t>(w);
            s.image->ProgBuf[2 * w + 1] = static_cast<std::uint8_t>(w >> 8);
        }
        s.ops.EraseChip();
        ASSERT_TRUE(s.ops.WriteProgMem());
        ASSERT_TRUE(sim.saveState(path, error)) << error;
        EXPECT_EQ(sim.counters().violations, 0u);
    }
    // A fresh rig after the first is gone, so only the state file carries the chip across.
    SimRig s;
    SimModule& sim = s.sim;
    ASSERT_TRUE(sim.loadState(path, error)) << error;
    for (int w = 0; w < MemoryImage::ProgSize; w += 97) {
        s.image->ProgBuf[2 * w] = static_cast<std::uint8_t>(w);
        s.image->ProgBuf[2 * w + 1] = static_cast<std::uint8_t>(w >> 8);
    }
    s.ops.ReadProgMem();
    EXPECT_TRUE(s.ops.CompareProgMem());
    // Clearing here leaves in the log only what the following write does.
    sim.clearLog();
    // Nothing left to write: the second run only reads.
    EXPECT_TRUE(s.ops.WriteProgMem());
    for (const auto& e : sim.events()) EXPECT_NE(e.kind, SimModule::EventKind::ProgramCycle);
    // Removed only when every assertion above passes.
    std::filesystem::remove(path);
}

} // namespace
} // namespace telvir
