// The simulated adapter and chip, driven through register bytes only.
#include "sim/sim_module.h"
#include "tests/support/register_driver.h"
#include "tests/support/sim_options.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace telvir {
namespace {

using test::RegisterDriver;

class SimChip : public ::testing::Test {
protected:
    explicit SimChip(SimOptions options = {}) : sim(std::move(options)), d(sim) { d.initLines(); }
    void enter() { d.enter(); }

    SimModule sim;
    RegisterDriver d;
};

// ---- adapter ------------------------------------------------------------------------------

TEST(SimAdapter, IdleStatusAndRegisterDecoding) {
    SimModule sim;
    RegisterDriver d(sim);
    d.initLines();
    EXPECT_EQ(sim.dataRegister(), 0x0C);
    EXPECT_EQ(sim.controlRegister(), 0x01);
    // Data line released and pulled high; strobe down, so no echo.
    EXPECT_EQ(d.status(), 0x2F);
    d.dataLevel(0);
    EXPECT_EQ(d.status(), 0x3F);  // bit 4 set: GetData = NOT bit 4 = 0
    const auto l = sim.lines();
    EXPECT_FALSE(l.dataLine);
    EXPECT_FALSE(l.dataOut);
    EXPECT_TRUE(l.clock);
    EXPECT_FALSE(l.vpp);
    EXPECT_FALSE(l.programming);
    // The write to 2F8h and accesses to other addresses count but change nothing.
    EXPECT_EQ(sim.in(0x2F8), 0xFF);
    EXPECT_EQ(sim.counters().portWrites, 8u);
}

TEST(SimAdapter, BaseAddressSelectsTheRegisters) {
    SimModule sim;
    RegisterDriver d(sim, 0x278);
    d.initLines();
    EXPECT_EQ(sim.dataRegister(), 0x0C);
    sim.out(0x378, 0x1F);  // the old base: ignored
    EXPECT_EQ(sim.dataRegister(), 0x0C);
    EXPECT_EQ(sim.in(0x279) & 0x10, 0);
}

struct EchoCase {
    const char* name;
    SimOptions options;
    std::uint64_t readsPerTick;
};

// With --sim-realtime the module takes at least its modelled time on the wall clock, counted from
// when the work begins: time it sat idle before is no credit that lets the next ticks run faster.
// (Only a lower bound is asserted; it holds on any machine, however loaded.)
TEST(SimRealtime, IdleTimeIsNoHeadStart) {
    SimOptions o;
    o.realtime = true;
    SimModule sim(o);
    RegisterDriver d(sim);
    d.initLines();
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the operator reads the screen
    const auto begin = std::chrono::steady_clock::now();
    const std::uint64_t modelledBegin = sim.modelledNs();
    while (sim.modelledNs() - modelledBegin < 100'000'000) d.tick();  // 100 ms of adapter time
    const auto wall = std::chrono::steady_clock::now() - begin;
    // Pacing is checked every 256 accesses (about 0.26 ms of modelled time): that much may remain.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(wall).count(), 100'000 - 1'000);
}

class SimEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P(SimEcho, StatusReadsPerTick) {
    SimModule sim(GetParam().options);
    RegisterDriver d(sim);
    d.initLines();
    const auto before = sim.counters();
    d.tick();
    EXPECT_EQ(d.statusReadsOfLastTick, GetParam().readsPerTick);
    EXPECT_EQ(sim.counters().ticks - before.ticks, 1u);
    EXPECT_EQ(sim.counters().portReads - before.portReads, GetParam().readsPerTick);
    EXPECT_EQ(sim.counters().portWrites - before.portWrites, 2u);
    // The echo falls with the strobe, unless the input is stuck at "arrived".
    const bool stuck = GetParam().options.noAdapter || GetParam().options.echo == SimOptions::Echo::Stuck;
    EXPECT_EQ(d.status() & 0x40, stuck ? 0x40 : 0);
    // Modelled time: every access costs its time, so the tick lasts its accesses.
    EXPECT_EQ(sim.modelledNs(), (sim.counters().portReads + sim.counters().portWrites) *
                                    std::max<std::uint32_t>(GetParam().options.portAccessNs, 1));
}

SimOptions slow(int n) {
    SimOptions o;
    o.echoReads = n;
    return o;
}
using test::NoAdapter;
using test::WithEcho;
SimOptions timing(std::uint32_t accessNs, std::uint32_t delayNs) {
    SimOptions o;
    o.portAccessNs = accessNs;
    o.echoDelayNs = delayNs;
    return o;
}

INSTANTIATE_TEST_SUITE_P(Cases, SimEcho,
                         ::testing::Values(EchoCase{"default", {}, 10}, EchoCase{"slowWithinDelay", slow(7), 10},
                                           EchoCase{"slow15", slow(15), 15},
                                           EchoCase{"slowBeyondLimit", slow(5000), 1201},
                                           EchoCase{"delay20us", timing(1000, 20000), 20},
                                           EchoCase{"halfMicrosecondPort", timing(500, 10000), 20},
                                           EchoCase{"immediate", timing(1000, 0), 1},
                                           EchoCase{"stuck", WithEcho(SimOptions::Echo::Stuck), 1},
                                           EchoCase{"none", WithEcho(SimOptions::Echo::None), 1201},
                                           EchoCase{"noAdapter", NoAdapter(), 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- programming mode ---------------------------------------------------------------------

TEST_F(SimChip, EntryNeedsClockAndDataLowAndVppFallLeaves) {
    sim.setLogging(true);
    // Clock high after InitLines: Vpp rising now is refused.
    d.setVpp(1);
    EXPECT_FALSE(sim.lines().programming);
    d.setVpp(0);
    // Clock low but data released (high): refused.
    d.setClock(0);
    d.dataLevel(1);
    d.setVpp(1);
    EXPECT_FALSE(sim.lines().programming);
    d.setVpp(0);
    enter();
    EXPECT_TRUE(sim.lines().programming);
    d.exitFull();
    EXPECT_FALSE(sim.lines().programming);
    EXPECT_EQ(sim.dataRegister(), 0x0C);
    EXPECT_EQ(sim.controlRegister(), 0x01);
    const auto& ev = sim.events();
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](auto& e) { return e.kind == SimModule::EventKind::EntryRefused; }), 2);
    EXPECT_EQ(sim.counters().violations, 0u);
}

TEST_F(SimChip, EntryResetsPointerAndTheBlipEntersTwice) {
    sim.setLogging(true);
    enter();
    d.setTblPtr(0x001234);
    EXPECT_EQ(sim.tablePointer(), 0x001234u);
    d.exitShort();
    EXPECT_EQ(sim.dataRegister(), 0x0D);
    EXPECT_EQ(sim.controlRegister(), 0x00);
    enter();
    EXPECT_EQ(sim.tablePointer(), 0u);
    const auto& ev = sim.events();
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](auto& e) { return e.kind == SimModule::EventKind::EnterProgramming; }), 4);
}

