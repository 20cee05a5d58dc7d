// The simulated adapter: register bytes in, lines out, and the modelled time every port access
// costs. The chip behind it (sim_icsp.cpp) sees only the lines' edges.
#include "sim/adapter_wiring.h"
#include "sim/sim_module.h"

#include <climits>
#include <thread>

namespace telvir {

using namespace adapter_wiring;

void SimModule::out(std::uint16_t address, std::uint8_t value) noexcept {
    ++counters_.portWrites;
    at_ = now_;
    now_ += options_.portAccessNs;
    if (options_.realtime) pace();
    if (address == base_) {
        applyWrite(value, control_);
        updateStatus();
    } else if (address == static_cast<std::uint16_t>(base_ + ControlOffset)) {
        applyWrite(data_, value);
        updateStatus();
    }
    if (trace_.isOpen()) traceChanges();
}

// The status bits that change only with a register write, kept ready for the reads that wait for
// the echo (most of all port accesses).
void SimModule::updateStatus() noexcept {
    if (options_.noAdapter) {
        statusBase_ = StatusNoAdapter;
        return;
    }
    const std::uint8_t dataInWas = statusBase_ & DataIn;
    statusBase_ = StatusIdle;
    if (!dataLineLevel()) statusBase_ |= DataIn;
    if (options_.echo == SimOptions::Echo::Stuck) statusBase_ |= Echo;
    if ((statusBase_ & DataIn) != dataInWas) {
        dataInChangeNs_ = at_;
        dataInBefore_ = dataInWas;
    }
}

std::uint8_t SimModule::in(std::uint16_t address) noexcept {
    ++counters_.portReads;
    at_ = now_;
    now_ += options_.portAccessNs;
    if (options_.realtime) pace();
    std::uint8_t result = 0xFF;
    if (address == static_cast<std::uint16_t>(base_ + StatusOffset)) {
        result = statusBase_;
        if (options_.slowEdgesNs && at_ - dataInChangeNs_ < options_.slowEdgesNs)
            result = static_cast<std::uint8_t>((result & ~DataIn) | dataInBefore_);
        if (data_ & Strobe) {
            if (echoCount_ < INT_MAX) ++echoCount_;
            if (!options_.noAdapter && echoNow()) result |= Echo;
        }
    } else if (address == base_) {
        result = data_;
    } else if (address == static_cast<std::uint16_t>(base_ + ControlOffset)) {
        result = control_;
    }
    if (trace_.isOpen()) traceChanges();
    return result;
}

bool SimModule::echoNow() const noexcept {
    switch (options_.echo) {
    case SimOptions::Echo::Stuck: return true;
    case SimOptions::Echo::None: return false;
    case SimOptions::Echo::Delayed: break;
    }
    return (data_ & Strobe) && echoCount_ >= options_.echoReads && at_ - strobeRiseNs_ >= options_.echoDelayNs;
}

SimModule::Lines SimModule::lines() const noexcept {
    Lines l;
    l.clock = control_ & Clock;
    l.dataOut = !(data_ & DataOut);
    l.dataLine = dataLineLevel();
    l.vpp = data_ & Vpp;
    l.strobe = data_ & Strobe;
    l.echo = echoNow();
    l.programming = programming_;
    return l;
}

void SimModule::applyWrite(std::uint8_t data, std::uint8_t control) noexcept {
    const std::uint8_t oldData = data_;
    const std::uint8_t oldControl = control_;
    data_ = data;
    control_ = control;

    const std::uint8_t dataChanged = oldData ^ data;
    if (dataChanged & Strobe) {
        echoCount_ = 0;
        if (data & Strobe) {
            ++counters_.ticks;
            strobeRiseNs_ = at_;
        }
    }
    const bool chipAttached = !options_.noAdapter && options_.noChip == SimOptions::DataStuck::None;
    if (!chipAttached) return;

    if (dataChanged & Vpp) {
        if (data & Vpp) {
            if (!programming_) {
                // High-voltage entry needs the clock and the data line low while Vpp rises.
                if (!(control & Clock) && !dataLineLevel()) {
                    enterProgramming();
                } else {
                    event(EventKind::EntryRefused, 0, control & Clock);
                }
            }
        } else if (programming_) {
            leaveProgramming();
        }
    }
    if (!programming_) return;
    // The chip holds its erase only while the data line stays low.
    if (erasePending_ == EraseKind::Code && dataLineLevel()) eraseDataRose_ = true;
    if ((dataChanged & DataOut) && clockSinceEntry_) {
        if (at_ - clockFallNs_ < chip_timing::DataHoldNs) violation(ChipRule::DataHold, tblptr_, at_ - clockFallNs_);
        dataEdgeNs_ = at_;
    }
    if ((oldControl ^ control) & Clock) {
        if (clockSinceEntry_ && at_ - clockEdgeNs_ < chip_timing::ClockPhaseNs)
            violation(ChipRule::ClockPhase, tblptr_, at_ - clockEdgeNs_);
        if (clockSinceEntry_ && !(control & Clock) && at_ - dataEdgeNs_ < chip_timing::DataSetupNs)
            violation(ChipRule::DataSetup, tblptr_, at_ - dataEdgeNs_);
        clockEdgeNs_ = at_;
        if (!(control & Clock)) clockFallNs_ = at_;
        if (!clockSinceEntry_) {
            clockSinceEntry_ = true;
            if (at_ - vppRiseNs_ < chip_timing::EntryToClockNs) {
                // Clocked before the chip had settled into programming mode: it never entered.
                violation(ChipRule::EntryToClock, 0, at_ - vppRiseNs_);
                programming_ = false;
                event(EventKind::LeaveProgramming, 0, 0);
                return;
            }
        }
        if (control & Clock) {
            clockRise();
        } else {
            clockFall();
        }
    }
}

// Keeps modelled time from running ahead of the wall clock; looks at the clock only every 256
// accesses and sleeps only when at least a millisecond ahead.
void SimModule::pace() noexcept {
    if ((++paceCount_ & 0xFF) != 0) return;
    const auto target = wallStart_ + std::chrono::nanoseconds(now_);
    const auto wall = std::chrono::steady_clock::now();
    // Time the module sat idle (before ПУСК, between commands) or the host lost is not a head
    // start: an adapter never runs faster than its own accesses, so the reference moves up.
    if (wall > target) {
        wallStart_ = wall - std::chrono::nanoseconds(now_);
        return;
    }
    if (target - wall >= std::chrono::milliseconds(1)) std::this_thread::sleep_until(target);
}

} // namespace telvir
