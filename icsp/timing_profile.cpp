#include "icsp/timing_profile.h"


#include <array>
#include <cstdio>

namespace telvir {

using namespace icsp;

const char* ProfileName(TimingProfile profile) noexcept {
    return profile == TimingProfile::Fast ? "fast" : "station";
}

bool ParseTimingProfile(std::string_view text, TimingProfile& profile) noexcept {
    if (text == "station") profile = TimingProfile::Station;
    else if (text == "fast") profile = TimingProfile::Fast;
    else return false;
    return true;
}

std::string ProfileLogLine(TimingProfile profile) {
    return profile == TimingProfile::Fast
               ? "Профиль fast: такты фаз по скорости порта, выдержки по линии задержки"
               : "Профиль station: такт линии задержки на каждую фазу";
}

namespace {

struct SampleRange {
    std::uint32_t address;
    int bytes;
};
// The device ID and the configuration bytes hold mixed bits on any chip, erased or not.
constexpr SampleRange Ranges[] = {{DevIdAddress, 2}, {ConfigAddress, 14}, {0x000000, 16}};
constexpr int SampleBytes = 2 + 14 + 16;
using Sample = std::array<std::uint8_t, SampleBytes>;

Sample readSample(Icsp& icsp) {
    Sample s{};
    int i = 0;
    for (const SampleRange& r : Ranges) {
        icsp.SetTblPtr(r.address);
        icsp.lines().PhaseTick();
        // At port speed the check reads the way the fast reads of program memory do.
        if (icsp.lines().fastPhases()) {
            icsp.lines().SetData(0);
            for (int b = 0; b < r.bytes; ++b) s[static_cast<std::size_t>(i++)] = icsp.TableReadIncLean();
            icsp.lines().SetData(1);
            continue;
        }
        for (int b = 0; b < r.bytes; ++b) {
            icsp.SendCommand(CmdTableReadInc);
            s[static_cast<std::size_t>(i++)] = icsp.ReadData8();
        }
    }
    return s;
}

std::uint32_t sampleAddress(int index) {
    for (const SampleRange& r : Ranges) {
        if (index < r.bytes) return r.address + static_cast<std::uint32_t>(index);
        index -= r.bytes;
    }
    return 0;
}

} // namespace

LineCheckResult CheckFastLines(Icsp& icsp, int rounds) {
    Lines& lines = icsp.lines();
    const bool wasFast = lines.fastPhases();
    lines.setFastPhases(false);
    lines.EnterProgMode(EntryVariant::F);
    const Sample reference = readSample(icsp);
    LineCheckResult result;
    for (int round = 1; round <= rounds && result.passed; ++round) {
        // A second read at the station's speed in the first round tells a line that differs at
        // any speed from one too slow for port speed; later rounds read at port speed only.
        for (const bool fast : {false, true}) {
            if (!fast && round > 1) continue;
            lines.setFastPhases(fast);
            const Sample got = readSample(icsp);
            lines.setFastPhases(false);
            for (int i = 0; i < SampleBytes; ++i) {
                const auto k = static_cast<std::size_t>(i);
                if (got[k] == reference[k]) continue;
                result.passed = false;
                char buf[512];
                std::snprintf(buf, sizeof buf,
                              "Проверка линий на скорости порта не пройдена: байт %06Xh прочитан %02Xh "
                              "%s, %02Xh медленно (круг %d из %d). Работа идёт в профиле station.",
                              static_cast<unsigned>(sampleAddress(i)), got[k], fast ? "быстро" : "повторно медленно",
                              reference[k], round, rounds);
                result.reason = buf;
                break;
            }
            if (!result.passed) break;
        }
    }
    lines.ExitProgMode(ExitForm::Full);
    lines.setFastPhases(wasFast);
    return result;
}

} // namespace telvir
