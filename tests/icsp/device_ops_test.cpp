/*
 * Runs the station's chip operations against the simulated chip: erase, read, program, verify,
 * blank check and the connection test. Each test checks the chip contents, the exact ticks spent,
 * the port registers each operation leaves behind, and the lines, message boxes and gauge moves
 * reported through the hooks. SetupTicks and WordTicks are the common pieces of the tick sums: the
 * setup that opens a read, and the cost of one word read. TearDown requires no timing violations,
 * the adapter's tick count equal to the lines' count, and redraw not left suspended, so every
 * operation, failing ones included, has to leave these balanced.
 */
#include "icsp/device_ops.h"

#include "icsp/texts.h"
#include "tests/support/sim_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace telvir {
namespace {

using test::SimRig;
using Ev = SimModule::EventKind;
using Lines_ = std::vector<std::string>;

// With the figures measured in icsp_test this is 378 + 14 + 49 + 2 × 63 = 567.
constexpr std::uint64_t SetupTicks = icsp::SetTblPtrTicks + icsp::SendCommandTicks +
                                     icsp::WriteData16Ticks + 2 * icsp::CoreInstrTicks;   // 567
// Two 8-bit table reads per word, 112 ticks in icsp_test.
constexpr std::uint64_t WordTicks = icsp::ReadWordTicks;

// Every test runs the station's own sequences, which must never cut a chip cycle short.
struct DeviceOpsTest : ::testing::Test {
    std::unique_ptr<SimRig> rig = std::make_unique<SimRig>();
    void reset(SimOptions options) { rig = std::make_unique<SimRig>(std::move(options)); }
    void TearDown() override {
        EXPECT_EQ(rig->sim.counters().violations, 0u);
        // The adapter saw exactly the ticks the lines made.
        EXPECT_EQ(rig->sim.counters().ticks, rig->lines.tickCount());
        EXPECT_EQ(rig->hooks.redrawSuspended, 0);
    }
    std::uint64_t ticks() const { return rig->lines.tickCount(); }
};

TEST_F(DeviceOpsTest, EraseChipThenReadAndBlankCheck) {
    // Every 97th word is set, scattering data across the whole array for the erase to clear.
    for (int w = 0; w < MemoryImage::ProgSize; w += 97) rig->sim.setProgramWord(w, 0x1234);
    rig->sim.setIdWord(2, 0);
    const auto t0 = ticks();
    rig->ops.EraseChip();
    // The B entry, one tick and a single erase-by-code sequence: one erase covers the whole chip.
    EXPECT_EQ(ticks() - t0, static_cast<std::uint64_t>(Lines::EntryTicks(EntryVariant::B)) + 1 +
                                icsp::EraseByCodeSeqTicks);
    EXPECT_EQ(rig->events(Ev::CodeErase), 1u);
    // Short exit form: clock low, data line at logic 0, Vpp off.
    EXPECT_EQ(rig->sim.controlRegister(), 0x00);
    // Unlike the read operations, EraseChip ends in the short exit form.
    EXPECT_EQ(rig->sim.dataRegister(), 0x0D);
    // The chip erase also clears the ID words; EraseCode below leaves them alone.
    EXPECT_EQ(rig->sim.idWord(2), 0xFFFF);

    const auto t1 = ticks();
    rig->ops.ReadProgMem();
    // The A entry, four core instructions, one tick, then one word read for each word, with
    // messages processed after each word.
    EXPECT_EQ(ticks() - t1, static_cast<std::uint64_t>(Lines::EntryTicks(EntryVariant::A)) +
                                4 * icsp::CoreInstrTicks + 1 + MemoryImage::ProgSize * WordTicks);
    EXPECT_EQ(rig->sim.controlRegister(), 0x01);
    EXPECT_EQ(rig->sim.dataRegister(), 0x0C);
    EXPECT_EQ(rig->hooks.processMessagesCalls, MemoryImage::ProgSize);

    EXPECT_TRUE(rig->ops.CheckBlank());
    EXPECT_EQ(rig->hooks.lines, (Lines_{texts::BlankCheckStart, texts::BlankCheckOk}));
    // The gauge ends on the last word index, ProgSize - 1, not on the count of words.
    EXPECT_EQ(rig->hooks.gaugeMax, MemoryImage::ProgSize - 1);
    EXPECT_EQ(rig->hooks.gaugePosition, MemoryImage::ProgSize - 1);
}

TEST_F(DeviceOpsTest, EraseCodeClearsBootBlockAndPanelsButNotTheIdWords) {
    // A word in the boot block and in each of the four panels (bytes 200h, 2000h, 4000h, 7FFEh).
    const int words[] = {0x10, 0x100, 0x1000, 0x2000, 0x3FFF};
    for (const int w : words) rig->sim.setProgramWord(w, 0);
    rig->sim.setIdWord(1, 0x1234);
    const auto t0 = ticks();
    rig->ops.EraseCode();
    // Five erase-by-code sequences, one each for the boot block and the four panels, each counted
    // as a CodeErase event.
    EXPECT_EQ(ticks() - t0, static_cast<std::uint64_t>(Lines::EntryTicks(EntryVariant::A)) +
                                5 * icsp::EraseByCodeSeqTicks);
    EXPECT_EQ(rig->events(Ev::CodeErase), 5u);
    for (const int w : words) EXPECT_EQ(rig->sim.programWord(w), 0xFFFF) << std::hex << w;
    EXPECT_EQ(rig->sim.idWord(1), 0x1234);
    EXPECT_EQ(rig->sim.dataRegister(), 0x0D);
    rig->ops.ReadProgMem();
    EXPECT_TRUE(rig->ops.CheckBlank());
}

TEST_F(DeviceOpsTest, ProgramThenVerifyAFullImage) {
    rig->fillPattern();
    EXPECT_TRUE(rig->ops.WriteProgMem());
    EXPECT_EQ(rig->hooks.lines, (Lines_{texts::WriteOk}));
    // 16384 words in 512 rows gives 32 words per row. Every row is erased once and written in
    // eight program cycles of four words each.
    EXPECT_EQ(rig->events(Ev::RowErase), 512u);
    EXPECT_EQ(rig->events(Ev::ProgramCycle), 512u * 8);
    for (int w = 0; w < MemoryImage::ProgSize; w += 511)
        EXPECT_EQ(rig->sim.programWord(w), rig->image->ProgWord(w)) << w;

    rig->hooks.lines.clear();
    rig->ops.ReadProgMem();
    EXPECT_TRUE(rig->ops.CompareProgMem());
    EXPECT_EQ(rig->hooks.lines, (Lines_{texts::CompareOk}));
    // Compares only the first 8000h bytes, which leaves out the spare byte at 8000h.
    EXPECT_EQ(0, std::memcmp(rig->image->ChipBuf.data(), rig->image->ProgBuf.data(), 0x8000));
}

TEST_F(DeviceOpsTest, AChipAlreadyHoldingTheImageIsOnlyRead) {
    rig->fillPattern();
    for (int w = 0; w < MemoryImage::ProgSize; ++w) rig->sim.setProgramWord(w, rig->image->ProgWord(w));
    rig->sim.clearLog();
    const auto t0 = ticks();
    EXPECT_TRUE(rig->ops.WriteProgMem());
    EXPECT_EQ(rig->hooks.lines, (Lines_{texts::WriteOk}));
    // Two table-read commands per word: the write pass reads each word first, and when every word
    // matches it does nothing else.
    EXPECT_EQ(rig->count(icsp::CmdTableReadInc), 2u * MemoryImage::ProgSize);
    EXPECT_EQ(rig->events(Ev::RowErase), 0u);
    EXPECT_EQ(rig->events(Ev::ProgramCycle), 0u);
    EXPECT_EQ(rig->count(icsp::CmdTableWriteInc2) + rig->count(icsp::CmdTableWriteStart), 0u);
    // No erase or block-write cost at all: the A entry, the setup, one pointer load and a read of
    // every word.
    EXPECT_EQ(ticks() - t0, static_cast<std::uint64_t>(Lines::EntryTicks(EntryVariant::A)) + SetupTicks +
                                icsp::SetTblPtrTicks + MemoryImage::ProgSize * WordTicks);
    // Messages may run after every word, so a long read-through does not freeze the window.
    EXPECT_EQ(rig->hooks.processMessagesCalls, MemoryImage::ProgSize);
    EXPECT_EQ(rig->hooks.gaugeMax, MemoryImage::ProgSize - 1);
    EXPECT_EQ(rig->hooks.gaugePosition, MemoryImage::ProgSize - 1);
}

TEST_F(DeviceOpsTest, OneDifferingWordRewritesOnlyItsRow) {
    // Word 80h is byte 100h, the first byte of the only row that should be erased.
    rig->setImageWord(0x80, 0x1234);
    const auto t0 = ticks();
    EXPECT_TRUE(rig->ops.WriteProgMem());
    EXPECT_EQ(rig->hooks.lines, (Lines_{texts::WriteOk}));
    std::vector<std::uint32_t> erased, programmed;
    for (const auto& e : rig->sim.events()) {
        if (e.kind == Ev::RowErase) erased.push_back(e.address);
        if (e.kind == Ev::ProgramCycle) programmed.push_back(e.address);
    }
    EXPECT_EQ(erased, (std::vector<std::uint32_t>{0x100}));
    ASSERT_EQ(programmed.size(), 8u);
    // Eight cycles 8 bytes apart starting at 100h: four words per cycle across the 32-word row.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(programmed[i], 0x100 + 8 * i);
    EXPECT_EQ(rig->sim.programWord(0x80), 0x1234);
    // Words 0..7Fh once, then 80h again from the row start after the rewrite.
    EXPECT_EQ(rig->count(icsp::CmdTableReadInc), 2u * (MemoryImage::ProgSize + 1));
    EXPECT_EQ(ticks() - t0, static_cast<std::uint64_t>(Lines::EntryTicks(EntryVariant::A)) + SetupTicks +
                                icsp::SetTblPtrTicks + (MemoryImage::ProgSize + 1) * WordTicks + 8421);
    // The first read after the rewrite starts at the row's byte address again.
    bool reread = false;
    for (const auto& t : rig->sim.transactions())
        if (t.isRead && t.address == 0x100) reread = true;
    EXPECT_TRUE(reread);
    // Once per word that matched, and after the row erase and after the rewrite.
    EXPECT_EQ(rig->hooks.processMessagesCalls, MemoryImage::ProgSize + 2);
}

struct StuckCase {
    std::uint32_t address;     // stuck byte
    std::uint16_t imageWord;
    // Number of row erases expected before the write gives up.
    std::size_t rewrites;
    // The report line naming the failing word; its address is that word's byte address, so a stuck
    // byte 105h reports 104h.
    const char* line;
};

TEST_F(DeviceOpsTest, WordsThatDoNotTakeAbortTheWrite) {
    const StuckCase cases[] = {
        // Row-start word: one rewrite, then the rewritten flag catches it.
        {0x100, 0x1234, 1, "Адр.:100  Эт=1234  Чип=12FF"},
        // A word inside the row: the row is rewritten up to the bound, then the same three lines.
        {0x105, 0x1234, DeviceOps::MaxRowRewrites, "Адр.:104  Эт=1234  Чип=FF34"},
        // Far up in memory: the address is printed in full.
        {0x7FC0, 0x0000, 1, "Адр.:7FC0  Эт=   0  Чип=  FF"},
    };
    for (const StuckCase& c : cases) {
        SimOptions o;
        // A stuck byte reads FFh, so the chip shows 12FFh for image 1234h when the low byte is
        // stuck and FF34h when the high byte is stuck.
        o.stuckBits.push_back({c.address, 0xFF});
        reset(o);
        // The image word covering the stuck byte is made to differ from the blank chip, so that
        // row has to be written and can never verify.
        rig->setImageWord(static_cast<int>(c.address / 2), c.imageWord);
        EXPECT_FALSE(rig->ops.WriteProgMem()) << c.line;
        EXPECT_EQ(rig->hooks.lines, (Lines_{texts::WriteImpossible, c.line, texts::WriteAborted}));
        EXPECT_EQ(rig->events(Ev::RowErase), c.rewrites) << c.line;
        // Full exit form.
        EXPECT_EQ(rig->sim.controlRegister(), 0x01);
        EXPECT_EQ(rig->sim.dataRegister(), 0x0C);
        EXPECT_FALSE(rig->sim.lines().programming);
        EXPECT_EQ(rig->sim.counters().violations, 0u);
    }
}

TEST_F(DeviceOpsTest, CodeProtectedChipReadsZeroUntilErased) {
    SimOptions o;
    // A protected chip reads every word as 0, so all 16384 words count as blank-check errors.
    o.codeProtected = true;
    reset(o);
    rig->ops.ReadProgMem();
    EXPECT_FALSE(rig->ops.CheckBlank());
    EXPECT_EQ(rig->hooks.lines.back(), "Кол. ошибок. = 16384 ");
    rig->hooks.lines.clear();
    // Only the chip erase lifts the protection; the next read then finds the chip blank.
    rig->ops.EraseChip();
    rig->ops.ReadProgMem();
    EXPECT_TRUE(rig->ops.CheckBlank());
}

TEST_F(DeviceOpsTest, IdWordsAndConnectionTest) {
    struct Case { std::optional<std::uint16_t> id0; bool ok; };
    // Without id0, word 0 keeps its erased FFFFh and the test passes; 0000h and FFFEh both fail
    // and raise the WrongConnection box.
    for (const Case c : {Case{std::nullopt, true}, Case{0x0000, false}, Case{0xFFFE, false}}) {
        SimOptions o;
        o.id0 = c.id0;
        reset(o);
        rig->sim.setIdWord(3, 0xBEEF);
        const auto t0 = ticks();
        EXPECT_EQ(rig->ops.TestConnection(), c.ok);
        // The C entry, the setup, one pointer load and a read of the four ID words.
        EXPECT_EQ(ticks() - t0, static_cast<std::uint64_t>(Lines::EntryTicks(EntryVariant::C)) + SetupTicks +
                                    icsp::SetTblPtrTicks + 4 * WordTicks);
        EXPECT_EQ(rig->image->IdWords[0], c.id0.value_or(0xFFFF));
        EXPECT_EQ(rig->image->IdWords[3], 0xBEEF);
        // Full exit form.
        EXPECT_EQ(rig->sim.controlRegister(), 0x01);
        EXPECT_EQ(rig->sim.dataRegister(), 0x0C);
        if (c.ok) {
            EXPECT_TRUE(rig->hooks.messageBoxes.empty());
        } else {
            ASSERT_EQ(rig->hooks.messageBoxes.size(), 1u);
            EXPECT_EQ(rig->hooks.messageBoxes[0].text, texts::WrongConnection);
        }
        EXPECT_EQ(rig->hooks.processMessagesCalls, 1);
    }
}

TEST_F(DeviceOpsTest, NoAdapterOrNoChipStillEndsTheOperation) {
    {
        SimOptions o;
        o.noAdapter = true;
        reset(o);
        const auto reads0 = rig->sim.counters().portReads;
        EXPECT_FALSE(rig->ops.TestConnection());
        const std::uint64_t t = ticks();
        // The floating echo input ends every tick at its first read; the data input reads logic 0.
        EXPECT_EQ(rig->sim.counters().portReads - reads0, t + 4 * 16);
        EXPECT_EQ(rig->image->IdWords[0], 0x0000);
        EXPECT_EQ(rig->hooks.messageBoxes.size(), 1u);
    }
    for (const auto stuck : {SimOptions::DataStuck::High, SimOptions::DataStuck::Low}) {
        SimOptions o;
        o.noChip = stuck;
        reset(o);
        rig->ops.ReadIdWords();
        // A data line stuck high reads every bit as 1 and one stuck low reads every bit as 0, in
        // every ID word.
        const std::uint16_t expected = stuck == SimOptions::DataStuck::High ? 0xFFFF : 0x0000;
        for (const auto w : rig->image->IdWords) EXPECT_EQ(w, expected);
        // With an adapter the echo comes after its 10 us: on the tenth read of a 1 us port.
        EXPECT_EQ(rig->sim.counters().portReads, 10 * ticks() + 4 * 16);
        // Programming fails on the first row it rewrites.
        rig->setImageWord(0, 0x1234);
        EXPECT_FALSE(rig->ops.WriteProgMem());
        EXPECT_EQ(rig->hooks.lines.front(), texts::WriteImpossible);
    }
}

TEST_F(DeviceOpsTest, BlankCheckAndCompareReportWithTheirFormats) {
    MemoryImage& im = *rig->image;
    im.ChipBuf.fill(0xFF);
    // The same two words are reported in two ways: the blank check prints word indices 10h and
    // 80h, while the compare prints byte addresses 20h and 100h.
    im.ChipBuf[0x100] = 0x34;
    im.ChipBuf[0x101] = 0x12;
    im.ChipBuf[0x20] = 0x12;
    im.ChipBuf[0x21] = 0x00;
    EXPECT_FALSE(rig->ops.CheckBlank());
    EXPECT_EQ(rig->hooks.lines, (Lines_{texts::BlankCheckStart, " 10:    12 <> FFFF", " 80:  1234 <> FFFF",
                                   "Кол. ошибок. = 2 "}));
    EXPECT_EQ(rig->hooks.processMessagesCalls, MemoryImage::ProgSize);

    rig->hooks.lines.clear();
    rig->hooks.processMessagesCalls = 0;
    // Both walk the gauge from 0 over every word index, each on a range set afresh.
    rig->hooks.gaugeMax = 0;
    rig->hooks.recordGaugeHistory = true;
    EXPECT_FALSE(rig->ops.CompareProgMem());
    EXPECT_EQ(rig->hooks.lines, (Lines_{" 20: Эт.FFFF Рез.  12", "100: Эт.FFFF Рез.1234", "Кол. ошибок. = 2 "}));
    EXPECT_EQ(rig->hooks.processMessagesCalls, MemoryImage::ProgSize);
    EXPECT_EQ(rig->hooks.gaugeMax, MemoryImage::ProgSize - 1);
    std::vector<int> walk(MemoryImage::ProgSize);
    for (int w = 0; w < MemoryImage::ProgSize; ++w) walk[w] = w;
    // The leading 0 is the gauge reset before the walk over every word index.
    walk.insert(walk.begin(), 0);   // the reset
    EXPECT_EQ(rig->hooks.gaugePositions, walk);
    rig->hooks.gaugeMax = 0;
    rig->hooks.gaugePositions.clear();
    EXPECT_FALSE(rig->ops.CheckBlank());
    EXPECT_EQ(rig->hooks.gaugeMax, MemoryImage::ProgSize - 1);
    EXPECT_EQ(rig->hooks.gaugePositions, walk);
    rig->hooks.recordGaugeHistory = false;

    // The spare byte 8000h is not part of any word.
    rig->hooks.lines.clear();
    // Byte 8000h differs between chip and image and is not FFh, yet both checks pass, since
    // neither one covers it.
    im.ChipBuf.fill(0xFF);
    im.ChipBuf[0x8000] = 0;
    im.ProgBuf[0x8000] = 0x55;
    EXPECT_TRUE(rig->ops.CompareProgMem());
    EXPECT_TRUE(rig->ops.CheckBlank());
    EXPECT_EQ(rig->hooks.lines, (Lines_{texts::CompareOk, texts::BlankCheckStart, texts::BlankCheckOk}));
}

TEST_F(DeviceOpsTest, ReadProgMemLeavesTheSpareByteAndMovesTheGauge) {
    rig->sim.setProgramWord(0, 0x3412);
    rig->image->ChipBuf[0x8000] = 0x5A;
    rig->hooks.recordGaugeHistory = true;
    rig->ops.ReadProgMem();
    EXPECT_EQ(rig->image->ChipWord(0), 0x3412);
    EXPECT_EQ(rig->image->ChipBuf[0x8000], 0x5A);
    // ProgSize + 1 positions: the reset to 0, then one position per word.
    ASSERT_EQ(rig->hooks.gaugePositions.size(), MemoryImage::ProgSize + 1u);
    EXPECT_EQ(rig->hooks.gaugePositions.front(), 0);
    EXPECT_EQ(rig->hooks.gaugePositions.back(), MemoryImage::ProgSize - 1);
}

TEST_F(DeviceOpsTest, ReadWordReturnsLittleEndianAndAdvancesThePointer) {
    rig->sim.setProgramByte(0, 0x12);
    rig->sim.setProgramByte(1, 0x34);
    rig->lines.EnterProgMode(EntryVariant::A);
    rig->icsp.SetTblPtr(0);
    // Byte 0 is the low half, so bytes 12h and 34h give 3412h, and the table pointer advances by
    // two bytes.
    EXPECT_EQ(rig->icsp.ReadWord(), 0x3412);
    EXPECT_EQ(rig->sim.tablePointer(), 2u);
    // Closing with the full exit form ends the session the test opened by hand, as the operations
    // do themselves.
    rig->lines.ExitProgMode(ExitForm::Full);
}

} // namespace
} // namespace telvir