TEST_F(SimChip, CommandsAreIgnoredOutsideProgrammingMode) {
    sim.setProgramWord(0, 0x3412);
    d.setTblPtr(0x000100);
    EXPECT_EQ(sim.tablePointer(), 0u);
    // Nobody drives the released line: the pull-up reads as logic 1.
    EXPECT_EQ(d.readByte(), 0xFF);
}

// ---- table pointer, reads -----------------------------------------------------------------

TEST_F(SimChip, SetTblPtrLoadsThePointerLowByteFirst) {
    sim.setLogging(true);
    enter();
    d.setTblPtr(0x3C0006);
    EXPECT_EQ(sim.tablePointer(), 0x3C0006u);
    std::vector<std::uint16_t> operands;
    for (const auto& t : sim.transactions()) {
        EXPECT_EQ(t.command, 0);
        operands.push_back(t.operand);
    }
    EXPECT_EQ(operands, (std::vector<std::uint16_t>{0x0E06, 0x6EF6, 0x0E00, 0x6EF7, 0x0E3C, 0x6EF8}));
    // INCF TBLPTRL has no carry into TBLPTRH.
    d.setTblPtr(0x2000FF);
    d.coreInstr(0x2AF6);
    EXPECT_EQ(sim.tablePointer(), 0x200000u);
    // Upper byte holds only 6 bits of the 22-bit pointer.
    d.setTblPtr(0xFF0000);
    EXPECT_EQ(sim.tablePointer(), 0x3F0000u);
}

