// The chip's rules, each broken once through the port: the rule is counted (and no other), named
// in the trace at its time, and the chip does what silicon would (nothing, or part of a cell).
#include "sim/sim_module.h"
#include "tests/support/register_driver.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace telvir {
namespace {

using test::RegisterDriver;

// The station's row erase with one instruction left out or replaced.
void rowEraseWith(RegisterDriver& d, std::uint32_t word, std::initializer_list<std::uint16_t> instructions) {
    d.setTblPtr(2 * word);
    for (std::uint16_t w : instructions) d.coreInstr(w);
    d.sendCommand(0);
    d.ticks(602);
    d.writeData16(0);
    d.coreInstr(0x94A6);
}

struct RuleCase {
    const char* name;
    ChipRule rule;
    std::function<void(SimModule&, RegisterDriver&)> prepare;  // chip contents before entry
    std::function<void(SimModule&, RegisterDriver&)> breakIt;  // after entry
    std::function<void(const SimModule&)> check;       // the chip afterwards
    SiliconReadings silicon{};                          // the reading the rule belongs to
};

int zeroBits(const SimModule& sim, std::uint32_t word, int words) {
    int n = 0;
    for (std::uint32_t w = word; w < word + static_cast<std::uint32_t>(words); ++w)
        for (int b = 0; b < 16; ++b) n += !((sim.programWord(w) >> b) & 1);
    return n;
}

void programmedRow(SimModule& sim, RegisterDriver&) {
    for (std::uint32_t w = 0; w < 32; ++w) sim.setProgramWord(w, 0x0000);
}
void unchangedRow(const SimModule& sim) {
    for (std::uint32_t w = 0; w < 32; ++w) ASSERT_EQ(sim.programWord(w), 0x0000) << w;
}
void blockStillErased(const SimModule& sim) {
    for (std::uint32_t w = 0; w < 4; ++w) ASSERT_EQ(sim.programWord(w), 0xFFFF) << w;
}
void nothing(SimModule&, RegisterDriver&) {}

const std::initializer_list<std::uint16_t> StationRowErase = {0x84A6, 0x88A6, 0x0E55, 0x6EA7, 0x0EAA, 0x6EA7, 0x82A6};

const RuleCase Cases[] = {
    {"P9_ShortProgramHold", ChipRule::ProgramHold, nothing,
     [](SimModule&, RegisterDriver& d) {
         d.singlePanelSetup();
         d.writeBlock8(0, {0, 0, 0, 0}, 40);  // 40 ticks of 12 us: half of 1 ms
     },
     [](const SimModule& sim) {
         const int taken = zeroBits(sim, 0, 4);
         EXPECT_GT(taken, 0);   // part of the cell took
         EXPECT_LT(taken, 64);  // and part did not
     }},
    {"SelfTimedRowEraseCutShort", ChipRule::RowEraseTime, programmedRow,
     [](SimModule&, RegisterDriver& d) {
         d.singlePanelSetup();
         d.rowErase(0, 300);
     },
     unchangedRow},
    // The clock-high reading times the erase by the held clock: a short 4th clock followed by a
    // long low wait erases for a few microseconds and leaves the row partly programmed.
    {"ClockHighRowEraseWithTheClockLow", ChipRule::RowEraseTime, programmedRow,
     [](SimModule&, RegisterDriver& d) {
         d.singlePanelSetup();
         d.rowErase(0);
     },
     [](const SimModule& sim) {
         const int zeros = zeroBits(sim, 0, 32);
         EXPECT_GT(zeros, 0);
         EXPECT_LT(zeros, 32 * 16);
     },
     SiliconReadings{.rowErase = 1}},
    {"P11_ShortEraseByCode", ChipRule::CodeEraseTime, programmedRow,
     [](SimModule&, RegisterDriver& d) { d.eraseByCode(0x80, 300); }, unchangedRow},
    {"P11_DataLineRaisedDuringErase", ChipRule::CodeEraseDataLow, programmedRow,
     [](SimModule&, RegisterDriver& d) {
         d.beginEraseByCode(0x80);
         d.ticks(2500);
         d.dataLevel(1);  // released: pulled high while the chip erases
         d.ticks(2502);
         d.writeData16(0);
     },
     unchangedRow},
    {"P12_ClockRightAfterVpp", ChipRule::EntryToClock, nothing,
     [](SimModule& sim, RegisterDriver& d) {
         d.exitFull();
         d.setClock(0);
         d.dataLevel(0);
         d.ticks(10);
         d.setVpp(1);
         d.setClock(1);  // one port access (1 us) after Vpp rose
         EXPECT_FALSE(sim.lines().programming);
         d.setClock(0);
         d.ticks(501);
         d.singlePanelSetup();
         d.writeBlock8(0, {0, 0, 0, 0});
     },
     blockStillErased},
    {"VppDroppedDuringTheHold", ChipRule::VppDuringCycle, nothing,
     [](SimModule&, RegisterDriver& d) {
         d.singlePanelSetup();
         d.setTblPtr(0);
         d.beginProgramHold();
         d.ticks(50);
         d.setVpp(0);
     },
     blockStillErased},
    {"FlashWriteWithout3C0006h", ChipRule::FlashWriteSetup, nothing,
     [](SimModule&, RegisterDriver& d) {
         d.coreInstr(0x8EA6);  // EEPGD, but no single-panel write
         d.coreInstr(0x9CA6);
         d.writeBlock8(0, {0, 0, 0, 0});
     },
     blockStillErased},
    {"FlashWriteWithoutEepgd", ChipRule::FlashWriteSetup, nothing,
     [](SimModule&, RegisterDriver& d) {
         d.setTblPtr(0x3C0006);
         d.sendCommand(12);
         d.writeData16(0);
         d.writeBlock8(0, {0, 0, 0, 0});
     },
     blockStillErased},
    {"ConfigWriteWithoutEepgd", ChipRule::ConfigWriteSetup, nothing,
     [](SimModule&, RegisterDriver& d) {
         d.setTblPtr(0x3C0006);
         d.sendCommand(12);
         d.writeData16(0);
         d.coreInstr(0x8CA6);  // CFGS only
         d.writeConfigByte(2, 0x00);
     },
     [](const SimModule& sim) { EXPECT_EQ(sim.configByte(2), 0x0F); }},
    {"RowEraseWithoutFree", ChipRule::RowEraseSetup, programmedRow,
     [](SimModule&, RegisterDriver& d) {
         d.singlePanelSetup();
         rowEraseWith(d, 0, {0x84A6, 0x0E55, 0x6EA7, 0x0EAA, 0x6EA7, 0x82A6});
     },
     unchangedRow},
    {"RowEraseWithCfgs", ChipRule::RowEraseSetup, programmedRow,
     [](SimModule&, RegisterDriver& d) {
         d.configSetup();
         rowEraseWith(d, 0, StationRowErase);
     },
     unchangedRow},
    {"RowEraseWithoutWren", ChipRule::RowEraseWren, programmedRow,
     [](SimModule&, RegisterDriver& d) {
         d.singlePanelSetup();
         rowEraseWith(d, 0, {0x88A6, 0x0E55, 0x6EA7, 0x0EAA, 0x6EA7, 0x82A6});
     },
     unchangedRow},
    {"UnknownEraseCode", ChipRule::EraseCode, programmedRow, [](SimModule&, RegisterDriver& d) { d.eraseByCode(0x84); },
     unchangedRow},
    {"StaleBufferBytes", ChipRule::WriteBuffer, nothing,
     [](SimModule&, RegisterDriver& d) {
         d.singlePanelSetup();
         d.writeBlock8(0, {0x1111, 0x2222, 0x3333, 0x4444});
         // Only the last word of the next block loaded.
         d.setTblPtr(14);
         d.sendCommand(15);
         d.writeData16(0x5555);
         d.programPulse();
     },
     [](const SimModule& sim) {
         // What silicon that keeps its holding registers does: the leftover bytes are written as well.
         EXPECT_EQ(sim.programWord(4), 0x1111);
         EXPECT_EQ(sim.programWord(7), 0x5555);
     },
     SiliconReadings{.buffer = 1}},
    {"TableWriteAfterProtectingTheBlockOfTheProgramCounter", ChipRule::ProtectedCounter, nothing,
     [](SimModule&, RegisterDriver& d) {
         d.configSetup();
         d.writeConfigByte(9, 0x80);  // CPB cleared: the boot block, where the counter is after entry
         d.writeConfigByte(11, 0xC0); // refused
     },
     [](const SimModule& sim) {
         EXPECT_EQ(sim.configByte(9), 0x80);
         EXPECT_EQ(sim.configByte(11), 0xE0);
     },
     SiliconReadings{.configGoto = 1}},
    // The nanosecond rules need a port faster than any real one (see FastPortNs).
    {"P2_ClockPeriodOfEightyNanoseconds", ChipRule::ClockPeriod, nothing,
     [](SimModule&, RegisterDriver& d) {
         // Each phase eight accesses (40 ns), the period 80 ns.
         for (int pulse = 0; pulse < 2; ++pulse) {
             for (int i = 0; i < 8; ++i) d.setClock(1);
             for (int i = 0; i < 8; ++i) d.setClock(0);
         }
     },
     blockStillErased},
    {"P2A_ClockHighForOneFastAccess", ChipRule::ClockPhase, nothing,
     [](SimModule&, RegisterDriver& d) {
         d.setClock(1);
         d.setClock(0);
     },
     blockStillErased},
    {"P3_DataChangedRightBeforeTheFall", ChipRule::DataSetup, nothing,
     [](SimModule&, RegisterDriver& d) {
         d.setClock(1);
         d.tick();
         d.dataLevel(1);
         d.setClock(0);
         d.tick();
     },
     blockStillErased},
    {"P4_DataChangedRightAfterTheFall", ChipRule::DataHold, nothing,
     [](SimModule&, RegisterDriver& d) {
         d.setClock(1);
         d.tick();
         d.setClock(0);
         d.dataLevel(1);
     },
     blockStillErased},
    {"P10_ClockRightAfterTheProgrammingHold", ChipRule::Discharge, nothing,
     [](SimModule&, RegisterDriver& d) {
         d.singlePanelSetup();
         d.setTblPtr(0);
         d.sendCommand(15);
         d.writeData16(0x1234);
         // The programming NOP with its hold, then the operand's first clock one access later.
         d.setClock(0);
         d.dataLevel(0);
         d.tick();
         for (int i = 0; i < 3; ++i) d.sendBit(0);
         d.setClock(1);
         d.ticks(121);
         d.setClock(0);
         d.setClock(1);
         d.tick();
         d.setClock(0);
         d.tick();
         for (int i = 1; i < 16; ++i) d.sendBit(0);
         d.tick();
     },
     [](const SimModule& sim) { EXPECT_EQ(sim.programWord(0), 0x1234); }},
};

// A port access this short breaks the nanosecond rules in one step; every other case runs on the
// default port (1 us per access), where those rules hold by themselves.
constexpr std::uint32_t FastPortNs = 5;
bool nanosecondRule(ChipRule rule) {
    return rule == ChipRule::ClockPeriod || rule == ChipRule::ClockPhase || rule == ChipRule::DataSetup ||
           rule == ChipRule::DataHold;
}

class ChipRuleTable : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ChipRuleTable, BrokenOnceIsCountedNamedAndHasItsEffect) {
    const RuleCase& c = GetParam();
    const auto vcd = std::filesystem::temp_directory_path() /
                     ("telvir-rules-" + std::to_string(::getpid()) + "-" + c.name + ".vcd");
    SimOptions options;
    options.silicon = c.silicon;
    if (nanosecondRule(c.rule)) options.portAccessNs = FastPortNs;
    SimModule sim(options);
    RegisterDriver d(sim);
    d.initLines();
    c.prepare(sim, d);
    std::string error;
    ASSERT_TRUE(sim.startTrace(vcd.string(), error)) << error;
    d.enter();
    c.breakIt(sim, d);
    d.exitFull();
    sim.stopTrace();

