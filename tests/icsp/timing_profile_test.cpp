// The line check before fast phases, on the simulated module: it passes on good lines, fails on
// slow ones (naming the byte), leaves the phase setting as it was and breaks no chip rule.
#include "icsp/timing_profile.h"
#include "sim/sim_module.h"

#include <gtest/gtest.h>

#include <string>

namespace telvir {
namespace {

struct CheckRun {
    LineCheckResult result;
    std::uint64_t violations = 0;
    bool fastAfter = false;
};

CheckRun runCheck(std::uint32_t slowEdgesNs, bool fastBefore) {
    SimOptions options;
    options.slowEdgesNs = slowEdgesNs;
    SimModule sim(options);
    Port port(sim);
    Lines lines(port);
    Icsp icsp(lines);
    lines.InitLines();
    lines.setFastPhases(fastBefore);
    CheckRun r;
    r.result = CheckFastLines(icsp);
    r.violations = sim.counters().violations;
    r.fastAfter = lines.fastPhases();
    EXPECT_FALSE(sim.lines().programming);
    return r;
}

TEST(CheckFastLines, PassesOnGoodLinesAndFailsOnSlowOnesSayingWhere) {
    struct Case {
        std::uint32_t slowEdgesNs;
        bool passes;
    };
    // A fast read comes 2 us after the chip changed the line, a station read more than 10 us after.
    for (const Case c : {Case{0, true}, Case{1000, true}, Case{5000, false}, Case{9000, false}}) {
        for (const bool fastBefore : {false, true}) {
            SCOPED_TRACE(std::to_string(c.slowEdgesNs) + (fastBefore ? " fast before" : ""));
            const CheckRun r = runCheck(c.slowEdgesNs, fastBefore);
            EXPECT_EQ(r.result.passed, c.passes);
            EXPECT_EQ(r.result.reason.empty(), c.passes);
            EXPECT_EQ(r.violations, 0u);
            EXPECT_EQ(r.fastAfter, fastBefore);
            if (!c.passes) {
                // The device ID is the first byte read, and its bits are mixed on any chip.
                EXPECT_NE(r.result.reason.find("3FFFFEh"), std::string::npos) << r.result.reason;
                EXPECT_NE(r.result.reason.find("24h медленно"), std::string::npos) << r.result.reason;
                EXPECT_NE(r.result.reason.find("профиле station"), std::string::npos) << r.result.reason;
            }
        }
    }
}

TEST(TimingProfileNames, RoundTripAndRefuseAnythingElse) {
    for (const TimingProfile p : {TimingProfile::Station, TimingProfile::Fast}) {
        TimingProfile parsed = p == TimingProfile::Fast ? TimingProfile::Station : TimingProfile::Fast;
        ASSERT_TRUE(ParseTimingProfile(ProfileName(p), parsed));
        EXPECT_EQ(parsed, p);
    }
    for (const char* bad : {"", "Fast", "fast ", "quick", "station\\0"}) {
        TimingProfile parsed = TimingProfile::Fast;
        EXPECT_FALSE(ParseTimingProfile(bad, parsed)) << bad;
        EXPECT_EQ(parsed, TimingProfile::Fast);
    }
}

} // namespace
} // namespace telvir
