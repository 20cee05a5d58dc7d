// The simulated module put together (sim_module.h), its direct memory access, and counting a
// broken rule.
#include "sim/sim_module.h"

#include <algorithm>

namespace telvir {

namespace {

SimOptions normalized(SimOptions options) {
    if (options.echoReads < 1) options.echoReads = 1;
    if (options.portAccessNs < 1) options.portAccessNs = 1;  // every access keeps its own time
    if (options.noAdapter) options.echo = SimOptions::Echo::Stuck;
    return options;
}

} // namespace

SimModule::SimModule(SimOptions options)
    : options_(normalized(std::move(options))),
      memory_(options_, record_),
      icsp_(options_, record_, memory_),
      adapter_(options_, record_, icsp_) {
    contents().devid1 = static_cast<std::uint8_t>(0x20 | (options_.revision & 0x1F));
    contents().devid2 = 0x04;
    applyContentFaults();
}

SimModule::~SimModule() { stopTrace(); }

// Between two accesses the simulated module's state is whole: where a second stop signal ends the
// window after saving it (one relaxed load; real ports never look, their lines are rested at once).
void SimModule::out(std::uint16_t address, std::uint8_t value) noexcept {
    if (detail::endAtNextAccess.load(std::memory_order_relaxed)) [[unlikely]] EndAtSafePoint();
    adapter_.out(address, value);
}

std::uint8_t SimModule::in(std::uint16_t address) noexcept {
    if (detail::endAtNextAccess.load(std::memory_order_relaxed)) [[unlikely]] EndAtSafePoint();
    return adapter_.in(address);
}

// A wait answered at once is one access as far as a stop is concerned: the state is whole before
// and after it, and the reads in between change nothing but time and counters.
int SimModule::waitIn(std::uint16_t address, std::uint8_t mask, int maxReads) noexcept {
    if (!adapter_.canWaitAtOnce(address)) return PortBackend::waitIn(address, mask, maxReads);
    if (detail::endAtNextAccess.load(std::memory_order_relaxed)) [[unlikely]] EndAtSafePoint();
    return adapter_.waitAtOnce(mask, maxReads);
}

void SimRecord::violation(ChipRule rule, std::uint32_t address, std::uint64_t measuredNs) noexcept {
    ++counters.violations;
    ++counters.rules[static_cast<std::size_t>(rule)];
    event(SimEventKind::Violation, address, static_cast<std::uint32_t>(std::min<std::uint64_t>(measuredNs, UINT32_MAX)), rule);
    if (trace.isOpen()) traceViolation(rule, address, measuredNs);
}

// ---------------------------------------------------------------------------------------------
// Direct memory access

std::uint8_t SimModule::programByte(std::uint32_t address) const noexcept {
    return address < ProgramBytes ? contents().program[address] : 0x00;
}

void SimModule::setProgramByte(std::uint32_t address, std::uint8_t value) noexcept {
    if (address < ProgramBytes) contents().program[address] = value;
}

std::uint16_t SimModule::programWord(std::uint32_t wordIndex) const noexcept {
    if (wordIndex >= ProgramBytes / 2) return 0;
    const auto& program = contents().program;
    return static_cast<std::uint16_t>(program[2 * wordIndex] | (program[2 * wordIndex + 1] << 8));
}

void SimModule::setProgramWord(std::uint32_t wordIndex, std::uint16_t value) noexcept {
    if (wordIndex >= ProgramBytes / 2) return;
    contents().program[2 * wordIndex] = static_cast<std::uint8_t>(value);
    contents().program[2 * wordIndex + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint8_t SimModule::configByte(int index) const noexcept {
    return index >= 0 && index < ConfigBytes ? contents().config[index] : 0x00;
}

void SimModule::setConfigByte(int index, std::uint8_t value) noexcept {
    if (index >= 0 && index < ConfigBytes) contents().config[index] = static_cast<std::uint8_t>(value & ConfigMask[index]);
}

std::uint16_t SimModule::idWord(int index) const noexcept {
    return index >= 0 && index < IdWordCount ? contents().id[index] : 0;
}

void SimModule::setIdWord(int index, std::uint16_t value) noexcept {
    if (index >= 0 && index < IdWordCount) contents().id[index] = value;
}

} // namespace telvir
