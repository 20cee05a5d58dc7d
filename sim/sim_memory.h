#pragma once
// The simulated PIC18F452's memories and the rules they keep: program memory, ID locations,
// configuration and data EEPROM; programming only clears bits, erasing sets them, configuration
// bytes keep their implemented bits, protection bits are cleared only by writing, protected
// blocks read 00h and ignore writes, and a programming hold or an erase cut short is a broken
// rule (sim/chip_rules.h).
//
// It sees no lines and no instructions: the ICSP protocol (sim/sim_icsp.h) hands it whole
// programming cycles, erases and their times. The readings of the chip's open points that are
// about memory live here and nowhere else: row-erase and bulk-erase-config.
#include "sim/chip_memory.h"
#include "sim/chip_registers.h"
#include "sim/sim_options.h"
#include "sim/sim_record.h"

#include <cstdint>
#include <vector>

namespace telvir {

class SimMemory {
public:
    // A data EEPROM byte write is self-timed (about 4 ms on the chip).
    static constexpr std::uint64_t EepromWriteTicks = 400;

    SimMemory(const SimOptions& options, SimRecord& record);

    ChipMemory& contents() noexcept { return memory_; }
    const ChipMemory& contents() const noexcept { return memory_; }

    // Reads through the table pointer: code-protected program memory reads 00h.
    std::uint8_t read(std::uint32_t address) const noexcept;
    bool codeProtectedAt(std::uint32_t address) const noexcept;
    bool writeProtectedAt(std::uint32_t address) const noexcept;

    // Programming cycles, each after a hold of `holdNs` (a short one takes part of the bits).
    // programBlock is false, with nothing done, when the block is protected.
    bool programBlock(std::uint32_t block, const std::uint8_t (&data)[8], std::uint64_t holdNs) noexcept;
    void programId(const std::uint8_t (&data)[8], std::uint64_t holdNs) noexcept;
    void programConfig(std::uint32_t address, std::uint8_t latch, std::uint64_t holdNs) noexcept;
    // The programming voltage fell: a data EEPROM write still in its time and a running erase are
    // cut off. True when an erase was running.
    bool cutBySupply() noexcept;
    // End of a programming session: an armed row erase is dropped, and weak cells lose what they
    // took in it.
    void endSession() noexcept;

    // Row erase, started by BSF WR over row `row`. Self-timed it runs until the next operand clock
    // rise (completeErase); with the clock held high it is armed until the 4th clock of the next
    // NOP falls (heldRowErase), or dropped by any other command (dropHeldRowErase).
    void startRowErase(std::uint32_t row) noexcept;
    bool rowEraseArmed() const noexcept { return rowEraseArmed_; }
    std::uint32_t eraseRow() const noexcept { return eraseRow_; }
    void heldRowErase(std::uint64_t heldNs) noexcept;
    void dropHeldRowErase(std::uint8_t command) noexcept;

    // Erase by code (80h, 81h, 83h, 88h-8Bh), held while the data line stays low.
    void startCodeErase(std::uint8_t code, bool dataHigh) noexcept;
    void dataLineHigh() noexcept {
        if (pending_ == Pending::Code) eraseDataRose_ = true;
    }
    // Row erase (self-timed) or erase by code still running.
    bool erasePending() const noexcept { return pending_ != Pending::None; }
    bool busy() const noexcept { return pending_ != Pending::None || rowEraseArmed_; }
    // Ends the running erase at the next operand clock rise; true when it was a row erase.
    bool completeErase() noexcept;

    // Erased chip: program memory and data EEPROM FFh, configuration at its erased values, ID
    // words FFFFh.
    void eraseAll() noexcept;

    // Data EEPROM, as the core instructions reach it.
    std::uint8_t readEeprom(std::uint8_t address) const noexcept;
    // Starts the self-timed write; false (and nothing started) when WRTD protects the EEPROM.
    bool startEepromWrite(std::uint8_t address, std::uint8_t value) noexcept;
    bool eepromWritePending() const noexcept { return eepromWritePending_; }
    // Finishes the write once its time has passed; true when it did.
    bool finishEepromWriteIfDone() noexcept;

private:
    void eraseByCode(std::uint8_t code) noexcept;
    void finishEepromWrite(bool cutOff) noexcept;
    void eraseEeprom() noexcept;

    const SimOptions& options_;
    SimRecord& record_;
    ChipMemory memory_;
    // Per entry of options_.leakyBits: written in the current programming session, so its bits
    // leak when the session ends. Sized once at construction; the write path only flags it.
    std::vector<std::uint8_t> leakyWritten_;

    enum class Pending : std::uint8_t { None, Row, Code };
    Pending pending_ = Pending::None;
    bool rowEraseArmed_ = false;
    std::uint64_t eraseStartNs_ = 0;
    bool eraseDataRose_ = false;
    std::uint32_t eraseRow_ = 0;
    std::uint8_t eraseCode_ = 0;

    bool eepromWritePending_ = false;
    std::uint64_t eepromWriteStart_ = 0;
    std::uint8_t eepromWriteAddress_ = 0;
    std::uint8_t eepromWriteValue_ = 0;
};

} // namespace telvir
