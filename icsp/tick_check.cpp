/*
 * Measures the adapter's delay tick against the port clock, judges it, and turns the result into
 * hold counts for the operation. TickCheck::Ensure runs the chain once per operation: MeasureTick
 * counts echo reads and time, JudgeTick picks a verdict and text, and HoldsForTick supplies the
 * station holds. For the fast profile it then checks the port access time and CheckFastLines
 * before turning fast phases on with FastHoldsForTick. The result stays cached in `measured_`
 * until EndOperation clears it.
 */
#include "icsp/tick_check.h"

#include <cmath>
#include <cstdio>

namespace telvir {

// Starts from the default counts and only lengthens a hold, never shortens it. For example, if a
// rule's minimum times the margin came to 1100 us and the tick is 8 us, a count whose product
// falls short becomes ceil(1100 / 8) = 138.
HoldTicks HoldsForTick(double tickUs) noexcept {
    HoldTicks holds;
    // The negated test also catches zero, negative and NaN ticks, which return the defaults
    // instead of dividing by them.
    if (!(tickUs > 0)) return holds;
    for (const HoldRule& rule : HoldRules) {
        int& ticks = holds.*rule.ticks;
        const double needed = rule.minimumUs * HoldMargin;
        // When the tick is long enough, every count stays at its default, so the result equals
        // HoldTicks{}; JudgeTick relies on that equality.
        if (ticks * tickUs < needed) ticks = static_cast<int>(std::ceil(needed / tickUs));
    }
    return holds;
}

// Unlike HoldsForTick, each count is computed from the chip's time alone, so a long tick can give
// fewer ticks than the defaults. The erase by code is timed by EraseByCodeLongestUs rather than
// its rule minimum.
HoldTicks FastHoldsForTick(double tickUs) noexcept {
    HoldTicks holds;
    if (!(tickUs > 0)) return holds;
    for (const HoldRule& rule : HoldRules) {
        const double chipUs = rule.ticks == &HoldTicks::eraseByCode ? EraseByCodeLongestUs : rule.minimumUs;
        holds.*rule.ticks = static_cast<int>(std::ceil(chipUs * HoldMargin / tickUs));
    }
    return holds;
}

TickMeasurement MeasureTick(Lines& lines, int ticks) {
    Port& port = lines.port();
    TickMeasurement m;
    std::uint64_t reads = 0;
    const std::uint64_t start = port.clockNs();
    for (int t = 0; t < ticks; ++t) {
        lines.SetStrobe(0);
        // WaitEcho returns the number of status reads it made; a return of MaxEchoReads counts as
        // a timeout.
        const int i = lines.WaitEcho();
        lines.SetStrobe(1);
        reads += static_cast<std::uint64_t>(i);
        if (i == Lines::MaxEchoReads) ++m.timeouts;
        ++m.ticks;
        // Sixteen ticks without an echo say enough; the rest would take over a second.
        if (m.ticks == 16 && m.timeouts == 16) break;
    }
    // The elapsed time includes the echo waits, so tickUs is the whole round trip. With 1000 ticks
    // of 10 us and 8 reads each, 10 ms over 10000 accesses gives an accessNs of 1000.
    const std::uint64_t spent = port.clockNs() - start;
    // The guards give zeros when no tick ran, which happens when `ticks` is zero or less.
    m.readsPerTick = m.ticks ? static_cast<double>(reads) / m.ticks : 0;
    m.tickUs = m.ticks ? static_cast<double>(spent) / 1000.0 / m.ticks : 0;
    const std::uint64_t accesses = reads + 2u * static_cast<std::uint64_t>(m.ticks);  // the strobe's two writes
    m.accessNs = accesses ? static_cast<double>(spent) / static_cast<double>(accesses) : 0;
    return m;
}

TickJudgement JudgeTick(const TickMeasurement& m) {
    TickJudgement j;
    char buf[512];
    // The checks run in order. More than half the ticks timing out, or none measured, refuses
    // first; for example, the early break after 16 timeouts gives 32 > 16.
    if (m.ticks == 0 || m.timeouts * 2 > m.ticks) {
        j.verdict = TickVerdict::NoEcho;
        std::snprintf(buf, sizeof buf,
                      "Нет ответа линии задержки: такт %.1f мкс, эхо не пришло за %d чтений порта. "
                      "Программирование не начато. Проверьте, что адаптер подключён к LPT-порту, "
                      "включено его питание и верен адрес порта.",
                      m.tickUs, Lines::MaxEchoReads);
    } else if (m.readsPerTick < TickCheck::MinReadsPerTick) {
        j.verdict = TickVerdict::Immediate;
        std::snprintf(buf, sizeof buf,
                      "Эхо линии задержки приходит сразу: такт %.1f мкс вместо 10 мкс. "
                      "Программирование не начато. Проверьте, что адаптер подключён к LPT-порту "
                      "(вход эха отключённого порта всегда в 1) и исправен элемент задержки.",
                      m.tickUs);
    } else {
        j.holds = HoldsForTick(m.tickUs);
        // Lengthened comes before Slow, so a tick that needed longer holds is never reported as
        // slow.
        if (!(j.holds == HoldTicks{})) {
            j.verdict = TickVerdict::Lengthened;
            std::snprintf(buf, sizeof buf,
                          "Такт %.1f мкс короче 10 мкс: выдержки удлинены до %d (программирование), "
                          "%d (стирание строки), %d (стирание по коду) тактов.",
                          m.tickUs, j.holds.program, j.holds.rowErase, j.holds.eraseByCode);
        } else if (m.tickUs > TickCheck::SlowTickUs) {
            j.verdict = TickVerdict::Slow;
            std::snprintf(buf, sizeof buf,
                          "Такт %.1f мкс длиннее обычных 10 мкс: работа займёт примерно в %.1f раза больше "
                          "времени. Проверьте элемент задержки адаптера.",
                          m.tickUs, m.tickUs / 10.0);
        } else {
            // A Normal verdict returns before `buf` is copied, so its text stays empty and nothing
            // is logged.
            return j;
        }
    }
    j.text = buf;
    return j;
}

bool TickCheck::Ensure(Reporter& ui) {
    // Later calls in the same operation return the cached verdict without touching the port.
    if (measured_) return !judgement_.refused();
    measurement_ = MeasureTick(icsp_->lines(), MeasureTicks);
    measuringTicks_ += static_cast<std::uint64_t>(measurement_.ticks);
    judgement_ = JudgeTick(measurement_);
    measured_ = true;
    if (!judgement_.text.empty()) ui.log(judgement_.text);
    // On a refusal, the holds and the phase setting are left as they were.
    if (judgement_.refused()) {
        ui.messageBox(judgement_.text, Caption);
        return false;
    }
    // The station holds and profile are set first and reset the line check; the fast holds replace
    // them only once the fast profile has passed both checks.
    icsp_->setHolds(judgement_.holds);
    active_ = TimingProfile::Station;
    lineCheck_ = {};
    if (profile_ == TimingProfile::Fast && measurement_.accessNs < MinFastAccessNs) {
        // A port this fast would make a clock phase, a set-up or a hold shorter than the chip allows.
        char buf[400];
        std::snprintf(buf, sizeof buf,
                      "Порт слишком быстр для фаз на скорости порта: доступ %.0f нс, а фаза тактового сигнала "
                      "должна длиться не менее 40 нс (P2), установка и удержание данных не менее 15 нс (P3, P4). "
                      "Работа идёт с тактами фаз профиля station.",
                      measurement_.accessNs);
        lineCheck_ = {false, buf};
        ui.log(lineCheck_.reason);
    } else if (profile_ == TimingProfile::Fast) {
        lineCheck_ = CheckFastLines(*icsp_);
        if (lineCheck_.passed) active_ = TimingProfile::Fast;
        else ui.log(lineCheck_.reason);
    }
    // This is set only after CheckFastLines, which restores whatever phase setting it found.
    icsp_->lines().setFastPhases(active_ == TimingProfile::Fast);
    if (active_ == TimingProfile::Fast) icsp_->setHolds(FastHoldsForTick(measurement_.tickUs));
    // The order of the sequences follows the profile asked for, not the port's speed: a fall-back
    // to the station's phases keeps it.
    icsp_->setProgrammersOrder(profile_ == TimingProfile::Fast);
    return true;
}

} // namespace telvir
