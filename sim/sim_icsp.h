#pragma once
// The simulated PIC18F452's ICSP protocol: programming-mode entry and exit, the 4-bit command and
// 16-bit operand shifted LSB first on the falling clock edge, table reads driven back on the data
// line, core instructions, the table pointer, EECON1, the write buffer (holding registers) and
// the chip's pin timing (P2, P3, P4, P10, P12).
//
// It sees the lines only as the adapter (sim/sim_adapter.h) reports their edges, and it hands
// whole programming cycles and erases to the memory (sim/sim_memory.h). The readings of the
// chip's open points that are about the protocol live here and nowhere else: eecon1, buffer
// and config-goto.
#include "sim/chip_registers.h"
#include "sim/sim_memory.h"
#include "sim/sim_options.h"
#include "sim/sim_record.h"

#include <cstdint>

namespace telvir {

class SimIcsp {
public:
    SimIcsp(const SimOptions& options, SimRecord& record, SimMemory& memory);

    // Edges from the adapter, in this order within one register write: the programming voltage,
    // then (in programming mode) the data line's level, a change of the host's data output, and
    // a clock edge. `dataHigh` is the data line's resolved level at that moment.
    void vppRose(bool clockHigh, bool dataHigh) noexcept {
        if (programming_) return;
        // High-voltage entry needs the clock and the data line low while Vpp rises.
        if (!clockHigh && !dataHigh) {
            enterProgramming();
        } else {
            record_.event(SimEventKind::EntryRefused, 0, clockHigh ? 1 : 0);
        }
    }
    void vppFell(bool clockHigh) noexcept {
        if (programming_) leaveProgramming(clockHigh);
    }
    void dataLevel(bool dataHigh) noexcept {
        // The chip holds an erase by code only while the data line stays low.
        if (dataHigh) memory_.dataLineHigh();
    }
    void dataOutChanged() noexcept {
        if (!clockSinceEntry_) return;
        if (record_.at - clockFallNs_ < chip_timing::DataHoldNs)
            record_.violation(ChipRule::DataHold, tblptr_, record_.at - clockFallNs_);
        dataEdgeNs_ = record_.at;
    }
    void clockEdge(bool rising, bool dataHigh) noexcept;

    bool programming() const noexcept { return programming_; }
    // The chip drives the data line (a table read's byte), and the level it drives.
    bool driving() const noexcept { return programming_ && chipDriving_; }
    bool output() const noexcept { return chipOut_; }
    std::uint32_t tablePointer() const noexcept { return tblptr_; }

private:
    enum class Phase : std::uint8_t { Command, Operand };

    void enterProgramming() noexcept;
    void leaveProgramming(bool clockHigh) noexcept;
    void clockRise() noexcept;
    void clockFall(bool dataHigh) noexcept;
    void commandComplete(bool dataHigh) noexcept;
    void operandComplete() noexcept;
    void executeCore(std::uint16_t word) noexcept;
    void tableWrite(std::uint8_t command, std::uint16_t operand) noexcept;
    void programCycle(std::uint64_t holdNs) noexcept;
    // Data EEPROM instructions (sim_eeprom.cpp); false when `word` is none of them.
    bool executeEepromCore(std::uint16_t word) noexcept;
    // The seeded values a second reading leaves undefined (splitmix64: cheap, and one seed gives
    // one run on every host).
    std::uint64_t nextRandom() noexcept {
        std::uint64_t z = (random_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    const SimOptions& options_;
    SimRecord& record_;
    SimMemory& memory_;

    bool programming_ = false;
    Phase phase_ = Phase::Command;
    int bitIndex_ = 0;
    std::uint8_t command_ = 0;
    std::uint16_t operand_ = 0;
    bool chipDriving_ = false;
    bool chipOut_ = true;
    std::uint8_t readByte_ = 0;

    // Pin timing: clock and data edges for P2, P3, P4, the discharge after a hold (P10) and the
    // entry's settling time (P12).
    std::uint64_t clockEdgeNs_ = 0;
    std::uint64_t clockFallNs_ = 0;
    std::uint64_t clockRiseNs_ = 0;
    bool clockRoseSinceEntry_ = false;
    bool clockSinceEntry_ = false;
    std::uint64_t dataEdgeNs_ = 0;
    std::uint64_t vppRiseNs_ = 0;
    std::uint64_t programEndNs_ = 0;
    bool dischargePending_ = false;

    // Registers
    std::uint32_t tblptr_ = 0;
    std::uint8_t wreg_ = 0;
    std::uint8_t eecon1_ = 0;
    std::uint8_t tablat_ = 0;
    std::uint8_t eeadr_ = 0;
    std::uint8_t eedata_ = 0;
    // EECON2 unlock: 1 after 55h, 2 after 55h then AAh; spent by the next BSF EECON1,WR.
    std::uint8_t unlockStage_ = 0;
    std::uint8_t buffer_[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::uint8_t loaded_ = 0;        // buffer bytes loaded since the last write (bit i = byte i)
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

    // A programming cycle armed by 1111, started by the next 0000 and timed by its 4th clock.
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
};

} // namespace telvir
