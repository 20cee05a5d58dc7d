#pragma once
// What the three parts of the simulated module (adapter, ICSP protocol, memory) share: the
// modelled time of the port access being handled, the counters, the decoded log, and the broken
// chip rules, which are counted, logged and written into the trace where one is open.
#include "sim/chip_registers.h"
#include "sim/chip_rules.h"
#include "sim/vcd_writer.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace telvir {

struct SimCounters {
    std::uint64_t ticks = 0;       // strobe rises
    std::uint64_t portReads = 0;   // every in(), any address
    std::uint64_t portWrites = 0;  // every out(), any address
    std::uint64_t violations = 0;  // broken chip rules, all kinds
    std::array<std::uint64_t, static_cast<std::size_t>(ChipRule::Count)> rules{};  // per rule
    // Cycles that took effect (protected targets and violations not counted): what a compare
    // before write really rewrote.
    std::uint64_t programCycles = 0;  // 8-byte blocks, ID blocks, configuration bytes
    std::uint64_t rowErases = 0;
    std::uint64_t codeErases = 0;     // erases by code (80h, 81h, 83h, 88h-8Bh)
    std::uint64_t eepromWrites = 0;   // data EEPROM bytes written
};

// One ICSP transaction of the decoded log.
struct SimTransaction {
    std::uint64_t tick = 0;      // tick count when the command's first clock rose
    std::uint8_t command = 0;    // 4-bit command code
    std::uint16_t operand = 0;   // line levels at the 16 falling edges (reads: byte read << 8)
    std::uint32_t address = 0;   // table pointer the command acted on (reads and writes)
    bool isRead = false;
    std::uint8_t byteRead = 0;   // byte shifted out by a table read
    std::uint64_t holdTicks = 0; // ticks the fourth command clock was held high
};

enum class SimEventKind {
    EnterProgramming, LeaveProgramming, EntryRefused,
    ProgramCycle,     // block or configuration byte written (address, value = first byte)
    WriteIgnored,     // protected or unsupported target (address)
    RowErase, CodeErase,  // address = row start, or the erase code
    Violation,        // rule broken; address = target, value = ns measured (0 when no time)
    UnknownInstruction, UnknownCommand,
    EepromWrite,      // data EEPROM byte written (address = EEPROM offset, value = byte)
};

struct SimEvent {
    SimEventKind kind;
    std::uint64_t tick = 0;
    std::uint32_t address = 0;
    std::uint32_t value = 0;
    ChipRule rule = ChipRule::Count;  // Violation only
    std::uint64_t timeNs = 0;
};

struct SimRecord {
    // Time of the port access being handled (the adapter sets it at every access).
    std::uint64_t at = 0;
    SimCounters counters;

    bool logging = false;
    std::vector<SimTransaction> transactions;
    std::vector<SimEvent> events;

    // The trace of line changes (written by the adapter) and the violations step it shows last.
    VcdWriter trace;
    std::uint64_t tracedViolations = 0;

    void event(SimEventKind kind, std::uint32_t address, std::uint32_t value, ChipRule rule = ChipRule::Count) noexcept {
        if (!logging || events.size() >= chip::MaxLogEntries) return;
        try {
            events.push_back(SimEvent{kind, counters.ticks, address, value, rule, at});
        } catch (...) {
            // Out of memory for the log: the model itself goes on.
        }
    }
    void transaction(const SimTransaction& t) noexcept {
        if (!logging || transactions.size() >= chip::MaxLogEntries) return;
        try {
            transactions.push_back(t);
        } catch (...) {
        }
    }
    void violation(ChipRule rule, std::uint32_t address, std::uint64_t measuredNs) noexcept;

private:
    void traceViolation(ChipRule rule, std::uint32_t address, std::uint64_t measuredNs) noexcept;  // sim_trace.cpp
};

} // namespace telvir
