/*
 * Tests Lines over a FakePort that logs every port access with its address, value and direction,
 * and counts status reads, strobe rises and clock-high stretches. Each test clears that log after
 * setup, drives one Lines call (init, tick, line setters, clock pulse, entry or exit of
 * programming mode), and checks the logged accesses or the fake's register values. The fixture
 * builds the chain FakePort → Port → Lines, so these members depend on their declaration order.
 */
#include "icsp/lines.h"

#include "tests/icsp/fake_port.h"

#include <gtest/gtest.h>

namespace telvir {
namespace {

using test::FakePort;

// Members are built in declaration order, so port wraps an already built fake and lines an already
// built port.
struct LinesFixture : ::testing::Test {
    FakePort fake;
    Port port{fake};
    Lines lines{port};
};

TEST_F(LinesFixture, InitLinesWritesTheRestStateAnd88hTo2F8h) {
    lines.InitLines();
    // InitLines alternates control (37Ah) and data (378h) writes and touches 2F8h once; the data
    // register ends at 0Ch, which DataShadow must report.
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> expected = {
        {0x37A, 0x00}, {0x378, 0x0D}, {0x378, 0x0D}, {0x37A, 0x01}, {0x378, 0x0C}, {0x2F8, 0x88},
        {0x378, 0x0C}};
    ASSERT_EQ(fake.accesses.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_TRUE(fake.accesses[i].write);
        EXPECT_EQ(fake.accesses[i].address, expected[i].first) << i;
        EXPECT_EQ(fake.accesses[i].value, expected[i].second) << i;
    }
    EXPECT_EQ(lines.DataShadow(), 0x0C);
}

TEST_F(LinesFixture, TickStopsAtTheEchoOrAfter1201Reads) {
    struct Case { int echoAfter; std::uint64_t reads; };
    // Echoes at read 1, 5 or 1201 end the tick at that read; echoAfter 0 and 5000 both end at the
    // 1201-read limit.
    for (const Case c : {Case{1, 1}, Case{5, 5}, Case{1201, 1201}, Case{0, 1201}, Case{5000, 1201}}) {
        fake.clear();
        fake.echoAfter = c.echoAfter;
        lines.InitLines();
        // Cleared again so the log holds only the tick's accesses, not InitLines' writes.
        fake.clear();
        lines.DelayTick();
        EXPECT_EQ(fake.statusReads, c.reads) << "echo after " << c.echoAfter;
        // Strobe raised (bit 1 set) before the reads, dropped after them; nothing else touched.
        ASSERT_EQ(fake.accesses.front().value, 0x0E);
        EXPECT_EQ(fake.accesses.back().value, 0x0C);
        // The reads plus the strobe write before and after them: echo after 5 gives 7 accesses.
        EXPECT_EQ(fake.accesses.size(), c.reads + 2);
    }
}

TEST_F(LinesFixture, DataAndStrobeAreInvertedAndConstantBitsStay) {
    lines.InitLines();
    lines.SetData(1);
    lines.SetVpp(1);
    // From 0Ch, SetData(1) sets bit 0 and SetVpp(1) sets bit 4: 0Ch | 01h | 10h = 1Dh;
    // SetStrobe(0) then sets bit 1, giving 1Fh.
    EXPECT_EQ(fake.data, 0x1D);
    lines.SetStrobe(0);
    EXPECT_EQ(fake.data, 0x1F);
    EXPECT_EQ(lines.GetEcho(), 0);   // strobe up: the echo has arrived
    lines.SetStrobe(1);
    lines.SetData(0);
    lines.SetVpp(0);
    EXPECT_EQ(fake.data, 0x0C);
    // The data line's level comes back inverted on status bit 4, the echo on bit 6.
    fake.chipData = [] { return 0; };
    EXPECT_EQ(lines.GetData(), 0);
    fake.chipData = [] { return 1; };
    EXPECT_EQ(lines.GetData(), 1);
    EXPECT_EQ(lines.GetEcho(), 1);   // strobe down: no echo
}

TEST_F(LinesFixture, ClockPulseIsThreeTicksEndingLow) {
    lines.InitLines();
    lines.SetClock(0);
    fake.clear();
    lines.ClockPulse();
    // Three ticks, with the clock high for exactly one of them and control back at 00h.
    EXPECT_EQ(fake.strobeRises, 3u);
    EXPECT_EQ(fake.control, 0x00);
    ASSERT_EQ(fake.highTicks.size(), 1u);
    EXPECT_EQ(fake.highTicks[0], 1u);
}

TEST_F(LinesFixture, EntryVariantsTicksAndVppSequence) {
    struct Case { EntryVariant v; std::uint64_t ticks; int vppChanges; std::uint64_t firstTicks; };
    // firstTicks: ticks before the first Vpp rise.
    const Case cases[] = {
        {EntryVariant::A, 1201 + 1 + 1 + 501, 3, 1201},
        {EntryVariant::B, 1202 + 1 + 1 + 501, 3, 1202},
        {EntryVariant::C, 4001 + 4001 + 4001 + 501, 3, 4001},
        {EntryVariant::D, 1 + 1201 + 1201 + 1201 + 1201, 3, 1202},
        {EntryVariant::E, 1201 + 2402, 1, 1201},
        {EntryVariant::F, 1201 + 512, 1, 1201},
    };
    for (const Case& c : cases) {
        lines.InitLines();
        fake.clear();
        const std::uint64_t before = lines.tickCount();
        lines.EnterProgMode(c.v);
        EXPECT_EQ(fake.strobeRises, c.ticks) << int(c.v);
        EXPECT_EQ(lines.tickCount() - before, c.ticks) << int(c.v);
        // EntryTicks must give the same count without running the sequence.
        EXPECT_EQ(static_cast<std::uint64_t>(Lines::EntryTicks(c.v)), c.ticks);

        // Walk the data writes: Vpp changes, and the ticks counted before the first rise.
        int changes = 0;
        std::uint64_t rises = 0, firstRise = 0;
        // 0Ch is the data value InitLines leaves behind.
        std::uint8_t prev = 0x0C;
        for (const auto& a : fake.accesses) {
            if (!a.write || a.address != 0x378) continue;
            // A rise of bit 1 (the strobe) marks one tick.
            if ((a.value & 0x02) && !(prev & 0x02)) ++rises;
            // Any flip of bit 4 is a Vpp change; firstRise keeps the ticks counted before the
            // first one, 1201 for variant A.
            if ((a.value ^ prev) & 0x10) {
                if (changes == 0) firstRise = rises;
                ++changes;
            }
            prev = a.value;
        }
        EXPECT_EQ(changes, c.vppChanges) << int(c.v);
        EXPECT_EQ(firstRise, c.firstTicks) << int(c.v);
        // In programming mode: clock low, data line at logic 0, Vpp on.
        EXPECT_EQ(fake.control, 0x00);
        EXPECT_EQ(fake.data, 0x1D);
    }
}

TEST_F(LinesFixture, ExitFormsLeaveTheirRegisterValues) {
    lines.InitLines();
    lines.EnterProgMode(EntryVariant::A);
    fake.clear();
    // The full exit ends at control 01h and data 0Ch without a tick; the short one writes three
    // times and leaves 00h and 0Dh.
    lines.ExitProgMode(ExitForm::Full);
    EXPECT_EQ(fake.control, 0x01);
    EXPECT_EQ(fake.data, 0x0C);
    EXPECT_EQ(fake.strobeRises, 0u);

    lines.EnterProgMode(EntryVariant::A);
    fake.clear();
    lines.ExitProgMode(ExitForm::Short);
    EXPECT_EQ(fake.control, 0x00);
    EXPECT_EQ(fake.data, 0x0D);
    EXPECT_EQ(fake.accesses.size(), 3u);
}

TEST_F(LinesFixture, EntryHookRunsBeforeTheFinalWait) {
    lines.InitLines();
    std::uint64_t at = 0;
    // The hook runs inside EnterProgMode, so the tick count it captures lies 501 below the final
    // count: variant A's last wait comes after it.
    lines.EnterProgMode(EntryVariant::A, [&] { at = lines.tickCount(); });
    EXPECT_EQ(lines.tickCount() - at, 501u);
}

TEST_F(LinesFixture, ANewBaseTakesEffectWithTheNextAccess) {
    lines.InitLines();
    // No InitLines follows the base change: the very next tick and SetClock must already use
    // 278h–27Ah.
    port.setLptBase(0x278);
    fake.clear();
    lines.DelayTick();
    lines.SetClock(1);
    for (const auto& a : fake.accesses) {
        EXPECT_TRUE(a.address >= 0x278 && a.address <= 0x27A) << std::hex << a.address;
    }
    EXPECT_EQ(fake.statusReads, 1u);
}

} // namespace
} // namespace telvir