TEST_F(SimChip, ReadWordIsLittleEndianAndAdvancesByTwo) {
    sim.setLogging(true);
    sim.setProgramByte(0, 0x12);
    sim.setProgramByte(1, 0x34);
    enter();
    d.setTblPtr(0);
    const auto before = sim.counters().ticks;
    EXPECT_EQ(d.readWord(), 0x3412);
    EXPECT_EQ(sim.counters().ticks - before, 112u);
    EXPECT_EQ(sim.tablePointer(), 2u);
    const auto& t = sim.transactions().back();
    EXPECT_TRUE(t.isRead);
    EXPECT_EQ(t.command, 9);
    EXPECT_EQ(t.byteRead, 0x34);
    EXPECT_EQ(t.operand, 0x3400);   // the host holds the first eight bits low, the chip drives the rest
    EXPECT_EQ(t.address, 1u);
    EXPECT_EQ(sim.counters().violations, 0u);
}

TEST_F(SimChip, TableReadPointerMoves) {
    for (std::uint32_t a = 0; a < 4; ++a) sim.setProgramByte(0x10 + a, static_cast<std::uint8_t>(0xA0 + a));
    enter();
    d.setTblPtr(0x11);
    d.sendCommand(8);
    EXPECT_EQ(d.readData8(), 0xA1);
    EXPECT_EQ(sim.tablePointer(), 0x11u);
    d.sendCommand(10);
    EXPECT_EQ(d.readData8(), 0xA1);
    EXPECT_EQ(sim.tablePointer(), 0x10u);
    d.sendCommand(11);
    EXPECT_EQ(d.readData8(), 0xA1);
    EXPECT_EQ(sim.tablePointer(), 0x11u);
}

TEST_F(SimChip, DeviceIdIdAndConfigurationReads) {
    enter();
    d.setTblPtr(0x3FFFFE);
    EXPECT_EQ(d.readByte(), 0x24);
    EXPECT_EQ(d.readByte(), 0x04);
    d.setTblPtr(0x300000);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(d.readByte(), SimModule::ConfigMask[i]) << i;
    d.setTblPtr(0x200000);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(d.readWord(), 0xFFFF);
    // Beyond program memory and between the spaces: 00h.
    d.setTblPtr(0x008000);
    EXPECT_EQ(d.readByte(), 0x00);
    d.setTblPtr(0x200008);
    EXPECT_EQ(d.readByte(), 0x00);
}

TEST(SimOptionsTest, RevisionAndId0AtStart) {
    SimOptions o;
    o.revision = 0x1F;
    o.id0 = 0x1234;
    SimModule sim(o);
    EXPECT_EQ(sim.devId1(), 0x3F);
    EXPECT_EQ(sim.devId2(), 0x04);
    EXPECT_EQ(sim.idWord(0), 0x1234);
    EXPECT_EQ(sim.idWord(1), 0xFFFF);
}

// The core-instruction bits go out LSB first, and the chip latches them on the falling edge.
TEST_F(SimChip, CoreInstructionOperandIsDecodedFromTheLine) {
    sim.setLogging(true);
    enter();
    d.coreInstr(0x8EA6);
    ASSERT_EQ(sim.transactions().size(), 1u);
    EXPECT_EQ(sim.transactions()[0].operand, 0x8EA6);
    EXPECT_EQ(sim.transactions()[0].command, 0);
    d.coreInstr(0x1234);  // not modelled: logged, no effect
    const auto& ev = sim.events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().kind, SimModule::EventKind::UnknownInstruction);
    EXPECT_EQ(ev.back().value, 0x1234u);
}

