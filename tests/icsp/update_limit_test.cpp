// The adapter's limit for a command, and the fast profile's sequences measured against it on the
// simulated module: a table read at exactly the limit's port accesses, the write onto an erased
// chip that writes only the image's non-blank blocks, and the holds cut to the chip's own times.
#include "icsp/tick_check.h"
#include "icsp/update_limit.h"
#include "tests/support/sim_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace telvir {
namespace {

using test::SimRig;

TEST(UpdateLimit, FiguresAHandCountGives) {
    MemoryImage oneWord;
    oneWord.EraseFill();
    oneWord.ProgBuf[0x100] = 0x12;  // word 80h: one block
    struct Case {
        const char* name;
        UpdatePlan plan;
        double accessUs;
        std::uint64_t accesses;
        double seconds;
    };
    const Case cases[] = {
        // 32768 bytes x (20 clocks x 2 + 8 status reads + 2 data-line changes)
        {"full read", FullReadPlan(), 1.0, 1'638'400, 1.6384},
        {"full read, 2 us port", FullReadPlan(), 2.0, 1'638'400, 3.2768},
        // one block (4 words) + configuration twice (28) + ID (3) = 35 words x 40 accesses;
        // 1 + 28 + 1 program cycles of 1 ms and one erase by code of 5 ms
        {"auto, one word", AutoRunPlan(oneWord), 1.0, 1'638'400 + 35 * 40, 1.6384 + 0.0014 + 0.030 + 0.005},
        // two rewritten rows: 64 words, 16 program cycles, 2 row erases of 5 ms
        {"program, two rows", ProgramPlan(2), 1.0, 1'638'400 + 64 * 40, 1.6384 + 0.00256 + 0.016 + 0.010},
        {"nothing", UpdatePlan{}, 1.0, 0, 0.0},
        {"EEPROM bytes", UpdatePlan{0, 0, 0, 0, 0, 3}, 1.0, 0, 0.012},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateLimit l = LimitFor(c.plan, c.accessUs);
        EXPECT_EQ(l.portAccesses, c.accesses);
        EXPECT_NEAR(l.seconds, c.seconds, 1e-9);
        EXPECT_NEAR(l.accessSeconds + l.holdSeconds, l.seconds, 1e-12);
    }
}

TEST(UpdateLimit, NonBlankBlocksCountsEachEightByteBlockOnce) {
    struct Case {
        std::vector<int> words;  // word indexes set to 0000h
        std::uint64_t blocks;
    };
    const Case cases[] = {
        {{}, 0}, {{0}, 1}, {{0, 3}, 1}, {{3, 4}, 2}, {{MemoryImage::ProgSize - 1}, 1}, {{0, 100, 101, 16383}, 3},
    };
    for (const Case& c : cases) {
        MemoryImage image;
        image.EraseFill();
        for (const int w : c.words) image.ProgBuf[2 * w] = image.ProgBuf[2 * w + 1] = 0;
        EXPECT_EQ(NonBlankBlocks(image), c.blocks) << ::testing::PrintToString(c.words);
    }
}

TEST(FastHolds, EachHoldIsTheChipsTimeWithItsMarginAtTheMeasuredTick) {
    struct Case {
        double tickUs;
        HoldTicks holds;
    };
    // 1 ms x 1.1, 5 ms x 1.1, and the longest erase by code, 10 ms x 1.1, rounded up to ticks
    const Case cases[] = {{10.0, {110, 550, 1100}}, {12.0, {92, 459, 917}}, {2.0, {550, 2750, 5500}},
                          {40.0, {28, 138, 275}}};
    for (const Case& c : cases) {
        const HoldTicks h = FastHoldsForTick(c.tickUs);
        EXPECT_EQ(h.program, c.holds.program) << c.tickUs;
        EXPECT_EQ(h.rowErase, c.holds.rowErase) << c.tickUs;
        EXPECT_EQ(h.eraseByCode, c.holds.eraseByCode) << c.tickUs;
    }
    EXPECT_EQ(FastHoldsForTick(0.0), HoldTicks{});
}

struct FastSequences : ::testing::Test {
    SimRig rig;
    void TearDown() override { EXPECT_EQ(rig.sim.counters().violations, 0u); }
    std::uint64_t accesses() const { return rig.sim.counters().portReads + rig.sim.counters().portWrites; }
    void goFast() {
        rig.lines.setFastPhases(true);
        // The default simulated adapter's tick: 1 us per access, the echo after 10 us.
        rig.icsp.setHolds(FastHoldsForTick(12.0));
    }
};

TEST_F(FastSequences, TheLeanTableReadTakesTheLimitsAccessesAndReadsWhatTheStationReads) {
    rig.fillPattern();
    for (int w = 0; w < MemoryImage::ProgSize; ++w) rig.sim.setProgramWord(w, rig.image->ProgWord(w));
    goFast();
    rig.lines.EnterProgMode(EntryVariant::A);
    rig.icsp.ClearTblPtr();
    rig.lines.SetData(0);
    for (int b = 0; b < 512; ++b) {
        const std::uint64_t before = accesses();
        const std::uint8_t got = rig.icsp.TableReadIncLean();
        ASSERT_EQ(accesses() - before, limit::ReadByteAccesses) << b;
        ASSERT_EQ(got, rig.image->ProgBuf[static_cast<std::size_t>(b)]) << b;
    }
    rig.lines.SetData(1);
    rig.lines.ExitProgMode(ExitForm::Full);

    // The whole read at port speed gives the chip's contents, as the station's read does.
    rig.ops.ReadProgMem();
    EXPECT_TRUE(rig.ops.CompareProgMem());
}

TEST_F(FastSequences, TheWriteOntoAnErasedChipWritesOnlyNonBlankBlocksAndTheReadFindsThem) {
    for (int w : {0, 1, 7, 0x80, 0x1FFF, MemoryImage::ProgSize - 1}) rig.setImageWord(w, static_cast<std::uint16_t>(w));
    rig.setImageWord(0, 0x0000);
    goFast();
    rig.ops.EraseChip();
    const auto cyclesBefore = rig.sim.counters().programCycles;
    EXPECT_EQ(rig.ops.WriteErasedProgMem(), 5);
    EXPECT_EQ(rig.sim.counters().programCycles - cyclesBefore, NonBlankBlocks(*rig.image));
    EXPECT_EQ(rig.sim.counters().rowErases, 0u);
    EXPECT_NE(rig.hooks.lines.back().find(" 5;"), std::string::npos) << rig.hooks.lines.back();
    rig.ops.ReadProgMem();
    EXPECT_TRUE(rig.ops.CompareProgMem());
}

TEST_F(FastSequences, WithoutTheEraseTheWriteLeavesOldBitsForTheCompareToFind) {
    // Programming only clears bits: whatever the erase did not set stays cleared.
    rig.sim.setProgramWord(0x40, 0x0000);
    rig.setImageWord(0x40, 0x1234);
    rig.setImageWord(0x41, 0x5678);
    goFast();
    rig.ops.WriteErasedProgMem();
    rig.ops.ReadProgMem();
    EXPECT_FALSE(rig.ops.CompareProgMem());
    EXPECT_EQ(rig.image->ChipWord(0x40), 0x0000);
    EXPECT_EQ(rig.image->ChipWord(0x41), 0x5678);
}

} // namespace
} // namespace telvir
