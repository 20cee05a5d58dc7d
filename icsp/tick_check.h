#pragma once
// The tick check: before an operation first raises the programming voltage, the adapter's delay
// tick is measured with the port's own clock. A missing or immediate echo (an unplugged adapter,
// a dead delay element) refuses the operation; a short tick lengthens the holds so each keeps its
// datasheet minimum; a long one only warns.
#include "common/reporter.h"
#include "icsp/hold_timing.h"
#include "icsp/icsp.h"
#include "icsp/timing_profile.h"

#include <cstdint>
#include <string>

namespace telvir {

struct TickMeasurement {
    int ticks = 0;            // ticks measured
    int timeouts = 0;         // ticks that ran to Lines::MaxEchoReads without an echo
    double readsPerTick = 0;  // status reads per tick, on average
    double tickUs = 0;        // port clock per tick
    // Port clock per register access: the tick loop does nothing but access the port, so this is
    // the time one access takes, and so the shortest clock phase fast phases would give.
    double accessNs = 0;
};

// Measures `ticks` ticks (fewer when the first 16 all go without an echo). Leaves every line but
// the strobe as it was; the strobe ends down.
TickMeasurement MeasureTick(Lines& lines, int ticks);

enum class TickVerdict {
    Normal,      // counts as they are
    Lengthened,  // short tick: holds lengthened
    Slow,        // much longer than 10 us: holds longer, run slower
    NoEcho,      // refused: the echo does not come
    Immediate,   // refused: the echo is there at once
};

struct TickJudgement {
    TickVerdict verdict = TickVerdict::Normal;
    HoldTicks holds{};
    std::string text;  // log line (empty for Normal); for a refusal, the message box text as well
    bool refused() const noexcept { return verdict == TickVerdict::NoEcho || verdict == TickVerdict::Immediate; }
};

TickJudgement JudgeTick(const TickMeasurement& m);

class TickCheck {
public:
    static constexpr int MeasureTicks = 1000;
    // An echo seen on the first status read of (nearly) every tick is no delay at all.
    static constexpr double MinReadsPerTick = 2.0;
    // A tick this long only warns.
    static constexpr double SlowTickUs = 20.0;
    static constexpr const char* Caption = "Адаптер";
    // Fast phases put one port access between two edges; the chip's clock phase (P2, 40 ns) is the
    // longest of the minimums that gap must meet (P3, P4: 15 ns), with a quarter to spare.
    static constexpr double MinFastAccessNs = 50.0;

    explicit TickCheck(Icsp& icsp) noexcept : icsp_(&icsp) {}

    // Measures the tick once per operation and sets the holds. On a refusal logs the reason, shows
    // it in a message box and returns false: the operation must not raise the programming voltage.
    bool Ensure(Reporter& ui);
    // The operation is over: the next Ensure measures again (and checks the lines again).
    void EndOperation() noexcept {
        measured_ = false;
        icsp_->lines().setFastPhases(false);
    }

    // The profile asked for (station unless set). With fast, Ensure checks the lines at port speed
    // after the tick passed and turns fast phases on for the operation, or falls back and logs why.
    void setProfile(TimingProfile profile) noexcept { profile_ = profile; }
    TimingProfile profile() const noexcept { return profile_; }
    // The profile the current operation runs at.
    TimingProfile activeProfile() const noexcept { return active_; }
    // The last line check (passed, no reason, when none ran).
    const LineCheckResult& lineCheck() const noexcept { return lineCheck_; }

    const TickMeasurement& lastMeasurement() const noexcept { return measurement_; }
    const TickJudgement& lastJudgement() const noexcept { return judgement_; }
    // Ticks spent measuring, kept apart from the sequences' ticks.
    std::uint64_t measuringTicks() const noexcept { return measuringTicks_; }

private:
    Icsp* icsp_;
    bool measured_ = false;
    TickMeasurement measurement_{};
    TickJudgement judgement_{};
    std::uint64_t measuringTicks_ = 0;
    TimingProfile profile_ = TimingProfile::Station;
    TimingProfile active_ = TimingProfile::Station;
    LineCheckResult lineCheck_{};
};

} // namespace telvir