// ---- writes -------------------------------------------------------------------------------

TEST_F(SimChip, BlockWriteProgramsEightBytesAndOnlyClearsBits) {
    sim.setLogging(true);
    sim.setProgramWord(8, 0x0F0F);
    enter();
    d.singlePanelSetup();
    d.writeBlock8(8, {0xF0F0, 0x1234, 0x5678, 0x9ABC});
    EXPECT_EQ(sim.programWord(8), 0x0000);  // 0F0Fh AND F0F0h
    EXPECT_EQ(sim.programWord(9), 0x1234);
    EXPECT_EQ(sim.programWord(10), 0x5678);
    EXPECT_EQ(sim.programWord(11), 0x9ABC);
    EXPECT_EQ(sim.programWord(7), 0xFFFF);
    EXPECT_EQ(sim.programWord(12), 0xFFFF);
    EXPECT_EQ(sim.counters().violations, 0u);
    // The hold of the programming NOP is seen on its fourth clock.
    const auto& t = sim.transactions();
    const auto pulse = std::find_if(t.rbegin(), t.rend(), [](auto& x) { return x.command == 0 && x.holdTicks > 100; });
    ASSERT_NE(pulse, t.rend());
    EXPECT_EQ(pulse->holdTicks, 121u);
}

TEST(SimChipBuffer, UnloadedBufferBytesLeaveTheirCellsUnlessTheRegistersKeepTheLastWrite) {
    for (const std::uint8_t stale : {std::uint8_t{0}, std::uint8_t{1}}) {
        SCOPED_TRACE(stale ? "buffer=stale" : "buffer=erased");
        SimOptions options;
        options.silicon.buffer = stale;
        SimModule sim(options);
        test::RegisterDriver d(sim);
        sim.setProgramWord(0, 0x0000);
        d.initLines();
        d.enter();
        d.singlePanelSetup();
        // Only the third word loaded: with an erased buffer the block's other cells keep their
        // contents (a stale one, after entry, holds whatever it holds: not looked at here).
        d.setTblPtr(4);
        d.sendCommand(15);
        d.writeData16(0x00AA);
        d.programPulse();
        EXPECT_EQ(sim.programWord(2), 0x00AA);
        if (!stale) {
            EXPECT_EQ(sim.programWord(0), 0x0000);
            EXPECT_EQ(sim.programWord(1), 0xFFFF);
            EXPECT_EQ(sim.programWord(3), 0xFFFF);
            EXPECT_EQ(sim.counters().violations, 0u);
        }
        const std::uint64_t before = sim.counters().rules[static_cast<int>(ChipRule::WriteBuffer)];
        // The next block, loaded with one word only: registers that keep the last write give it
        // the old third word as well, and the chip names the leftover bytes.
        d.setTblPtr(14);
        d.sendCommand(15);
        d.writeData16(0x1111);
        d.programPulse();
        EXPECT_EQ(sim.programWord(6), stale ? 0x00AA : 0xFFFF);
        EXPECT_EQ(sim.programWord(7), 0x1111);
        EXPECT_EQ(sim.counters().rules[static_cast<int>(ChipRule::WriteBuffer)] - before, stale ? 1u : 0u);
    }
}

TEST_F(SimChip, FlashWritesNeedTheSinglePanelSetup) {
    enter();
    d.coreInstr(0x8EA6);
    d.writeBlock8(0, {0, 0, 0, 0});
    EXPECT_EQ(sim.programWord(0), 0xFFFF);
}

