// The tick check: measuring with the port's clock, the verdicts and hold lengths it derives, and
// the station refusing or adapting before the programming voltage first rises.
#include "config/config_sequences.h"
#include "core/recording_view.h"
#include "core/station.h"
#include "icsp/device_ops.h"
#include "icsp/icsp.h"
#include "icsp/id_sequences.h"
#include "icsp/lines.h"
#include "icsp/tick_check.h"
#include "image/image_loading.h"
#include "image/memory_image.h"
#include "port/port.h"
#include "sim/sim_module.h"
#include "tests/support/sim_options.h"
#include "tests/support/station_bench.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <unistd.h>

namespace telvir {
namespace {

// The built-in loader deciphers through a temporary file in the working directory.
class OwnWorkingDirectory : public ::testing::Environment {
public:
    // Makes a folder of its own under the system temp directory, named by process id so concurrent
    // test processes do not share it. It remembers the previous working directory and switches
    // into the new folder before any test runs.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("telvir-tick-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    // The old working directory is restored before the folder is removed, so the process never
    // sits in a deleted directory.
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(dir_);
    }

private:
    std::filesystem::path dir_, previous_;
};
// Registering in a namespace-scope initializer puts the environment in place before main starts
// the tests; gtest takes ownership of the object, and the pointer is kept only to force that
// initialization.
const auto* const ownWorkingDirectory = ::testing::AddGlobalTestEnvironment(new OwnWorkingDirectory);

// ---- hold lengths and verdicts -----------------------------------------------------------------

TEST(HoldsForTick, EveryHoldKeepsItsMinimumWithMarginAndANormalTickKeepsTheCounts) {
    // Sweeps ticks from 0.5 us to 40 us in steps of 0.1 us.
    for (int tenths = 5; tenths <= 400; ++tenths) {
        const double tick = tenths / 10.0;
        const HoldTicks h = HoldsForTick(tick);
        for (const HoldRule& rule : HoldRules) {
            // The rule's pointer to member picks the HoldTicks field it governs, so one loop
            // checks every hold against its own minimum.
            const int ticks = h.*rule.ticks;
            // The hold in microseconds is the tick count times the tick length, and it must reach
            // the rule's minimum scaled by the margin.
            EXPECT_GE(ticks * tick, rule.minimumUs * HoldMargin) << rule.name << " at " << tick;
            // Never shorter than a normal adapter's count, never longer than needed beyond it.
            EXPECT_GE(ticks, HoldTicks{}.*rule.ticks) << rule.name;
            // A count raised above the default must be the smallest that works: one tick fewer has
            // to fall below the margin.
            if (ticks > HoldTicks{}.*rule.ticks) {
                EXPECT_LT((ticks - 1) * tick, rule.minimumUs * HoldMargin);
            }
        }
        // From a 10 us tick up, the default counts already suffice, so nothing is adapted.
        if (tick >= 10.0) {
            EXPECT_EQ(h, HoldTicks{}) << tick;
        }
    }
    // 121 ticks cover 1.1 ms from about 9.1 us up.
    EXPECT_EQ(HoldsForTick(9.0).program, 123);
    // At a 5 us tick, 220 ticks give 1100 us for the program hold and 1100 ticks give 5500 us for
    // the row erase.
    EXPECT_EQ(HoldsForTick(5.0).program, 220);
    EXPECT_EQ(HoldsForTick(5.0).rowErase, 1100);
    EXPECT_EQ(HoldsForTick(5.0).eraseByCode, 5002);
}

// One JudgeTick case. In the measurement, the fourth value is the tick in microseconds that the
// texts quote: the slow case reads 42 over 10, which is 4.2. An empty textPart means the judgement
// must carry no text.
struct VerdictCase {
    const char* name;
    TickMeasurement m;
    TickVerdict verdict;
    const char* textPart;
};

class TickVerdicts : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(TickVerdicts, JudgeTick) {
    const auto& c = GetParam();
    const TickJudgement j = JudgeTick(c.m);
    EXPECT_EQ(j.verdict, c.verdict);
    // A normal verdict has nothing to say, so its text must be empty.
    if (c.textPart[0] == '\0') {
        EXPECT_TRUE(j.text.empty()) << j.text;
    } else {
        EXPECT_NE(j.text.find(c.textPart), std::string::npos) << j.text;
    }
    // Only a lengthened verdict may change the holds; every other verdict keeps the default
    // counts.
    if (j.verdict != TickVerdict::Lengthened) {
        EXPECT_EQ(j.holds, HoldTicks{});
    }
}

// The boundaries in these cases: a 10 us or 20 us tick is normal and 42 us is slow. A 7 us tick is
// lengthened. A reads value of 1.9 is immediate, while 2.0 already lengthens. With no echo, 16 of
// 16 ticks, or 501 of 1000 ticks, give NoEcho. So does an empty measurement.
INSTANTIATE_TEST_SUITE_P(
    Cases, TickVerdicts,
    ::testing::Values(
        VerdictCase{"normal", {1000, 0, 10.0, 12.0}, TickVerdict::Normal, ""},
        VerdictCase{"exactlyTen", {1000, 0, 8.0, 10.0}, TickVerdict::Normal, ""},
        VerdictCase{"twentyIsNotYetSlow", {1000, 0, 18.0, 20.0}, TickVerdict::Normal, ""},
        VerdictCase{"slow", {1000, 0, 40.0, 42.0}, TickVerdict::Slow, "в 4.2 раза"},
        VerdictCase{"short", {1000, 0, 5.0, 7.0}, TickVerdict::Lengthened, "Такт 7.0 мкс короче 10 мкс: выдержки удлинены до 158"},
        VerdictCase{"noEcho", {16, 16, 1201.0, 1203.0}, TickVerdict::NoEcho, "такт 1203.0 мкс"},
        VerdictCase{"mostlyNoEcho", {1000, 501, 700.0, 700.0}, TickVerdict::NoEcho, "не пришло"},
        VerdictCase{"nothingMeasured", {0, 0, 0, 0}, TickVerdict::NoEcho, "не пришло"},
        VerdictCase{"immediate", {1000, 0, 1.0, 3.0}, TickVerdict::Immediate, "такт 3.0 мкс"},
        VerdictCase{"almostImmediate", {1000, 0, 1.9, 3.9}, TickVerdict::Immediate, "приходит сразу"},
        VerdictCase{"twoReads", {1000, 0, 2.0, 4.0}, TickVerdict::Lengthened, "удлинены"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- measuring on the simulated port -----------------------------------------------------------

struct MeasureCase {
    // One measuring case: simulator options and the tick length, reads per tick and tick count
    // that MeasureTick must report for them.
    const char* name;
    SimOptions options;
    double tickUs;
    double readsPerTick;
    int ticks;
};

// Simulator options whose echo comes the given number of microseconds after the strobe; the
// simulator takes the delay in nanoseconds.
SimOptions echoUs(std::uint32_t us) {
    SimOptions o;
    o.echoDelayNs = us * 1000;
    return o;
}
using test::NoAdapter;
using test::WithEcho;

class TickMeasuring : public ::testing::TestWithParam<MeasureCase> {};

TEST_P(TickMeasuring, UsesTheModelledClock) {
    const auto& c = GetParam();
    SimModule sim(c.options);
    Port port(sim);
    Lines lines(port);
    lines.InitLines();
    // The registers are snapshotted after InitLines, so the measurement is shown to leave both
    // registers as it found them.
    const std::uint8_t data = sim.dataRegister(), control = sim.controlRegister();
    const TickMeasurement m = MeasureTick(lines, 1000);
    EXPECT_EQ(m.ticks, c.ticks);
    EXPECT_DOUBLE_EQ(m.tickUs, c.tickUs);
    EXPECT_DOUBLE_EQ(m.readsPerTick, c.readsPerTick);
    // Only the strobe moved, and it is down again; the measuring ticks are not the sequences'.
    EXPECT_EQ(sim.dataRegister(), data);
    EXPECT_EQ(sim.controlRegister(), control);
    EXPECT_EQ(lines.tickCount(), 0u);
}

// In these cases the tick is two microseconds more than the reads per tick. An echo after 20 us
// gives 20 reads and a 22 us tick. No delay, a stuck echo or no adapter all give 1 read and 3 us.
// With no echo, each tick runs out at 1201 reads and the measurement stops after 16 ticks.
INSTANTIATE_TEST_SUITE_P(
    Cases, TickMeasuring,
    ::testing::Values(MeasureCase{"default", {}, 12.0, 10.0, 1000},
                      MeasureCase{"echo20", echoUs(20), 22.0, 20.0, 1000},
                      MeasureCase{"echo5", echoUs(5), 7.0, 5.0, 1000},
                      MeasureCase{"echo0", echoUs(0), 3.0, 1.0, 1000},
                      MeasureCase{"stuck", WithEcho(SimOptions::Echo::Stuck), 3.0, 1.0, 1000},
                      MeasureCase{"noAdapter", NoAdapter(), 3.0, 1.0, 1000},
                      // Sixteen ticks without an echo end the measurement.
                      MeasureCase{"none", WithEcho(SimOptions::Echo::None), 1203.0, 1201.0, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the station -----------------------------------------------------------------------------

// The shared station bench with the tick check installed (or not) and the simulator's event log on.
struct Rig : test::StationBench {
    // The check is built on the bench's icsp whether or not it is installed. The event log is
    // switched on so that vppRises has events to count.
    explicit Rig(SimOptions options = {}, bool withCheck = true) : StationBench(std::move(options)), check(icsp) {
        if (withCheck) station.setTickCheck(&check);
        sim->setLogging(true);
    }
    // Counts entries into programming, whether accepted or refused; both mean Vpp went up, so zero
    // proves the voltage never rose.
    std::size_t vppRises() const {
        return static_cast<std::size_t>(std::count_if(sim->events().begin(), sim->events().end(), [](const auto& e) {
            return e.kind == SimModule::EventKind::EnterProgramming || e.kind == SimModule::EventKind::EntryRefused;
        }));
    }

    TickCheck check;
};

struct BrokenCase {
    const char* name;
    SimOptions options;
    const char* textPart;
};

class BrokenDelay : public ::testing::TestWithParam<BrokenCase> {};

// Every station command must be refused by the tick check alone: Vpp never rises, no sequence tick
// is sent, and one message box explains the reason.
TEST_P(BrokenDelay, EveryCommandIsRefusedBeforeVppRises) {
    const auto& c = GetParam();
    using Command = std::function<bool(Station&)>;
    const std::pair<const char*, Command> commands[] = {
        {"auto", [](Station& s) { return s.autoRun() == AutoResult::Refused; }},
        {"prog", [](Station& s) { return s.program() == CommandResult::Refused; }},
        {"read", [](Station& s) { return s.readChip() == CommandResult::Refused; }},
        {"blank", [](Station& s) { return s.blankCheck() == CommandResult::Refused; }},
        {"compare", [](Station& s) { return s.verify() == CommandResult::Refused; }},
        {"erase", [](Station& s) { return s.eraseProgramMemory() == CommandResult::Refused; }},
        {"eraseAll", [](Station& s) { return s.eraseAll() == CommandResult::Refused; }},
        {"rdId", [](Station& s) { return s.readIds() == CommandResult::Refused; }},
        {"connection", [](Station& s) { return s.TestConnection() == CommandResult::Refused; }},
    };
    for (const auto& [name, command] : commands) {
        SCOPED_TRACE(name);
        // A fresh rig for each command, so an earlier refusal leaves no events, ticks or message
        // boxes behind.
        Rig rig(c.options);
        EXPECT_TRUE(command(rig.station));
        EXPECT_EQ(rig.vppRises(), 0u);
        EXPECT_EQ(rig.lines.tickCount(), 0u);
        ASSERT_EQ(rig.ui.messageBoxes.size(), 1u);
        const std::string& text = rig.ui.messageBoxes[0].text;
        EXPECT_NE(text.find(c.textPart), std::string::npos) << text;
        EXPECT_NE(text.find("Проверьте"), std::string::npos) << text;
        EXPECT_EQ(rig.ui.messageBoxes[0].caption, TickCheck::Caption);
        // Logged as well, and the station is free for the next command.
        EXPECT_NE(std::find(rig.ui.lines.begin(), rig.ui.lines.end(), text), rig.ui.lines.end());
        // A refusal must not leave the station busy, or the next command would be blocked.
        EXPECT_FALSE(rig.station.Busy());
    }
}

// A stuck echo, a missing adapter and an echo with no delay all measure a 3 us tick, which is too
// fast to be real. A missing echo measures the 1203 us timeout tick.
INSTANTIATE_TEST_SUITE_P(Faults, BrokenDelay,
                         ::testing::Values(BrokenCase{"stuck", WithEcho(SimOptions::Echo::Stuck), "такт 3.0 мкс"},
                                           BrokenCase{"noAdapter", NoAdapter(), "такт 3.0 мкс"},
                                           BrokenCase{"immediate", echoUs(0), "такт 3.0 мкс"},
                                           BrokenCase{"none", WithEcho(SimOptions::Echo::None), "такт 1203.0 мкс"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StationTick, ShortTickLengthensTheHoldsAndTheRunKeepsEveryRule) {
    // An echo after 5 us gives a 7 us tick, shorter than 10 us, so the check lengthens the holds
    // instead of refusing.
    Rig rig(echoUs(5));
    EXPECT_EQ(rig.station.autoRun(), AutoResult::Ok);
    EXPECT_EQ(rig.sim->counters().violations, 0u);
    EXPECT_TRUE(rig.chipHoldsImage());
    // 158 ticks of 7 us make 1106 us, the first count past 1.1 ms.
    EXPECT_EQ(rig.icsp.holds().program, 158);   // 1.1 ms / 7 us
    // 786 times 7 us is 5502 us.
    EXPECT_EQ(rig.icsp.holds().rowErase, 786);  // 5.5 ms / 7 us
    EXPECT_EQ(rig.icsp.holds().eraseByCode, 5002);
    const auto lengthened = std::find_if(rig.ui.allLog.begin(), rig.ui.allLog.end(),
                                         [](const std::string& l) { return l.find("удлинены") != std::string::npos; });
    EXPECT_NE(lengthened, rig.ui.allLog.end());
    EXPECT_TRUE(rig.ui.messageBoxes.empty());

    // The same short tick without the check: the chip counts the holds that fell short.
    Rig unchecked(echoUs(5), false);
    unchecked.station.autoRun();
    EXPECT_GT(unchecked.sim->counters().rules[static_cast<int>(ChipRule::ProgramHold)], 0u);
    EXPECT_GT(unchecked.sim->counters().rules[static_cast<int>(ChipRule::RowEraseTime)], 0u);
}

TEST(StationTick, NormalTickKeepsEveryCountAndCostsUnderOnePercent) {
    // With the default 12 us tick, the checked and the plain run must behave identically apart
    // from the measurement itself.
    Rig checked;
    Rig plain({}, false);
    EXPECT_EQ(checked.station.autoRun(), AutoResult::Ok);
    EXPECT_EQ(plain.station.autoRun(), AutoResult::Ok);
    // The same sequences, tick for tick; the measuring ticks are counted apart.
    EXPECT_EQ(checked.lines.tickCount(), plain.lines.tickCount());
    // The simulator's total ticks differ by exactly the measuring ticks, and those equal one
    // MeasureTicks batch, so the whole auto run measured once.
    EXPECT_EQ(checked.sim->counters().ticks, plain.sim->counters().ticks + checked.check.measuringTicks());
    EXPECT_EQ(checked.check.measuringTicks(), static_cast<std::uint64_t>(TickCheck::MeasureTicks));
    EXPECT_EQ(checked.icsp.holds(), HoldTicks{});
    EXPECT_EQ(checked.sim->counters().violations, 0u);
    EXPECT_EQ(checked.ui.allLog, plain.ui.allLog);  // nothing to say about a normal tick
    // Measured once per operation: at most 1% of the run's modelled time.
    const double extra = static_cast<double>(checked.sim->modelledNs() - plain.sim->modelledNs());
    EXPECT_LE(extra, 0.01 * static_cast<double>(checked.sim->modelledNs()));
}

// Runs every station command and sequence with the check installed: erases, program, verify, read,
// each configuration mode, protection and the ID writes and reads. Afterwards every chip rule
// counter must still be zero.
TEST(StationTick, EveryStationSequenceKeepsEveryRule) {
    Rig rig;
    Station& s = rig.station;
    EXPECT_EQ(s.eraseAll(), CommandResult::Ok);
    EXPECT_EQ(s.program(), CommandResult::Ok);
    EXPECT_EQ(s.verify(), CommandResult::Ok);
    EXPECT_EQ(s.readChip(), CommandResult::Ok);
    // The blank check's result is not asserted; only the rules it keeps matter here.
    s.blankCheck();
    EXPECT_EQ(s.readIds(), CommandResult::Ok);
    EXPECT_EQ(s.TestConnection(), CommandResult::Ok);
    for (std::uint8_t mode : {ConfigSequences::ModeAsIs, ConfigSequences::ModeUnprotected, ConfigSequences::ModeProtected}) {
        rig.config.WriteWordConfig(mode);
        rig.config.ReadConfig();
    }
    rig.ui.protect = true;
    s.writeProtection();
    s.eraseProgramMemory();
    s.eraseAll();
    // The ID words derived from serial 0x123456 are loaded, then written and read back through the
    // ID sequences.
    rig.ids.WriteIdSequence(SerialToIdWords(0x123456));
    rig.ids.WrId();
    rig.ids.RdId();
    EXPECT_EQ(s.autoRun(), AutoResult::Ok);
    EXPECT_EQ(rig.sim->counters().violations, 0u);
    // Checks each rule counter by index, naming the rule's id when one is not zero.
    for (std::size_t r = 0; r < rig.sim->counters().rules.size(); ++r)
        EXPECT_EQ(rig.sim->counters().rules[r], 0u) << ChipRules[r].id;
    EXPECT_TRUE(rig.chipHoldsImage());
}

} // namespace
} // namespace telvir
