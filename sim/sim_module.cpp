// The simulated module put together: construction, the decoded log and the broken chip rules.
// The adapter, the ICSP protocol and the memories live in the files sim_module.h lists.
#include "sim/chip_registers.h"
#include "sim/sim_module.h"

#include <algorithm>

namespace telvir {

using namespace chip;

SimModule::SimModule(SimOptions options) : options_(std::move(options)) {
    if (options_.echoReads < 1) options_.echoReads = 1;
    if (options_.portAccessNs < 1) options_.portAccessNs = 1;  // every access keeps its own time
    if (options_.noAdapter) options_.echo = SimOptions::Echo::Stuck;
    memory_.program.assign(ProgramBytes, 0xFF);
    leakyWritten_.assign(options_.leakyBits.size(), 0);
    eraseAll();
    memory_.devid1 = static_cast<std::uint8_t>(0x20 | (options_.revision & 0x1F));
    memory_.devid2 = 0x04;
    applyContentFaults();
    std::fill(std::begin(buffer_), std::end(buffer_), 0xFF);
    random_ = options_.seed;
    if (options_.realtime) wallStart_ = std::chrono::steady_clock::now();
    updateStatus();
}

SimModule::~SimModule() { stopTrace(); }

void SimModule::violation(ChipRule rule, std::uint32_t address, std::uint64_t measuredNs) noexcept {
    ++counters_.violations;
    ++counters_.rules[static_cast<std::size_t>(rule)];
    event(EventKind::Violation, address, static_cast<std::uint32_t>(std::min<std::uint64_t>(measuredNs, UINT32_MAX)), rule);
    if (trace_.isOpen()) traceViolation(rule, address, measuredNs);
}

void SimModule::event(EventKind kind, std::uint32_t address, std::uint32_t value, ChipRule rule) {
    if (!logging_ || events_.size() >= MaxLogEntries) return;
    try {
        events_.push_back(Event{kind, counters_.ticks, address, value, rule, at_});
    } catch (...) {
        // Out of memory for the log: the model itself goes on.
    }
}

} // namespace telvir
