// The simulated adapter (see sim_adapter.h): what a register write does to the lines, the
// watched path for pacing, slow edges and the trace, and real-time pacing.
#include "sim/sim_adapter.h"

#include <thread>

namespace telvir {

using namespace adapter_wiring;

SimAdapter::SimAdapter(const SimOptions& options, SimRecord& record, SimIcsp& chip)
    : options_(options),
      record_(record),
      chip_(chip),
      accessNs_(options.portAccessNs),
      echoReads_(static_cast<std::uint64_t>(options.echoReads)),
      echoDelayed_(options.echo == SimOptions::Echo::Delayed && !options.noAdapter),
      chipAttached_(!options.noAdapter && options.noChip == SimOptions::DataStuck::None) {
    if (options_.realtime) wallStart_ = std::chrono::steady_clock::now();
    refreshWatch();
    updateStatus();
}

void SimAdapter::outWatched(std::uint16_t address, std::uint8_t value, std::uint64_t at) noexcept {
    record_.at = at;
    if (options_.realtime) pace();
    write(address, value, at);
    if (record_.trace.isOpen()) traceChanges();
}

std::uint8_t SimAdapter::inWatched(std::uint16_t address, std::uint64_t at) noexcept {
    record_.at = at;
    if (options_.realtime) pace();
    std::uint8_t result = read(address, at);
    if (address == statusAddress_ && options_.slowEdgesNs && at - dataInChangeNs_ < options_.slowEdgesNs)
        result = static_cast<std::uint8_t>((result & ~DataIn) | dataInBefore_);
    if (record_.trace.isOpen()) traceChanges();
    return result;
}

// The status bits that change only with a register write, kept ready for the reads that wait for
// the echo (most of all port accesses).
void SimAdapter::updateStatus() noexcept {
    if (options_.noAdapter) {
        statusBase_ = StatusNoAdapter;
        return;
    }
    const std::uint8_t dataInWas = statusBase_ & DataIn;
    statusBase_ = StatusIdle;
    if (!dataLineLevel()) statusBase_ |= DataIn;
    if (options_.echo == SimOptions::Echo::Stuck) statusBase_ |= Echo;
    if ((statusBase_ & DataIn) != dataInWas) {
        dataInChangeNs_ = record_.at;
        dataInBefore_ = dataInWas;
    }
}

bool SimAdapter::echoNow() const noexcept {
    switch (options_.echo) {
    case SimOptions::Echo::Stuck: return true;
    case SimOptions::Echo::None: return false;
    case SimOptions::Echo::Delayed: break;
    }
    return (data_ & Strobe) && echoCount_ >= echoReads_ && lastAccessNs() - strobeRiseNs_ >= options_.echoDelayNs;
}

SimLines SimAdapter::lines() const noexcept {
    SimLines l;
    l.clock = control_ & Clock;
    l.dataOut = !(data_ & DataOut);
    l.dataLine = dataLineLevel();
    l.vpp = data_ & Vpp;
    l.strobe = data_ & Strobe;
    l.echo = echoNow();
    l.programming = chip_.programming();
    return l;
}

void SimAdapter::applyWrite(std::uint8_t data, std::uint8_t control) noexcept {
    const std::uint8_t oldData = data_;
    const std::uint8_t oldControl = control_;
    data_ = data;
    control_ = control;

    const std::uint8_t dataChanged = oldData ^ data;
    if (dataChanged & Strobe) strobeEdge(data, record_.at);
    if (!chipAttached_) return;

    const bool clockHigh = control & Clock;
    if (dataChanged & Vpp) {
        if (data & Vpp) {
            chip_.vppRose(clockHigh, dataLineLevel());
        } else {
            chip_.vppFell(clockHigh);
        }
    }
    if (!chip_.programming()) return;
    chip_.dataLevel(dataLineLevel());
    if (dataChanged & DataOut) chip_.dataOutChanged();
    if ((oldControl ^ control) & Clock) chip_.clockEdge(clockHigh, dataLineLevel());
}

// Keeps modelled time from running ahead of the wall clock; looks at the clock only every 256
// accesses and sleeps only when at least a millisecond ahead.
void SimAdapter::pace() noexcept {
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
