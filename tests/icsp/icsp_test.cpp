#include "icsp/icsp.h"

#include "tests/icsp/fake_port.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace telvir {
namespace {

using test::FakePort;

// One ICSP sequence and what it costs on the port: clock pulses and ticks.
struct SequenceCase {
    std::string name;
    std::function<void(Icsp&)> run;
    std::uint64_t clocks;
    std::uint64_t ticks;
};

struct IcspFixture : ::testing::Test {
    FakePort fake;
    Port port{fake};
    Lines lines{port};
    Icsp icsp{lines};

    // Runs `c` from a cleared port record: its counts, and the lines left with the clock low
    // and the data line at logic 0, as every transaction ends.
    void expectSequence(const SequenceCase& c) {
        fake.clear();
        c.run(icsp);
        EXPECT_EQ(fake.strobeRises, c.ticks) << c.name;
        EXPECT_EQ(fake.latched.size(), c.clocks) << c.name;
        EXPECT_EQ(fake.control, 0x00) << c.name;
        EXPECT_EQ(fake.data, 0x1D) << c.name;
    }

    void SetUp() override {
        lines.InitLines();
        lines.EnterProgMode(EntryVariant::A);
        fake.clear();
    }
};

TEST_F(IcspFixture, EverySequenceHasItsTickAndClockCount) {
    const std::array<std::uint16_t, 4> words = {1, 2, 3, 4};
    const SequenceCase cases[] = {
        {"SendCommand", [](Icsp& i) { i.SendCommand(9); }, 4, 14},
        {"SendCommand hold", [](Icsp& i) { i.SendCommand(0, true); }, 4, 133},
        {"WriteData16", [](Icsp& i) { i.WriteData16(0xA5A5); }, 16, 49},
        {"ReadData8", [](Icsp& i) { i.ReadData8(); }, 16, 42},
        {"CoreInstr", [](Icsp& i) { i.CoreInstr(0x8EA6); }, 20, 63},
        {"ReadWord", [](Icsp& i) { i.ReadWord(); }, 40, 112},
        {"SetTblPtr", [](Icsp& i) { i.SetTblPtr(0x3C0006); }, 120, 378},
        {"ClearTblPtr", [](Icsp& i) { i.ClearTblPtr(); }, 80, 4 * 63},
        {"ProgramPulse", [](Icsp& i) { i.ProgramPulse(); }, 20, 182},
        {"SinglePanelSetup", [](Icsp& i) { i.SinglePanelSetup(); }, 120 + 20 + 40, 378 + 63 + 126},
        {"WriteBlock8", [&](Icsp& i) { i.WriteBlock8(0x80, words); }, 220, 812},
        {"RowErase", [](Icsp& i) { i.RowErase(0x80); }, 300, 1547},
        {"EraseByCode", [](Icsp& i) { i.EraseByCode(0x83); }, 180, 5569},
        {"FullErase", [](Icsp& i) { i.FullErase(); }, 180, 5570},
    };
    for (const SequenceCase& c : cases) {
        expectSequence(c);
        // Bits 2 and 3 stay set and bits 5..7 clear in every data-register write.
        for (const auto& a : fake.accesses) {
            if (a.write && a.address == 0x378) {
                ASSERT_EQ(a.value & 0xEC, 0x0C) << c.name;
            }
        }
    }
    // The reference figures the constants carry agree with the runs above.
    EXPECT_EQ(icsp::RowEraseSeqTicks + 8 * icsp::WriteBlock8Ticks + icsp::SetTblPtrTicks, 8421);
}

// Fast phases drop every tick of a clock phase or set-up and keep every hold, with the discharge
// tick after a programming hold: the clocks stay, the ticks are the holds alone.
TEST_F(IcspFixture, FastPhasesKeepOnlyTheHoldTicks) {
    const HoldTicks holds{200, 700, 6000};  // the ticks below are these holds
    const std::array<std::uint16_t, 4> words = {1, 2, 3, 4};
    const SequenceCase cases[] = {
        {"SendCommand", [](Icsp& i) { i.SendCommand(9); }, 4, 0},
        {"SendCommand hold", [](Icsp& i) { i.SendCommand(0, true); }, 4, 201},
        {"WriteData16", [](Icsp& i) { i.WriteData16(0xA5A5); }, 16, 0},
        {"ReadData8", [](Icsp& i) { i.ReadData8(); }, 16, 0},
        {"ReadWord", [](Icsp& i) { i.ReadWord(); }, 40, 0},
        {"SetTblPtr", [](Icsp& i) { i.SetTblPtr(0x3C0006); }, 120, 0},
        {"ProgramPulse", [](Icsp& i) { i.ProgramPulse(); }, 20, 201},
        {"WriteBlock8", [&](Icsp& i) { i.WriteBlock8(0x80, words); }, 220, 201},
        {"RowErase", [](Icsp& i) { i.RowErase(0x80); }, 300, 701},  // the hold and the discharge tick
        {"EraseByCode", [](Icsp& i) { i.EraseByCode(0x83); }, 180, 6000},
        {"FullErase", [](Icsp& i) { i.FullErase(); }, 180, 6000},
    };
    icsp.setHolds(holds);
    lines.setFastPhases(true);
    for (const SequenceCase& c : cases) expectSequence(c);
    // The entry waits are holds too.
    fake.clear();
    lines.EnterProgMode(EntryVariant::A);
    EXPECT_EQ(fake.strobeRises, static_cast<std::uint64_t>(Lines::EntryTicks(EntryVariant::A)));
}

TEST_F(IcspFixture, SetTblPtrSendsLowByteFirst) {
    icsp.SetTblPtr(0x3C0006);
    const auto tx = test::DecodeTransactions(fake.latched);
    const std::uint16_t expected[] = {0x0E06, 0x6EF6, 0x0E00, 0x6EF7, 0x0E3C, 0x6EF8};
    ASSERT_EQ(tx.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(tx[i].command, 0) << i;
        EXPECT_EQ(tx[i].operand, expected[i]) << i;
    }
}

TEST_F(IcspFixture, CoreInstrPutsTheBitsOnTheLineLsbFirst) {
    // The fake's chip side floats high, so a latched 0 can only come from data bit 0 set by the
    // host: the levels below also show that bit 0 carries the complement.
    icsp.CoreInstr(0x8EA6);
    const std::vector<int> expected = {0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 0, 0, 1};
    EXPECT_EQ(fake.latched, expected);
}

TEST_F(IcspFixture, ReadData8ReturnsTheIdleLevelOfAStuckLine) {
    fake.chipData = [] { return 0; };
    EXPECT_EQ(icsp.ReadData8(), 0x00);
    fake.chipData = [] { return 1; };
    EXPECT_EQ(icsp.ReadData8(), 0xFF);
}

TEST_F(IcspFixture, ReadData8AssemblesBitZeroFirstAndHoldsTheFirstByteLow) {
    // A chip that shifts out 5Ah, bit k after the (9+k)-th falling edge.
    const std::uint8_t value = 0x5A;
    fake.chipData = [&] {
        const std::size_t s = fake.latched.size();
        return s >= 9 && s <= 16 ? (value >> (s - 9)) & 1 : 1;
    };
    EXPECT_EQ(icsp.ReadData8(), value);
    ASSERT_EQ(fake.latched.size(), 16u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(fake.latched[i], 0) << "host drives clock " << i;
    EXPECT_EQ(fake.data & 1, 1);   // the line is taken back to logic 0 at the end
}

TEST_F(IcspFixture, HeldCommandKeepsTheFourthClockHighFor121Ticks) {
    icsp.SendCommand(0, true);
    ASSERT_EQ(fake.highTicks.size(), 4u);
    EXPECT_EQ(fake.highTicks[0], 1u);
    EXPECT_EQ(fake.highTicks[3], 121u);
    // One tick after the clock falls, then the closing tick.
    EXPECT_EQ(fake.strobeRises, 133u);
}

TEST_F(IcspFixture, WriteBlock8AndEraseByCodeSendTheirTransactions) {
    icsp.WriteBlock8(0x80, {0x1111, 0x2222, 0x3333, 0x4444});
    auto tx = test::DecodeTransactions(fake.latched);
    ASSERT_EQ(tx.size(), 11u);
    EXPECT_EQ(tx[0].operand, 0x0E00);   // pointer 000100h
    EXPECT_EQ(tx[2].operand, 0x0E01);
    const int commands[] = {13, 13, 13, 15, 0};
    const std::uint16_t operands[] = {0x1111, 0x2222, 0x3333, 0x4444, 0x0000};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(tx[6 + i].command, commands[i]);
        EXPECT_EQ(tx[6 + i].operand, operands[i]);
    }

    fake.clear();
    icsp.EraseByCode(0x8A);
    tx = test::DecodeTransactions(fake.latched);
    ASSERT_EQ(tx.size(), 9u);
    EXPECT_EQ(tx[4].operand, 0x0E3C);
    EXPECT_EQ(tx[6].command, 12);
    EXPECT_EQ(tx[6].operand, 0x008A);
    EXPECT_EQ(tx[7].command, 0);
    EXPECT_EQ(tx[8].command, 0);
    // The erase wait: the clock stays low between the last command and its operand.
    EXPECT_EQ(fake.highTicks.back(), 1u);

    fake.clear();
    icsp.RowErase(0x40);
    tx = test::DecodeTransactions(fake.latched);
    ASSERT_EQ(tx.size(), 15u);
    const std::uint16_t rowWords[] = {0x84A6, 0x88A6, 0x0E55, 0x6EA7, 0x0EAA, 0x6EA7, 0x82A6};
    EXPECT_EQ(tx[2].operand, 0x0E00);
    EXPECT_EQ(tx[0].operand, 0x0E80);   // word 40h = byte 80h
    for (int i = 0; i < 7; ++i) EXPECT_EQ(tx[6 + i].operand, rowWords[i]);
    EXPECT_EQ(tx[13].operand, 0x0000);
    EXPECT_EQ(tx[14].operand, 0x94A6);
    // The erase wait is the NOP's 4th clock held high (silicon that times a row erase by the held
    // clock erases for all of it); no other clock of the sequence stays high more than a tick.
    ASSERT_EQ(fake.highTicks.size(), 300u);
    EXPECT_EQ(fake.highTicks[13 * 20 + 3], 602u);
    for (std::size_t k = 0; k < fake.highTicks.size(); ++k)
        if (k != 13 * 20 + 3) {
            EXPECT_LE(fake.highTicks[k], 1u) << k;
        }
}

} // namespace
} // namespace telvir