TEST_F(SimChip, ShortProgrammingHoldIsAViolationAndTakesPartOfTheBits) {
    enter();
    d.singlePanelSetup();
    auto zeros = [&](std::uint32_t word) {
        int n = 0;
        for (std::uint32_t w = word; w < word + 4; ++w)
            for (int b = 0; b < 16; ++b) n += !((sim.programWord(w) >> b) & 1);
        return n;
    };
    // 40 ticks of 12 us: about half of P9's 1 ms, so about half of the 64 bits take.
    d.writeBlock8(0, {0, 0, 0, 0}, 40);
    EXPECT_EQ(sim.counters().violations, 1u);
    EXPECT_EQ(sim.counters().rules[static_cast<int>(ChipRule::ProgramHold)], 1u);
    const int half = zeros(0);
    EXPECT_GT(half, 16);
    EXPECT_LT(half, 48);
    // The same block held that long again takes the same bits: the choice is fixed.
    d.writeBlock8(0, {0, 0, 0, 0}, 40);
    EXPECT_EQ(zeros(0), half);
    // A 1111 followed by a plain NOP: one tick of hold, a few bits at most (one word loaded; the
    // erased buffer's other bytes change nothing).
    d.setTblPtr(8);
    d.sendCommand(15);
    d.writeData16(0);
    d.sendCommand(0);
    d.writeData16(0);
    EXPECT_EQ(sim.counters().violations, 3u);
    EXPECT_EQ(sim.counters().rules[static_cast<int>(ChipRule::ProgramHold)], 3u);
    EXPECT_LT(zeros(4), 4);
    // 84 ticks (just over 1 ms with the clock edges) take every bit.
    d.writeBlock8(0x10, {0, 0, 0, 0}, 84);
    EXPECT_EQ(sim.counters().violations, 3u);
    EXPECT_EQ(zeros(0x10), 64);
}

TEST_F(SimChip, VppDroppedDuringTheHoldIsAViolation) {
    enter();
    d.singlePanelSetup();
    d.setTblPtr(0);
    d.beginProgramHold();
    d.ticks(50);
    d.setVpp(0);
    EXPECT_EQ(sim.counters().violations, 1u);
    EXPECT_EQ(sim.programWord(0), 0xFFFF);
}

TEST_F(SimChip, IdLocationsWrittenFrom200002LeaveWordZero) {
    enter();
    d.singlePanelSetup();
    d.setTblPtr(0x200002);
    d.programWords({0x1234, 0x0056, 0xFFFF});
    EXPECT_EQ(sim.idWord(0), 0xFFFF);
    EXPECT_EQ(sim.idWord(1), 0x1234);
    EXPECT_EQ(sim.idWord(2), 0x0056);
    EXPECT_EQ(sim.idWord(3), 0xFFFF);
    d.setTblPtr(0x200002);
    EXPECT_EQ(d.readByte(), 0x34);
    EXPECT_EQ(d.readByte(), 0x12);
}

// ---- configuration ------------------------------------------------------------------------

TEST_F(SimChip, ConfigurationBytesKeepImplementedBitsAndProtectionOnlyClears) {
    enter();
    d.configSetup();
    d.writeConfigByte(1, 0xFF);   // odd byte: travels in the operand's high half
    d.writeConfigByte(6, 0x00);   // ordinary bytes can be set and cleared
    d.writeConfigByte(6, 0xFF);
    d.writeConfigByte(8, 0x05);   // protection: clears CP1, CP3
    d.writeConfigByte(8, 0x0F);   // cannot set them again
    d.setTblPtr(0x300000);
    std::uint8_t read[14];
    for (auto& b : read) b = d.readByte();
    EXPECT_EQ(read[1], 0x27);
    EXPECT_EQ(read[6], 0x85);
    EXPECT_EQ(read[8], 0x05);
    EXPECT_EQ(sim.counters().violations, 0u);
}

TEST_F(SimChip, WrtcClearedBlocksFurtherConfigurationWrites) {
    enter();
    d.configSetup();
    d.writeConfigByte(11, 0xC0);  // WRTC = 0
    d.writeConfigByte(2, 0x00);
    EXPECT_EQ(sim.configByte(11), 0xC0);
    EXPECT_EQ(sim.configByte(2), 0x0F);
}

// ---- erasing ------------------------------------------------------------------------------

struct EraseCase {
    std::uint8_t code;
    std::uint32_t from, to;  // byte range erased
};

