// The chip's open points as switches: each reading changes what the chip does in the one way it
// names, the sequences that hold under both readings hold, and the ones that do not are caught.
#include "sim/sim_module.h"
#include "tests/support/register_driver.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace telvir {
namespace {

using test::RegisterDriver;

SimOptions withReadings(SiliconReadings r, std::uint64_t seed = 1) {
    SimOptions o;
    o.silicon = r;
    o.seed = seed;
    return o;
}

// The witnesses' panel set-up: EEPGD and CFGS set before the 3C0006h write, CFGS cleared after.
void witnessPanelSetup(RegisterDriver& d) {
    d.coreInstr(0x8EA6);
    d.coreInstr(0x8CA6);
    d.setTblPtr(0x3C0006);
    d.sendCommand(12);
    d.writeData16(0);
    d.coreInstr(0x9CA6);
}

TEST(SiliconReadings, RowEraseWithTheClockHeldHighErasesUnderBothReadingsAndTheLowWaitOnlyWhenSelfTimed) {
    struct Case {
        const char* name;
        std::uint8_t rowErase;
        bool held;       // the 4th clock held high through the wait
        bool erased;     // the whole row reads FFh afterwards
    };
    for (const Case c : {Case{"self-timed, held", 0, true, true}, Case{"self-timed, low wait", 0, false, true},
                         Case{"clock-high, held", 1, true, true}, Case{"clock-high, low wait", 1, false, false}}) {
        SCOPED_TRACE(c.name);
        SimModule sim(withReadings({.rowErase = c.rowErase}));
        for (std::uint32_t w = 32; w < 64; ++w) sim.setProgramWord(w, 0x0000);
        RegisterDriver d(sim);
        d.initLines();
        d.enter();
        d.singlePanelSetup();
        if (c.held) d.rowEraseHeld(32);
        else d.rowErase(32);
        d.exitFull();
        bool all = true;
        for (std::uint32_t w = 32; w < 64; ++w) all = all && sim.programWord(w) == 0xFFFF;
        EXPECT_EQ(all, c.erased);
        EXPECT_EQ(sim.counters().violations, c.erased ? 0u : 1u);
        EXPECT_EQ(sim.programWord(31), 0xFFFF);  // the row before is untouched
        EXPECT_EQ(sim.programWord(64), 0xFFFF);
    }
}

// Writes 1234h at word 80h (byte 100h) after the given panel set-up, in a fresh session.
void writeOneBlock(SimModule& sim, const std::function<void(RegisterDriver&)>& setup) {
    RegisterDriver d(sim);
    d.initLines();
    d.enter();
    setup(d);
    d.writeBlock8(0x80, {0x1234, 0x1234, 0x1234, 0x1234});
    d.exitFull();
}

TEST(SiliconReadings, UnknownEecon1LeavesTheStationsPanelSetUpInMultiPanelModeForSomeSeedsAndTheWitnessesNever) {
    int multiPanel = 0;
    for (std::uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        SimModule station(withReadings({.eecon1 = 1}, seed));
        writeOneBlock(station, [](RegisterDriver& d) { d.singlePanelSetup(); });
        EXPECT_EQ(station.programWord(0x80), 0x1234);
        // In multi-panel mode the one write lands at the same offset of all four panels.
        const bool everyPanel = station.programWord(0x1080) == 0x1234 && station.programWord(0x2080) == 0x1234 &&
                                station.programWord(0x3080) == 0x1234;
        EXPECT_TRUE(everyPanel || station.programWord(0x1080) == 0xFFFF);
        multiPanel += everyPanel;

        SimModule witness(withReadings({.eecon1 = 1}, seed));
        writeOneBlock(witness, witnessPanelSetup);
        EXPECT_EQ(witness.programWord(0x80), 0x1234);
        EXPECT_EQ(witness.programWord(0x1080), 0xFFFF);
        EXPECT_EQ(witness.counters().violations, 0u);
    }
    EXPECT_GT(multiPanel, 0);
    EXPECT_LT(multiPanel, 12);

    // Under the zero reading the station's order selects single-panel mode every time.
    SimModule zero(withReadings({}));
    writeOneBlock(zero, [](RegisterDriver& d) { d.singlePanelSetup(); });
    EXPECT_EQ(zero.programWord(0x1080), 0xFFFF);
    EXPECT_EQ(zero.counters().violations, 0u);
}

TEST(SiliconReadings, StaleBufferSpoilsIdWordZeroOfAThreeWordIdWriteButNotOfTheWholeBlock) {
    struct Case {
        const char* name;
        std::uint8_t buffer;
        bool wholeBlock;  // 200000h-200007h loaded, or the three words from 200002h
        bool word0Erased;
    };
    for (const Case c : {Case{"erased, three words", 0, false, true}, Case{"stale, three words", 1, false, false},
                         Case{"stale, whole block", 1, true, true}}) {
        SCOPED_TRACE(c.name);
        SimModule sim(withReadings({.buffer = c.buffer}, 7));
        RegisterDriver d(sim);
        d.initLines();
        d.enter();
        d.singlePanelSetup();
        d.setTblPtr(c.wholeBlock ? 0x200000 : 0x200002);
        const std::uint16_t words[4] = {0xFFFF, 0x1111, 0x2222, 0x3333};
        for (int i = c.wholeBlock ? 0 : 1; i < 4; ++i) {
            d.sendCommand(i < 3 ? 13 : 15);
            d.writeData16(words[i]);
        }
        d.programPulse();
        d.exitFull();
        EXPECT_EQ(sim.idWord(0) == 0xFFFF, c.word0Erased) << std::hex << sim.idWord(0);
        EXPECT_EQ(sim.idWord(3), 0x3333);
    }
}

TEST(SiliconReadings, GotoOutOfProgramMemoryLetsTheWritesAfterCodeProtectionThrough) {
    for (const bool jumpFirst : {false, true}) {
        SCOPED_TRACE(jumpFirst);
        SimModule sim(withReadings({.configGoto = 1}));
        RegisterDriver d(sim);
        d.initLines();
        d.enter();
        d.configSetup();
        if (jumpFirst) {
            d.coreInstr(0xEF00);  // GOTO 100000h
            d.coreInstr(0xF800);
        }
        d.writeConfigByte(8, 0x00);
        d.writeConfigByte(9, 0x00);  // CPB: the boot block, where the counter is after entry
        d.writeConfigByte(11, 0x00);
        d.exitFull();
        EXPECT_EQ(sim.configByte(8), 0x00);
        EXPECT_EQ(sim.configByte(11) == 0x00, jumpFirst);
        EXPECT_EQ(sim.counters().violations, jumpFirst ? 0u : 1u);  // the refused 30000Bh write
    }
}

TEST(SiliconReadings, BulkEraseKeepsOrResetsTheNonProtectionConfiguration) {
    for (const std::uint8_t keep : {std::uint8_t{0}, std::uint8_t{1}}) {
        SCOPED_TRACE(int(keep));
        SimModule sim(withReadings({.bulkEraseConfig = keep}));
        sim.setConfigByte(1, 0x22);
        sim.setConfigByte(6, 0x81);
        sim.setConfigByte(8, 0x00);
        sim.setConfigByte(11, 0x00);
        RegisterDriver d(sim);
        d.initLines();
        d.enter();
        d.eraseByCode(0x80);
        d.exitFull();
        EXPECT_EQ(sim.configByte(1), keep ? 0x22 : 0x27);
        EXPECT_EQ(sim.configByte(6), keep ? 0x81 : 0x85);
        EXPECT_EQ(sim.configByte(8), 0x0F);  // protection is lifted under both
        EXPECT_EQ(sim.configByte(11), 0xE0);
    }
}

TEST(SiliconReadings, TextsParseOneKeyEachAndStrictSetsEverySecondReading) {
    SimOptions o;
    std::string error;
    ASSERT_TRUE(ParseSimSilicon("row-erase=clock-high", o, error)) << error;
    EXPECT_EQ(DescribeSilicon(o.silicon),
              "row-erase=clock-high eecon1=zero buffer=erased config-goto=not-needed bulk-erase-config=reset");
    ASSERT_TRUE(ParseSimSilicon("strict", o, error));
    EXPECT_EQ(DescribeSilicon(o.silicon),
              "row-erase=clock-high eecon1=unknown buffer=stale config-goto=needed bulk-erase-config=keep");
    ASSERT_TRUE(ParseSimSilicon("buffer=erased", o, error));
    EXPECT_EQ(o.silicon.buffer, 0);
    for (const char* bad : {"", "row-erase", "row-erase=", "row-erase=held", "eecon=zero", "strict=1", "BUFFER=stale"}) {
        SimOptions before;
        EXPECT_FALSE(ParseSimSilicon(bad, before, error)) << bad;
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(before.silicon, SiliconReadings{}) << bad;
    }
    EXPECT_NE(error.find("row-erase=self-timed|clock-high"), std::string::npos) << error;
}

} // namespace
} // namespace telvir
