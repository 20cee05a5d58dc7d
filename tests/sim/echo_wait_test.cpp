// A tick's wait for the echo answered in one call (SimModule::waitIn) against the same wait made
// read by read, as a backend that only passes single accesses on makes it: modelled time, ticks,
// counters, the decoded log and the chip's memories must come out the same, for the station's
// own sequences and under the faults and readings that change when (or whether) the echo shows.
#include "config/config_sequences.h"
#include "core/recording_view.h"
#include "icsp/device_ops.h"
#include "icsp/icsp.h"
#include "icsp/lines.h"
#include "image/image_loading.h"
#include "image/memory_image.h"
#include "port/port.h"
#include "sim/sim_module.h"
#include "tests/support/sim_options.h"
#include "tests/support/sim_rig.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace telvir {
namespace {

constexpr std::uint16_t Base = Port::DefaultLptBase;
constexpr std::uint16_t Status = Base + 1;

using test::SimRig;

// A rig whose ticks wait for the echo in one call, or read by read.
std::unique_ptr<SimRig> rig(const SimOptions& options, bool waitsAtOnce) {
    auto r = std::make_unique<SimRig>(options);
    r->tap.waitsAtOnce = waitsAtOnce;
    return r;
}

// Everything the model keeps that a wait could have moved, field by field so a failure names it.
void expectSameModel(const SimRig& a, const SimRig& b, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(a.lines.tickCount(), b.lines.tickCount());
    EXPECT_EQ(a.sim.modelledNs(), b.sim.modelledNs());
    const SimCounters& x = a.sim.counters();
    const SimCounters& y = b.sim.counters();
    EXPECT_EQ(x.ticks, y.ticks);
    EXPECT_EQ(x.portReads, y.portReads);
    EXPECT_EQ(x.portWrites, y.portWrites);
    EXPECT_EQ(x.violations, y.violations);
    EXPECT_EQ(x.rules, y.rules);
    EXPECT_EQ(x.programCycles, y.programCycles);
    EXPECT_EQ(x.rowErases, y.rowErases);
    EXPECT_EQ(x.codeErases, y.codeErases);
    EXPECT_EQ(x.eepromWrites, y.eepromWrites);

    const auto& tx = a.sim.transactions();
    const auto& ty = b.sim.transactions();
    ASSERT_EQ(tx.size(), ty.size());
    for (std::size_t i = 0; i < tx.size(); ++i) {
        ASSERT_TRUE(tx[i].tick == ty[i].tick && tx[i].command == ty[i].command && tx[i].operand == ty[i].operand &&
                    tx[i].address == ty[i].address && tx[i].isRead == ty[i].isRead && tx[i].byteRead == ty[i].byteRead &&
                    tx[i].holdTicks == ty[i].holdTicks)
            << "transaction " << i;
    }
    const auto& ex = a.sim.events();
    const auto& ey = b.sim.events();
    ASSERT_EQ(ex.size(), ey.size());
    for (std::size_t i = 0; i < ex.size(); ++i) {
        ASSERT_TRUE(ex[i].kind == ey[i].kind && ex[i].tick == ey[i].tick && ex[i].address == ey[i].address &&
                    ex[i].value == ey[i].value && ex[i].rule == ey[i].rule && ex[i].timeNs == ey[i].timeNs)
            << "event " << i;
    }

    std::uint32_t programDiffs = 0;
    for (std::uint32_t addr = 0; addr < SimModule::ProgramBytes; ++addr)
        if (a.sim.programByte(addr) != b.sim.programByte(addr)) ++programDiffs;
    EXPECT_EQ(programDiffs, 0u);
    for (int i = 0; i < SimModule::ConfigBytes; ++i) EXPECT_EQ(a.sim.configByte(i), b.sim.configByte(i)) << "config " << i;
    for (int i = 0; i < SimModule::IdWordCount; ++i) EXPECT_EQ(a.sim.idWord(i), b.sim.idWord(i)) << "ID " << i;
    std::uint32_t eepromDiffs = 0;
    for (std::uint32_t offset = 0; offset < SimModule::EepromBytes; ++offset)
        if (a.sim.eepromByte(offset) != b.sim.eepromByte(offset)) ++eepromDiffs;
    EXPECT_EQ(eepromDiffs, 0u);
    EXPECT_EQ(a.hooks.allLog, b.hooks.allLog);
}

// A short run of device commands that erases, writes and reads back a few rows, sets the
// configuration and reads the ID block: every hold length the station uses, kept short so that
// the read-by-read side stays quick under 1201 reads per tick.
std::vector<int> shortRun(SimRig& s) {
    std::vector<int> results;
    results.push_back(s.ops.TestConnection());
    s.ops.EraseChip();
    s.lines.EnterProgMode(EntryVariant::A);
    s.icsp.SinglePanelSetup();
    s.icsp.RowErase(0x40);
    s.icsp.WriteBlock8(0x40, {0x1234, 0x5678, 0x9ABC, 0xDEF0});
    s.icsp.WriteBlock8(0x44, {0x0F0F, 0xF0F0, 0x00FF, 0xFF00});
    s.icsp.SetTblPtr(0x80);
    for (int w = 0; w < 8; ++w) results.push_back(s.icsp.ReadWord());
    s.lines.ExitProgMode(ExitForm::Full);
    // Erased configuration but for the oscillator byte, unprotected: the write and its read-back
    // are what count.
    for (int k = 0; k < SimModule::ConfigBytes; ++k) s.image->ConfigWrite[k] = SimModule::ConfigMask[k];
    s.image->ConfigWrite[1] = 0x22;
    results.push_back(s.config.WriteWordConfig(0));
    s.ops.ReadIdWords();
    return results;
}

SimOptions withSilicon(const char* reading, SimOptions options = {}) {
    std::string error;
    EXPECT_TRUE(ParseSimSilicon(reading, options, error)) << error;
    return options;
}

SimOptions withTiming(std::uint32_t portAccessNs, std::uint32_t echoDelayNs) {
    SimOptions options;
    options.portAccessNs = portAccessNs;
    options.echoDelayNs = echoDelayNs;
    return options;
}

TEST(EchoWait, AnsweredAtOnceMatchesReadByReadForDeviceCommands) {
    struct Case {
        const char* name;
        SimOptions options;
        bool answeredAtOnce;  // false: the simulator itself falls back to single reads
    };
    const Case cases[] = {
        {"defaults", {}, true},
        {"strict readings", withSilicon("strict"), true},
        {"row erase timed by the clock held high", withSilicon("row-erase=clock-high"), true},
        {"slow-echo=40: the read count, not the time, decides", test::WithFault("slow-echo=40"), true},
        {"echo=none: every tick runs out its reads", test::WithFault("echo=none"), true},
        {"echo=stuck: the first read shows it", test::WithFault("echo=stuck"), true},
        {"no adapter", test::WithFault("no-adapter"), true},
        {"no chip, data stuck low", test::WithFault("no-chip=low"), true},
        {"echo not a whole number of accesses away", withTiming(700, 10000), true},
        {"port so fast that the echo never shows in time", withTiming(7, 10000), true},
        {"echo sooner than one access", withTiming(1000, 300), true},
        {"slow edges watch single reads", test::WithFault("slow-edges=3"), false},
    };
    for (const Case& c : cases) {
        const auto atOnce = rig(c.options, true);
        const auto readByRead = rig(c.options, false);
        const std::vector<int> a = shortRun(*atOnce);
        const std::vector<int> b = shortRun(*readByRead);
        EXPECT_EQ(a, b) << c.name;
        expectSameModel(*atOnce, *readByRead, c.name);
        EXPECT_EQ(readByRead->tap.singleReads, readByRead->sim.counters().portReads) << c.name;
        if (c.answeredAtOnce) {
            // Only the data-line reads stay single; no tick's wait went read by read.
            EXPECT_LT(atOnce->tap.singleReads * 4, atOnce->sim.counters().portReads) << c.name;
        }
    }
}

// The station's largest job, the built-in image programmed and verified, on both paths.
TEST(EchoWait, ProgramAndVerifyOfTheBuiltInImageIsTheSameReadByRead) {
    std::unique_ptr<SimRig> sides[2] = {rig(SimOptions{}, true), rig(SimOptions{}, false)};
    for (auto& s : sides) {
        s->sim.setLogging(false);  // millions of transactions; counters, time and memory say enough
        RecordingView loadUi;
        ASSERT_EQ(LoadBuiltInImage(*s->image, loadUi), 0);
        EXPECT_TRUE(s->ops.WriteProgMem());
        s->ops.ReadProgMem();
        EXPECT_TRUE(s->ops.CompareProgMem());
        EXPECT_EQ(s->sim.counters().violations, 0u);
    }
    expectSameModel(*sides[0], *sides[1], "program + verify");
}

// The simulator's answer to one wait, from the register level: a wait that begins part-way
// through a tick (some reads already made), with the strobe down, on a bit that is already set,
// and with no reads allowed.
TEST(EchoWait, OneWaitFromAnyPointOfATick) {
    struct Case {
        const char* name;
        SimOptions options;
        bool strobeUp;
        int readsBefore;
        std::uint8_t mask;
        int maxReads;
    };
    const std::uint8_t echo = Lines::EchoBit;
    const Case cases[] = {
        {"fresh tick", {}, true, 0, echo, 1201},
        {"after three single reads", {}, true, 3, echo, 1201},
        {"after the echo already showed", {}, true, 12, echo, 1201},
        {"cut short by maxReads", {}, true, 0, echo, 4},
        {"no reads allowed", {}, true, 0, echo, 0},
        {"strobe down: the echo never shows", {}, false, 0, echo, 50},
        {"a bit that reads 1 already (pulled up)", {}, true, 0, 0x01, 1201},
        {"an empty mask", {}, true, 0, 0x00, 30},
        {"slow-echo=25 after five reads", test::WithFault("slow-echo=25"), true, 5, echo, 1201},
        {"echo=none", test::WithFault("echo=none"), true, 0, echo, 1201},
        {"echo 10 us at 3 us a read", withTiming(3000, 10000), true, 1, echo, 1201},
    };
    for (const Case& c : cases) {
        SimModule sides[2] = {SimModule(c.options), SimModule(c.options)};
        int reads[2] = {0, 0};
        std::uint8_t after[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            SimModule& sim = sides[i];
            sim.out(Base, c.strobeUp ? 0x0E : 0x0C);
            for (int r = 0; r < c.readsBefore; ++r) sim.in(Status);
            if (i == 0) {
                reads[i] = sim.waitIn(Status, c.mask, c.maxReads);
            } else {
                while (reads[i] < c.maxReads) {
                    ++reads[i];
                    if (sim.in(Status) & c.mask) break;
                }
            }
            after[i] = sim.in(Status);  // the next read continues the tick where the wait left it
        }
        EXPECT_EQ(reads[0], reads[1]) << c.name;
        EXPECT_EQ(after[0], after[1]) << c.name;
        EXPECT_EQ(sides[0].modelledNs(), sides[1].modelledNs()) << c.name;
        EXPECT_EQ(sides[0].counters().portReads, sides[1].counters().portReads) << c.name;
    }
}

} // namespace
} // namespace telvir