class SimEraseCode : public SimChip, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(SimEraseCode, ErasesItsRegionOnly) {
    const auto c = GetParam();
    for (std::uint32_t a = 0; a < SimModule::ProgramBytes; ++a) sim.setProgramByte(a, 0x00);
    sim.setIdWord(1, 0x0000);
    sim.setConfigByte(2, 0x00);
    enter();
    d.eraseByCode(c.code);
    d.exitShort();
    // 00h is no erase code: the chip names the write as a broken rule and erases nothing.
    EXPECT_EQ(sim.counters().violations, c.code == 0x00 ? 1u : 0u);
    for (std::uint32_t a = 0; a < SimModule::ProgramBytes; ++a) {
        const std::uint8_t want = (a >= c.from && a < c.to) ? 0xFF : 0x00;
        ASSERT_EQ(sim.programByte(a), want) << std::hex << a;
    }
    const bool all = c.code == 0x80;
    EXPECT_EQ(sim.idWord(1), all ? 0xFFFF : 0x0000);
    EXPECT_EQ(sim.configByte(2), all ? 0x0F : 0x00);
}

INSTANTIATE_TEST_SUITE_P(Codes, SimEraseCode,
                         ::testing::Values(EraseCase{0x80, 0, 0x8000}, EraseCase{0x83, 0, 0x200},
                                           EraseCase{0x88, 0, 0x2000}, EraseCase{0x89, 0x2000, 0x4000},
                                           EraseCase{0x8A, 0x4000, 0x6000}, EraseCase{0x8B, 0x6000, 0x8000},
                                           EraseCase{0x81, 0, 0}, EraseCase{0x00, 0, 0}));

TEST_F(SimChip, EraseByCodeCutShortIsAViolation) {
    sim.setProgramWord(0, 0);
    enter();
    d.eraseByCode(0x80, 400);  // 4.8 ms of 12 us ticks: short of 5 ms
    EXPECT_EQ(sim.counters().violations, 1u);
    EXPECT_EQ(sim.counters().rules[static_cast<int>(ChipRule::CodeEraseTime)], 1u);
    EXPECT_EQ(sim.programWord(0), 0x0000);
    // Vpp dropped while the erase runs.
    d.beginEraseByCode(0x80);
    d.ticks(5002);
    d.exitShort();
    EXPECT_EQ(sim.counters().violations, 2u);
    EXPECT_EQ(sim.counters().rules[static_cast<int>(ChipRule::VppDuringCycle)], 1u);
    EXPECT_EQ(sim.programWord(0), 0x0000);
}

TEST_F(SimChip, RowEraseClearsOneSixtyFourByteRow) {
    for (std::uint32_t a = 0; a < 0x200; ++a) sim.setProgramByte(a, 0x00);
    sim.setLogging(true);
    enter();
    d.singlePanelSetup();
    d.rowErase(0x80);
    for (std::uint32_t a = 0; a < 0x200; ++a) {
        const std::uint8_t want = (a >= 0x100 && a < 0x140) ? 0xFF : 0x00;
        ASSERT_EQ(sim.programByte(a), want) << std::hex << a;
    }
    EXPECT_EQ(sim.counters().violations, 0u);
    // FREE is cleared by the erase: a block write right after it programs instead of erasing.
    d.writeBlock8(0x80, {0x1111, 0x2222, 0x3333, 0x4444});
    EXPECT_EQ(sim.programWord(0x80), 0x1111);
    // Too short: a violation, the row is left alone.
    d.rowErase(0xA0, 390);  // with the NOP's 14 ticks, 4.85 ms of 12 us ticks: short of 5 ms
    EXPECT_EQ(sim.counters().violations, 1u);
    EXPECT_EQ(sim.counters().rules[static_cast<int>(ChipRule::RowEraseTime)], 1u);
    EXPECT_EQ(sim.programWord(0xA0), 0x0000);
}

TEST_F(SimChip, RowEraseWithoutWrenIsIgnored) {
    sim.setProgramWord(0, 0);
    enter();
    d.singlePanelSetup();
    d.setTblPtr(0);
    d.coreInstr(0x88A6);
    d.coreInstr(0x82A6);
    d.sendCommand(0);
    d.ticks(602);
    d.writeData16(0);
    EXPECT_EQ(sim.programWord(0), 0x0000);
    EXPECT_EQ(sim.counters().violations, 1u);
    EXPECT_EQ(sim.counters().rules[static_cast<int>(ChipRule::RowEraseWren)], 1u);
}

