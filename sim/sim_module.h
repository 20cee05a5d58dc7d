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
// One class, implemented by subject (docs/sim.md has the map):
//   sim_adapter.cpp  port accesses, the adapter's lines, modelled time
//   sim_icsp.cpp     the chip's ICSP protocol: entry, command/operand shifting, core
//                    instructions, table pointer, table writes into the write buffer
//   sim_flash.cpp    program memory, ID and configuration: programming, erases, protection
//   sim_eeprom.cpp   data EEPROM
//   sim_module.cpp   construction, counters, the decoded log and rule violations
//   sim_state.cpp    state file (of a ChipMemory, sim/chip_memory.h)
//   sim_faults.cpp   `--sim-fault`; sim_trace.cpp VCD trace through a VcdWriter
#include "sim/adapter_wiring.h"
#include "sim/chip_memory.h"
#include "sim/chip_rules.h"
#include "sim/sim_options.h"
#include "sim/vcd_writer.h"

#include <array>
#include <chrono>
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
    static constexpr std::uint8_t ConfigMask[ConfigBytes] = {0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85,
                                                             0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
    static constexpr std::uint32_t EepromBytes = ChipMemory::EepromBytes;
    // A data EEPROM byte write is self-timed (about 4 ms on the chip): WR reads 1 until then.
    static constexpr std::uint64_t EepromWriteTicks = 400;

    explicit SimModule(SimOptions options = {});
    ~SimModule() override;
    SimModule(const SimModule&) = delete;
    SimModule& operator=(const SimModule&) = delete;

    // PortBackend
    void out(std::uint16_t address, std::uint8_t value) noexcept override;
    std::uint8_t in(std::uint16_t address) noexcept override;
    void setBase(std::uint16_t base) override { base_ = base; }
    std::uint16_t base() const noexcept { return base_; }

    const SimOptions& options() const noexcept { return options_; }

    struct Counters {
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
    // Modelled time since construction, in nanoseconds.
    std::uint64_t modelledNs() const noexcept { return now_; }
    std::uint64_t clockNs() noexcept override { return now_; }
    const Counters& counters() const noexcept { return counters_; }
    void resetCounters() noexcept { counters_ = {}; }

    // Lines as the adapter sees them now.
    struct Lines {
        bool clock = false;
        bool dataOut = true;   // level the host puts on the line (true = released / logic 1)
        bool dataLine = true;  // resolved level of the data line
        bool vpp = false;
        bool strobe = false;
        bool echo = false;
        bool programming = false;  // the chip is in programming mode
    };
    Lines lines() const noexcept;
    std::uint8_t dataRegister() const noexcept { return data_; }
    std::uint8_t controlRegister() const noexcept { return control_; }
    std::uint32_t tablePointer() const noexcept { return tblptr_; }

    // Decoded log, recorded only while enabled (off by default).
    struct Transaction {
        std::uint64_t tick = 0;      // tick count when the command's first clock rose
        std::uint8_t command = 0;    // 4-bit command code
        std::uint16_t operand = 0;   // line levels at the 16 falling edges (reads: byte read << 8)
        std::uint32_t address = 0;   // table pointer the command acted on (reads and writes)
        bool isRead = false;
        std::uint8_t byteRead = 0;   // byte shifted out by a table read
        std::uint64_t holdTicks = 0; // ticks the fourth command clock was held high
    };
    enum class EventKind {
        EnterProgramming, LeaveProgramming, EntryRefused,
        ProgramCycle,     // block or configuration byte written (address, value = first byte)
        WriteIgnored,     // protected or unsupported target (address)
        RowErase, CodeErase,  // address = row start, or the erase code
        Violation,        // rule broken; address = target, value = ns measured (0 when no time)
        UnknownInstruction, UnknownCommand,
        EepromWrite,      // data EEPROM byte written (address = EEPROM offset, value = byte)
    };
    struct Event {
        EventKind kind;
        std::uint64_t tick = 0;
        std::uint32_t address = 0;
        std::uint32_t value = 0;
        ChipRule rule = ChipRule::Count;  // Violation only
        std::uint64_t timeNs = 0;
    };
    void setLogging(bool on) noexcept { logging_ = on; }
    bool logging() const noexcept { return logging_; }
    const std::vector<Transaction>& transactions() const noexcept { return transactions_; }
    const std::vector<Event>& events() const noexcept { return events_; }
    void clearLog() noexcept {
        transactions_.clear();
        events_.clear();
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
        return offset < EepromBytes ? memory_.eeprom[offset] : 0x00;
    }
    void setEepromByte(std::uint32_t offset, std::uint8_t value) noexcept {
        if (offset < EepromBytes) memory_.eeprom[offset] = value;
    }
    std::uint8_t devId1() const noexcept { return memory_.devid1; }
    std::uint8_t devId2() const noexcept { return memory_.devid2; }
    void setDeviceId(std::uint8_t devid1, std::uint8_t devid2) noexcept {
        memory_.devid1 = devid1;
        memory_.devid2 = devid2;
    }
    // Erased chip: program memory and data EEPROM FFh, configuration at its erased values, ID
    // words FFFFh.
    void eraseAll() noexcept;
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
    enum class Phase : std::uint8_t { Command, Operand };

    // Adapter, lines and modelled time (sim_adapter.cpp)
    void applyWrite(std::uint8_t data, std::uint8_t control) noexcept;
    void pace() noexcept;
    void updateStatus() noexcept;
    // Also read by the chip on every clock fall: inline, so the split into files costs no call.
    bool dataLineLevel() const noexcept {
        // Without an adapter the status register reads 7Fh, whose bit 4 the station takes as
        // logic 0; the trace shows the line as the station reads it.
        if (options_.noAdapter) return false;
        if (options_.noChip == SimOptions::DataStuck::High) return true;
        if (options_.noChip == SimOptions::DataStuck::Low) return false;
        if (data_ & adapter_wiring::DataOut) return false;  // the host pulls the line low
        if (programming_ && chipDriving_) return chipOut_;
        return true;
    }
    bool echoNow() const noexcept;
    // The seeded values a second reading leaves undefined (splitmix64: cheap, and one seed gives
    // one run on every host).
    std::uint64_t nextRandom() noexcept {
        std::uint64_t z = (random_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // ICSP protocol (sim_icsp.cpp)
    void enterProgramming() noexcept;
    void leaveProgramming() noexcept;
    void clockRise() noexcept;
    void clockFall() noexcept;
    void commandComplete() noexcept;
    void operandComplete() noexcept;
    void executeCore(std::uint16_t word) noexcept;
    void tableWrite(std::uint8_t command, std::uint16_t operand) noexcept;
    void startRowErase() noexcept;

    // Flash, ID and configuration memory and their rules (sim_flash.cpp)
    std::uint8_t readMemory(std::uint32_t address) const noexcept;
    void programCycle(std::uint64_t holdNs) noexcept;
    void programBlock(std::uint32_t block, std::uint64_t holdNs) noexcept;
    void completeErase() noexcept;
    // A row erase timed by the clock held high: `heldNs` of the 1 ms it needs.
    void heldRowErase(std::uint64_t heldNs) noexcept;
    void eraseByCode(std::uint8_t code) noexcept;
    bool codeProtectedAt(std::uint32_t address) const noexcept;
    bool writeProtectedAt(std::uint32_t address) const noexcept;

    // Data EEPROM (sim_eeprom.cpp); executeEepromCore is false when `word` is none of its
    // instructions.
    bool executeEepromCore(std::uint16_t word) noexcept;
    void finishEepromWrite(bool cutOff) noexcept;
    void eraseEeprom() noexcept;

    // Log and rules (sim_module.cpp)
    void violation(ChipRule rule, std::uint32_t address, std::uint64_t measuredNs) noexcept;
    void event(EventKind kind, std::uint32_t address, std::uint32_t value, ChipRule rule = ChipRule::Count);

    // Trace (sim_trace.cpp)
    void traceChanges() noexcept;
    void traceViolation(ChipRule rule, std::uint32_t address, std::uint64_t measuredNs) noexcept;

    SimOptions options_;
    std::uint16_t base_ = 0x378;
    Counters counters_;

    // Adapter and modelled time
    std::uint8_t data_ = 0;
    std::uint8_t control_ = 0;
    int echoCount_ = 0;
    std::uint64_t now_ = 0;          // time of the next port access
    std::uint64_t at_ = 0;           // time of the access being handled
    std::uint64_t strobeRiseNs_ = 0;
    std::uint8_t statusBase_ = 0;
    std::uint64_t paceCount_ = 0;
    // slow-edges: when the data input bit last changed, and what it read before.
    std::uint64_t dataInChangeNs_ = 0;
    std::uint8_t dataInBefore_ = 0;
    // Clock and data edges, for the nanosecond rules (P2, P3, P4) and the discharge after a hold.
    std::uint64_t clockEdgeNs_ = 0;
    std::uint64_t clockFallNs_ = 0;
    std::uint64_t clockRiseNs_ = 0;
    bool clockRoseSinceEntry_ = false;
    std::uint64_t dataEdgeNs_ = 0;
    std::uint64_t programEndNs_ = 0;
    bool dischargePending_ = false;
    std::chrono::steady_clock::time_point wallStart_{};

    // Chip memories (sim_flash.cpp, sim_eeprom.cpp; saved by sim_state.cpp)
    ChipMemory memory_;
    // Per entry of options_.leakyBits: written in the current programming session, so its bits
    // leak when the session ends. Sized once at construction; the write path only flags it.
    std::vector<std::uint8_t> leakyWritten_;

    // Chip programming-mode state
    bool programming_ = false;
    Phase phase_ = Phase::Command;
    int bitIndex_ = 0;
    std::uint8_t command_ = 0;
    std::uint16_t operand_ = 0;
    bool chipDriving_ = false;
    bool chipOut_ = true;
    std::uint8_t readByte_ = 0;
    std::uint32_t tblptr_ = 0;
    std::uint8_t wreg_ = 0;
    std::uint8_t eecon1_ = 0;
    std::uint8_t tablat_ = 0;
    std::uint8_t eeadr_ = 0;
    std::uint8_t eedata_ = 0;
    // EECON2 unlock: 1 after 55h, 2 after 55h then AAh; spent by the next BSF EECON1,WR.
    std::uint8_t unlockStage_ = 0;
    bool eepromWritePending_ = false;
    std::uint64_t eepromWriteStart_ = 0;
    std::uint8_t eepromWriteAddress_ = 0;
    std::uint8_t eepromWriteValue_ = 0;
    std::uint8_t buffer_[8] = {};
    std::uint8_t loaded_ = 0;        // buffer bytes loaded since the last write (bit i = byte i)
    bool clockSinceEntry_ = false;
    std::uint64_t vppRiseNs_ = 0;
    std::uint8_t configLatch_ = 0xFF;
    // Write mode chosen through 3C0006h. Off: none yet (eecon1=zero), flash writes refused;
    // Multi: one write programs the same offset in all four panels.
    enum class PanelMode : std::uint8_t { Off, Single, Multi };
    PanelMode panelMode_ = PanelMode::Off;
    // config-goto=needed: the program counter (0 after entry, moved by GOTO) and the refusal of
    // table writes once code protection was programmed over it.
    std::uint32_t pc_ = 0;
    bool gotoFirstWord_ = false;
    std::uint8_t gotoLow_ = 0;
    bool tableWritesRefused_ = false;
    std::uint64_t random_ = 0;
    bool programArmed_ = false;
    std::uint64_t commandStartTick_ = 0;
    std::uint64_t fourthRiseTick_ = 0;
    std::uint64_t fourthRiseNs_ = 0;
    std::uint64_t lastHold_ = 0;
    std::uint32_t currentAddress_ = 0;
    // Erase by code: armed by the code write, started by the second 0000 command after it.
    bool codeArmed_ = false;
    bool codeNopDone_ = false;
    std::uint8_t eraseCode_ = 0;
    enum class EraseKind : std::uint8_t { None, Row, Code };
    EraseKind erasePending_ = EraseKind::None;
    // row-erase=clock-high: armed by BSF WR, erased while the next NOP's 4th clock is held high.
    bool rowEraseHeldArmed_ = false;
    std::uint64_t eraseStartTick_ = 0;
    std::uint64_t eraseStartNs_ = 0;
    bool eraseDataRose_ = false;
    std::uint32_t eraseRow_ = 0;

    // Logs and trace
    bool logging_ = false;
    std::vector<Transaction> transactions_;
    std::vector<Event> events_;
    // The trace of line changes; traced_ and tracedViolations_ are what it shows last.
    VcdWriter trace_;
    Lines traced_{};
    std::uint64_t tracedViolations_ = 0;
};

} // namespace telvir