    const auto& counters = sim.counters();
    EXPECT_EQ(counters.violations, 1u);
    for (std::size_t r = 0; r < counters.rules.size(); ++r)
        EXPECT_EQ(counters.rules[r], r == static_cast<std::size_t>(c.rule) ? 1u : 0u) << ChipRules[r].id;
    c.check(sim);

    // The trace names the rule at the time it was broken, with the counter stepping there.
    std::ifstream in(vcd);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    const std::string marker = std::string("$comment violation ") + ChipRules[static_cast<int>(c.rule)].id + ":";
    const std::size_t at = s.find(marker);
    ASSERT_NE(at, std::string::npos) << s.substr(0, 400);
    EXPECT_EQ(s.find("$comment violation", at + 1), std::string::npos);
    EXPECT_EQ(s.compare(s.find('\n', at) + 1, 4, "b1 ("), 0);
    std::filesystem::remove(vcd);
}

INSTANTIATE_TEST_SUITE_P(Table, ChipRuleTable, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every rule has a case above.
TEST(ChipRulesTable, EveryRuleIsBrokenByACase) {
    for (int r = 0; r < static_cast<int>(ChipRule::Count); ++r) {
        bool covered = false;
        for (const RuleCase& c : Cases) covered = covered || static_cast<int>(c.rule) == r;
        EXPECT_TRUE(covered) << ChipRules[r].id;
    }
}

} // namespace
} // namespace telvir
