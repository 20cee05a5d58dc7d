#pragma once
// Timing profiles. The station's profile waits a tick for every clock phase; the fast profile runs
// clock phases and data set-up at port speed (the chip's minimums there are tens of nanoseconds,
// one port access is about 1 us) and keeps every hold in ticks. Fast phases are used only after
// CheckFastLines found the lines read the same at both speeds.
#include "icsp/icsp.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace telvir {

enum class TimingProfile : std::uint8_t { Station, Fast };

// "station" / "fast": the CLI's --profile value, the settings value and the journal's column.
const char* ProfileName(TimingProfile profile) noexcept;
// Accepts the names above; false (and `profile` unchanged) for anything else.
bool ParseTimingProfile(std::string_view text, TimingProfile& profile) noexcept;

// The log line a run starts with.
std::string ProfileLogLine(TimingProfile profile);

struct LineCheckResult {
    bool passed = true;
    std::string reason;  // on a difference: where, what each speed read, and the fall-back
};

// Reads the device ID, the configuration bytes and the first program words once at the station's
// speed, then `rounds` times at each speed, all in one programming-mode session, and compares
// every byte. Leaves the lines' phase setting as it found it and ends with the full exit form.
LineCheckResult CheckFastLines(Icsp& icsp, int rounds = 3);

} // namespace telvir