// ---- protection ---------------------------------------------------------------------------

TEST(SimProtection, CodeProtectedChipReadsZerosAndIgnoresWrites) {
    SimOptions o;
    o.codeProtected = true;
    SimModule sim(o);
    RegisterDriver d(sim);
    d.initLines();
    sim.setProgramWord(0x1000, 0x1234);
    d.enter();
    d.setTblPtr(0x2000);
    EXPECT_EQ(d.readWord(), 0x0000);
    d.setTblPtr(0x300008);
    EXPECT_EQ(d.readByte(), 0x00);  // configuration stays readable
    EXPECT_EQ(d.readByte(), 0x80);
    d.singlePanelSetup();
    d.writeBlock8(0x1000, {0, 0, 0, 0});
    d.rowErase(0x1000);
    EXPECT_EQ(sim.programWord(0x1000), 0x1234);
    // A panel erase clears its contents and lifts its protection; the others stay protected.
    d.eraseByCode(0x89);
    EXPECT_EQ(sim.configByte(8), 0x02);
    d.setTblPtr(0x2000);
    EXPECT_EQ(d.readWord(), 0xFFFF);
    d.setTblPtr(0x4000);
    EXPECT_EQ(d.readWord(), 0x0000);
    d.eraseByCode(0x80);
    EXPECT_EQ(sim.configByte(8), 0x0F);
    EXPECT_EQ(sim.configByte(9), 0xC0);
    EXPECT_EQ(sim.counters().violations, 0u);
}

TEST_F(SimChip, WriteProtectedBootBlockIgnoresWritesAndRowErases) {
    sim.setConfigByte(11, 0xA0);  // WRTB = 0
    sim.setProgramWord(0, 0x0000);
    enter();
    d.singlePanelSetup();
    d.rowErase(0);
    d.writeBlock8(4, {0, 0, 0, 0});
    EXPECT_EQ(sim.programWord(0), 0x0000);
    EXPECT_EQ(sim.programWord(4), 0xFFFF);
    d.setTblPtr(0);
    EXPECT_EQ(d.readWord(), 0x0000);  // write protection does not hide the contents
    d.writeBlock8(0x100, {0, 0, 0, 0});
    EXPECT_EQ(sim.programWord(0x100), 0x0000);
}

// ---- faults -------------------------------------------------------------------------------

struct StuckCase {
    const char* name;
    SimOptions::DataStuck stuck;
    std::uint8_t byte;
};

class SimNoChip : public ::testing::TestWithParam<StuckCase> {};

TEST_P(SimNoChip, ReadsTheStuckLevelAndNothingIsWritten) {
    SimOptions o;
    o.noChip = GetParam().stuck;
    SimModule sim(o);
    RegisterDriver d(sim);
    d.initLines();
    d.enter();
    EXPECT_FALSE(sim.lines().programming);
    d.setTblPtr(0x200000);
    EXPECT_EQ(d.readByte(), GetParam().byte);
    d.eraseByCode(0x80);
    EXPECT_EQ(d.statusReadsOfLastTick, 10u);  // the adapter still echoes, after its 10 us
}

