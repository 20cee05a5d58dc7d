#pragma once
// Simulated programming adapter with a PIC18F452 behind it.
//
// The model sits under PortOut/PortIn and sees nothing but register bytes: the data register
// (LptBase), the control register (LptBase+2) and reads of the status register (LptBase+1).
// Accesses to any other address are counted and otherwise ignored (reads give FFh). Which bit
// is which line: sim/adapter_wiring.h.
//
// Time is modelled: every port access costs SimOptions::portAccessNs, the echo follows the
// strobe after SimOptions::echoDelayNs, and the chip's rules (sim/chip_rules.h) are judged in that
// time. Ticks (rises of the delay strobe) are counted as well.
//
// SimModule puts three parts together, each behind a narrow interface (docs/sim.md has the map):
//   SimAdapter  sim/sim_adapter.h  port accesses, the adapter's lines, modelled time
//   SimIcsp     sim/sim_icsp.h     the chip's ICSP protocol: entry, command/operand shifting,
//                                  core instructions, table pointer, EECON1, the write buffer
//   SimMemory   sim/sim_memory.h   flash, ID, configuration and data EEPROM, with their erase
//                                  and programming rules
// and what they share, the counters, the decoded log and the trace (sim/sim_record.h). On top it
// keeps the state file (sim_state.cpp), the content faults (sim_faults.cpp) and the trace's
// header and rest state (sim_trace.cpp).
#include "sim/chip_memory.h"
#include "sim/chip_registers.h"
#include "sim/chip_rules.h"
#include "sim/sim_adapter.h"
#include "sim/sim_icsp.h"
#include "sim/sim_memory.h"
#include "sim/sim_options.h"
#include "sim/sim_record.h"

#include <cstdint>
#include <string>
#include <vector>

#include "port/port.h"

namespace telvir {

class SimModule final : public PortBackend {
public:
    static constexpr std::uint32_t ProgramBytes = ChipMemory::ProgramBytes;
    static constexpr int ConfigBytes = ChipMemory::ConfigBytes;
    static constexpr int IdWordCount = ChipMemory::IdWordCount;
    // Erased value of each configuration byte: its implemented bits.
    static constexpr const std::uint8_t (&ConfigMask)[ConfigBytes] = chip::ConfigMask;
    static constexpr std::uint32_t EepromBytes = ChipMemory::EepromBytes;
    // A data EEPROM byte write is self-timed (about 4 ms on the chip): WR reads 1 until then.
    static constexpr std::uint64_t EepromWriteTicks = SimMemory::EepromWriteTicks;

    explicit SimModule(SimOptions options = {});
    ~SimModule() override;
    SimModule(const SimModule&) = delete;
    SimModule& operator=(const SimModule&) = delete;

    // PortBackend: one call from the port, the adapter's access inlined into it. A tick's wait for
    // the echo is one call too, answered at once unless something watches single reads.
    void out(std::uint16_t address, std::uint8_t value) noexcept override;
    std::uint8_t in(std::uint16_t address) noexcept override;
    int waitIn(std::uint16_t address, std::uint8_t mask, int maxReads) noexcept override;
    void setBase(std::uint16_t base) override { adapter_.setBase(base); }
    std::uint16_t base() const noexcept { return adapter_.base(); }

    const SimOptions& options() const noexcept { return options_; }

    using Counters = SimCounters;
    // Modelled time since construction, in nanoseconds.
    std::uint64_t modelledNs() const noexcept { return adapter_.now(); }
    std::uint64_t clockNs() noexcept override { return adapter_.now(); }
    const Counters& counters() const noexcept { return record_.counters; }
    void resetCounters() noexcept { record_.counters = {}; }

    // Lines as the adapter sees them now.
    using Lines = SimLines;
    Lines lines() const noexcept { return adapter_.lines(); }
    std::uint8_t dataRegister() const noexcept { return adapter_.dataRegister(); }
    std::uint8_t controlRegister() const noexcept { return adapter_.controlRegister(); }
    std::uint32_t tablePointer() const noexcept { return icsp_.tablePointer(); }

    // Decoded log, recorded only while enabled (off by default).
    using Transaction = SimTransaction;
    using EventKind = SimEventKind;
    using Event = SimEvent;
    void setLogging(bool on) noexcept { record_.logging = on; }
    bool logging() const noexcept { return record_.logging; }
    const std::vector<Transaction>& transactions() const noexcept { return record_.transactions; }
    const std::vector<Event>& events() const noexcept { return record_.events; }
    void clearLog() noexcept {
        record_.transactions.clear();
        record_.events.clear();
    }

    // Chip memories, read and preset directly (no protection applied).
    std::uint8_t programByte(std::uint32_t address) const noexcept;
    void setProgramByte(std::uint32_t address, std::uint8_t value) noexcept;
    std::uint16_t programWord(std::uint32_t wordIndex) const noexcept;
    void setProgramWord(std::uint32_t wordIndex, std::uint16_t value) noexcept;
    std::uint8_t configByte(int index) const noexcept;
    void setConfigByte(int index, std::uint8_t value) noexcept;  // kept to its implemented bits
    std::uint16_t idWord(int index) const noexcept;
    void setIdWord(int index, std::uint16_t value) noexcept;
    std::uint8_t eepromByte(std::uint32_t offset) const noexcept {
        return offset < EepromBytes ? contents().eeprom[offset] : 0x00;
    }
    void setEepromByte(std::uint32_t offset, std::uint8_t value) noexcept {
        if (offset < EepromBytes) contents().eeprom[offset] = value;
    }
    std::uint8_t devId1() const noexcept { return contents().devid1; }
    std::uint8_t devId2() const noexcept { return contents().devid2; }
    void setDeviceId(std::uint8_t devid1, std::uint8_t devid2) noexcept {
        contents().devid1 = devid1;
        contents().devid2 = devid2;
    }
    // Erased chip: program memory and data EEPROM FFh, configuration at its erased values, ID
    // words FFFFh.
    void eraseAll() noexcept { memory_.eraseAll(); }
    // Puts the faults that describe the chip's contents (id0, protected, revision) on it again;
    // loadState calls it, so a fault given for the run wins over the state file.
    void applyContentFaults() noexcept;

    // State file: the chip's memories in a small text format (see docs/sim.md). On failure
    // the chip is left as it was and `error` says what went wrong.
    bool loadState(const std::string& path, std::string& error);
    bool saveState(const std::string& path, std::string& error) const;

    // VCD waveform of every line change, in modelled nanoseconds; broken rules appear as comments
    // and as steps of the `violations` counter at the time they happened.
    bool startTrace(const std::string& path, std::string& error);
    // Ends the trace with a closing time stamp. False (and `error`) when any part of the trace
    // could not be written.
    bool finishTrace(std::string& error);
    void stopTrace() noexcept;

    // Lines at rest, and the trace written out up to that point: async-signal-safe (memory
    // updates and write(2)), so a signal handler can leave a complete trace behind.
    void restNow(std::uint16_t base) noexcept override;

private:
    ChipMemory& contents() noexcept { return memory_.contents(); }
    const ChipMemory& contents() const noexcept { return memory_.contents(); }

    // Declared in the order they are built: each part gets the ones before it.
    SimOptions options_;
    SimRecord record_;
    SimMemory memory_;
    SimIcsp icsp_;
    SimAdapter adapter_;
};

} // namespace telvir