INSTANTIATE_TEST_SUITE_P(Levels, SimNoChip,
                         ::testing::Values(StuckCase{"high", SimOptions::DataStuck::High, 0xFF},
                                           StuckCase{"low", SimOptions::DataStuck::Low, 0x00}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimFaults, NoAdapterReadsZerosAndNeverReachesTheChip) {
    SimModule sim(NoAdapter());
    RegisterDriver d(sim);
    d.initLines();
    d.enter(1, 0, 0, 1);
    EXPECT_FALSE(sim.lines().programming);
    EXPECT_EQ(d.status(), 0x7F);  // every input floats high, the echo input too
    // The trace's data line is the level the station reads: logic 0 (status bit 4 set).
    EXPECT_FALSE(sim.lines().dataLine);
    const auto reads = sim.counters().portReads;
    EXPECT_EQ(d.readByte(), 0x00);
    // The floating echo input ends every tick at its first read.
    EXPECT_EQ(sim.counters().portReads - reads, 14u + 42u + 8u);
}

TEST(SimFaults, StuckBitsConfigAndIdWordsDoNotTake) {
    SimOptions o;
    o.stuckBits.push_back({0x0101, 0x81});
    o.configStuckMask = 1u << 2;
    o.idStuckMask = 1u << 2;
    SimModule sim(o);
    RegisterDriver d(sim);
    d.initLines();
    d.enter();
    d.singlePanelSetup();
    d.writeBlock8(0x80, {0x0000, 0x0000, 0x0000, 0x0000});
    EXPECT_EQ(sim.programWord(0x80), 0x8100);
    EXPECT_EQ(sim.programWord(0x81), 0x0000);
    d.setTblPtr(0x200002);
    d.programWords({0x1111, 0x2222, 0x3333});
    EXPECT_EQ(sim.idWord(1), 0x1111);
    EXPECT_EQ(sim.idWord(2), 0xFFFF);
    EXPECT_EQ(sim.idWord(3), 0x3333);
    d.configSetup();
    d.writeConfigByte(2, 0x00);
    d.writeConfigByte(3, 0x00);
    EXPECT_EQ(sim.configByte(2), 0x0F);
    EXPECT_EQ(sim.configByte(3), 0x00);
}

TEST(SimFaults, LeakyBitsReadRightUntilProgrammingModeIsLeft) {
    SimOptions o;
    o.leakyBits.push_back({0x0101, 0x81});
    SimModule sim(o);
    RegisterDriver d(sim);
    d.initLines();
    d.enter();
    d.singlePanelSetup();
    d.writeBlock8(0x80, {0x0000, 0x0000, 0x0000, 0x0000});
    d.setTblPtr(0x100);
    EXPECT_EQ(d.readWord(), 0x0000);  // the session that wrote it reads it right
    EXPECT_EQ(sim.programWord(0x80), 0x0000);
    d.exitFull();
    EXPECT_EQ(sim.programWord(0x80), 0x8100);  // bits 0 and 7 of byte 101h lost
    EXPECT_EQ(sim.programWord(0x81), 0x0000);  // its neighbours keep theirs

    // The next session sees the loss; it does not leak again without a new write.
    sim.setProgramWord(0x80, 0x0000);
    d.enter();
    d.setTblPtr(0x100);
    EXPECT_EQ(d.readWord(), 0x0000);
    d.exitFull();
    EXPECT_EQ(sim.programWord(0x80), 0x0000);
    EXPECT_EQ(sim.counters().violations, 0u);
}

// ---- the station's sequences never violate the timing ---------------------------------------

TEST_F(SimChip, RowRewriteAsTheStationDoesIt) {
    sim.setLogging(true);
    enter();
    d.singlePanelSetup();
    d.setTblPtr(0);
    const auto start = sim.counters().ticks;
    d.rowErase(0x80);
    for (std::uint32_t w = 0x80; w < 0xA0; w += 4)
        d.writeBlock8(w, {static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(w + 1),
                          static_cast<std::uint16_t>(w + 2), static_cast<std::uint16_t>(w + 3)});
    d.setTblPtr(0x100);
    EXPECT_EQ(sim.counters().ticks - start, 8421u);
    for (std::uint16_t w = 0x80; w < 0xA0; ++w) ASSERT_EQ(d.readWord(), w);
    d.exitFull();
    EXPECT_EQ(sim.counters().violations, 0u);
    const auto& ev = sim.events();
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](auto& e) { return e.kind == SimModule::EventKind::RowErase; }), 1);
    EXPECT_EQ(std::count_if(ev.begin(), ev.end(), [](auto& e) { return e.kind == SimModule::EventKind::ProgramCycle; }), 8);
}

} // namespace
} // namespace telvir
