// The simulated chip's memories and their programming and erase rules (see sim_memory.h).
#include "sim/chip_registers.h"
#include "sim/sim_memory.h"

#include <algorithm>

namespace telvir {

using namespace chip;

namespace {

constexpr std::uint32_t ProgramBytes = ChipMemory::ProgramBytes;

// Which bits a cell takes when its programming hold was cut short: a fixed pseudo-random choice
// per bit, so a run is repeatable and a longer hold takes a superset of a shorter one's bits.
bool bitTakes(std::uint32_t address, unsigned bit, std::uint64_t holdNs, std::uint64_t neededNs) {
    const std::uint32_t h = ((address * 8u + bit) * 2654435761u) >> 24;  // 0..255
    return static_cast<std::uint64_t>(h) * neededNs < holdNs * 256u;
}

// A programming cycle on one cell: a bit the cycle clears takes only when the hold was long
// enough for it.
std::uint8_t written(std::uint32_t at, std::uint8_t cell, std::uint8_t value, bool shortHold, std::uint64_t holdNs) {
    std::uint8_t result = cell;
    for (unsigned b = 0; b < 8; ++b) {
        const std::uint8_t m = static_cast<std::uint8_t>(1u << b);
        if ((cell & m) && !(value & m) && (!shortHold || bitTakes(at, b, holdNs, chip_timing::ProgramHoldNs)))
            result = static_cast<std::uint8_t>(result & ~m);
    }
    return result;
}

} // namespace

SimMemory::SimMemory(const SimOptions& options, SimRecord& record) : options_(options), record_(record) {
    memory_.program.assign(ProgramBytes, 0xFF);
    leakyWritten_.assign(options_.leakyBits.size(), 0);
    eraseAll();
}

std::uint8_t SimMemory::read(std::uint32_t address) const noexcept {
    if (address < ProgramBytes) return codeProtectedAt(address) ? 0x00 : memory_.program[address];
    if (address >= IdBase && address < IdBase + 8) {
        const std::uint16_t word = memory_.id[(address - IdBase) / 2];
        return (address & 1) ? static_cast<std::uint8_t>(word >> 8) : static_cast<std::uint8_t>(word);
    }
    if (address >= ConfigBase && address < ConfigBase + ChipMemory::ConfigBytes) return memory_.config[address - ConfigBase];
    if (address == DevId1Address) return memory_.devid1;
    if (address == DevId2Address) return memory_.devid2;
    return 0x00;
}

bool SimMemory::codeProtectedAt(std::uint32_t address) const noexcept {
    if (address < BootEnd) return !(memory_.config[Config5H] & BootBit);
    return !(memory_.config[Config5L] & (1u << (address / PanelBytes)));
}

bool SimMemory::writeProtectedAt(std::uint32_t address) const noexcept {
    if (address < BootEnd) return !(memory_.config[Config6H] & BootBit);
    return !(memory_.config[Config6L] & (1u << (address / PanelBytes)));
}

void SimMemory::programConfig(std::uint32_t address, std::uint8_t latch, std::uint64_t holdNs) noexcept {
    const std::uint32_t index = address - ConfigBase;
    if (address < ConfigBase || index >= static_cast<std::uint32_t>(ChipMemory::ConfigBytes) ||
        !(memory_.config[Config6H] & WrtcBit)) {
        record_.event(SimEventKind::WriteIgnored, address, latch);
        return;
    }
    if (!(options_.configStuckMask & (1u << index))) {
        std::uint8_t value = static_cast<std::uint8_t>(latch & ConfigMask[index]);
        // A short hold sets only part of the new value: the bits that did not take keep their
        // old level.
        if (holdNs < chip_timing::ProgramHoldNs) {
            std::uint8_t taken = 0;
            for (unsigned b = 0; b < 8; ++b)
                if (bitTakes(address, b, holdNs, chip_timing::ProgramHoldNs)) taken = static_cast<std::uint8_t>(taken | (1u << b));
            value = static_cast<std::uint8_t>(memory_.config[index] ^ ((memory_.config[index] ^ value) & taken));
        }
        // Protection bits are cleared by writing and set again only by an erase.
        memory_.config[index] = index >= Config5L ? static_cast<std::uint8_t>(memory_.config[index] & value) : value;
    }
    ++record_.counters.programCycles;
    record_.event(SimEventKind::ProgramCycle, address, latch);
}

void SimMemory::programId(const std::uint8_t (&data)[8], std::uint64_t holdNs) noexcept {
    const bool shortHold = holdNs < chip_timing::ProgramHoldNs;
    for (unsigned n = 0; n < ChipMemory::IdWordCount; ++n) {
        if (options_.idStuckMask & (1u << n)) continue;
        const std::uint8_t lo = written(IdBase + 2 * n, static_cast<std::uint8_t>(memory_.id[n]), data[2 * n], shortHold, holdNs);
        const std::uint8_t hi =
            written(IdBase + 2 * n + 1, static_cast<std::uint8_t>(memory_.id[n] >> 8), data[2 * n + 1], shortHold, holdNs);
        memory_.id[n] = static_cast<std::uint16_t>(lo | (hi << 8));
    }
    ++record_.counters.programCycles;
    record_.event(SimEventKind::ProgramCycle, IdBase, data[0]);
}

bool SimMemory::programBlock(std::uint32_t block, const std::uint8_t (&data)[8], std::uint64_t holdNs) noexcept {
    if (writeProtectedAt(block) || codeProtectedAt(block)) return false;
    const bool shortHold = holdNs < chip_timing::ProgramHoldNs;
    for (unsigned i = 0; i < 8; ++i) {
        std::uint8_t keep = 0;
        for (const auto& stuck : options_.stuckBits) {
            if (stuck.address == block + i) keep |= stuck.mask;
        }
        std::uint8_t& cell = memory_.program[block + i];
        cell = written(block + i, cell, static_cast<std::uint8_t>(data[i] | keep), shortHold, holdNs);
    }
    for (std::size_t k = 0; k < leakyWritten_.size(); ++k) {
        if (options_.leakyBits[k].address - block < 8) leakyWritten_[k] = 1;
    }
    ++record_.counters.programCycles;
    record_.event(SimEventKind::ProgramCycle, block, data[0]);
    return true;
}

bool SimMemory::cutBySupply() noexcept {
    if (eepromWritePending_) finishEepromWrite(record_.counters.ticks - eepromWriteStart_ < EepromWriteTicks);
    if (pending_ == Pending::None) return false;
    record_.violation(ChipRule::VppDuringCycle, pending_ == Pending::Row ? eraseRow_ : eraseCode_, record_.at - eraseStartNs_);
    pending_ = Pending::None;
    return true;
}

void SimMemory::endSession() noexcept {
    rowEraseArmed_ = false;
    for (std::size_t k = 0; k < leakyWritten_.size(); ++k) {
        if (!leakyWritten_[k]) continue;
        leakyWritten_[k] = 0;
        const SimOptions::StuckBits& leaky = options_.leakyBits[k];
        memory_.program[leaky.address] = static_cast<std::uint8_t>(memory_.program[leaky.address] | leaky.mask);
    }
}

void SimMemory::startRowErase(std::uint32_t row) noexcept {
    eraseRow_ = row;
    eraseStartNs_ = record_.at;
    // The one place the row-erase reading decides: the erase runs on its own from here, or only
    // while the next NOP's 4th clock is held high.
    if (options_.silicon.rowErase) {
        rowEraseArmed_ = true;
    } else {
        pending_ = Pending::Row;
    }
}

void SimMemory::dropHeldRowErase(std::uint8_t command) noexcept {
    rowEraseArmed_ = false;
    record_.event(SimEventKind::WriteIgnored, eraseRow_, command);
}

void SimMemory::heldRowErase(std::uint64_t heldNs) noexcept {
    rowEraseArmed_ = false;
    if (writeProtectedAt(eraseRow_) || codeProtectedAt(eraseRow_)) {
        record_.event(SimEventKind::WriteIgnored, eraseRow_, 0);
        return;
    }
    if (heldNs < chip_timing::RowEraseHeldNs) {
        // Cut short: each bit is set with a chance of held / 1 ms, so the row is left partly
        // programmed, as a real short erase leaves it.
        record_.violation(ChipRule::RowEraseTime, eraseRow_, heldNs);
        for (std::uint32_t a = eraseRow_; a < eraseRow_ + 64; ++a)
            for (unsigned b = 0; b < 8; ++b)
                if (bitTakes(a, b, heldNs, chip_timing::RowEraseHeldNs))
                    memory_.program[a] = static_cast<std::uint8_t>(memory_.program[a] | (1u << b));
        return;
    }
    std::fill_n(memory_.program.begin() + eraseRow_, 64, 0xFF);
    ++record_.counters.rowErases;
    record_.event(SimEventKind::RowErase, eraseRow_, 0);
}

void SimMemory::startCodeErase(std::uint8_t code, bool dataHigh) noexcept {
    pending_ = Pending::Code;
    eraseCode_ = code;
    eraseStartNs_ = record_.at;
    eraseDataRose_ = dataHigh;
}

bool SimMemory::completeErase() noexcept {
    const Pending kind = pending_;
    pending_ = Pending::None;
    const std::uint64_t elapsed = record_.at - eraseStartNs_;
    if (kind == Pending::Row) {
        if (elapsed < chip_timing::RowEraseNs) {
            record_.violation(ChipRule::RowEraseTime, eraseRow_, elapsed);
        } else if (writeProtectedAt(eraseRow_) || codeProtectedAt(eraseRow_)) {
            record_.event(SimEventKind::WriteIgnored, eraseRow_, 0);
        } else {
            std::fill_n(memory_.program.begin() + eraseRow_, 64, 0xFF);
            ++record_.counters.rowErases;
            record_.event(SimEventKind::RowErase, eraseRow_, 0);
        }
        return true;
    }
    if (elapsed < chip_timing::CodeEraseNs) {
        record_.violation(ChipRule::CodeEraseTime, eraseCode_, elapsed);
    } else if (eraseDataRose_) {
        record_.violation(ChipRule::CodeEraseDataLow, eraseCode_, 0);
    } else if (options_.eraseFails) {
        // The program-memory array keeps its cells; everything else erases as it should.
        const auto program = memory_.program;
        eraseByCode(eraseCode_);
        memory_.program = program;
        ++record_.counters.codeErases;
        record_.event(SimEventKind::CodeErase, eraseCode_, 0);
    } else {
        eraseByCode(eraseCode_);
        ++record_.counters.codeErases;
        record_.event(SimEventKind::CodeErase, eraseCode_, 0);
    }
    return false;
}

void SimMemory::eraseByCode(std::uint8_t code) noexcept {
    auto setBits = [this](int index, std::uint8_t bits) {
        memory_.config[index] = static_cast<std::uint8_t>(memory_.config[index] | (bits & ConfigMask[index]));
    };
    if (code == 0x80) {
        // bulk-erase-config=keep: only the protection bytes return to their erased values.
        std::uint8_t kept[Config5L];
        std::copy_n(memory_.config, Config5L, kept);
        eraseAll();
        if (options_.silicon.bulkEraseConfig) std::copy_n(kept, Config5L, memory_.config);
        return;
    }
    if (code == 0x81) {
        // The data EEPROM erase also lifts its read and write protection (CPD, WRTD).
        eraseEeprom();
        setBits(Config5H, DataEepromBit);
        setBits(Config6H, DataEepromBit);
        return;
    }
    auto eraseBoot = [&] {
        std::fill_n(memory_.program.begin(), BootEnd, 0xFF);
        setBits(Config5H, BootBit);
        setBits(Config6H, BootBit);
        setBits(Config7H, BootBit);
    };
    if (code == 0x83) {
        eraseBoot();
        return;
    }
    const unsigned panel = code - 0x88u;
    if (panel > 3) return;
    // A panel is an aligned 8 KB region; the first one holds the boot block as well.
    std::fill_n(memory_.program.begin() + panel * PanelBytes, PanelBytes, 0xFF);
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << panel);
    setBits(Config5L, bit);
    setBits(Config6L, bit);
    setBits(Config7L, bit);
    if (panel == 0) eraseBoot();
}

void SimMemory::eraseAll() noexcept {
    std::fill(memory_.program.begin(), memory_.program.end(), 0xFF);
    std::copy(std::begin(ConfigMask), std::end(ConfigMask), memory_.config);
    std::fill(std::begin(memory_.id), std::end(memory_.id), 0xFFFF);
    eraseEeprom();
}

// ---------------------------------------------------------------------------------------------
// Data EEPROM

void SimMemory::eraseEeprom() noexcept {
    std::fill(std::begin(memory_.eeprom), std::end(memory_.eeprom), 0xFF);
}

std::uint8_t SimMemory::readEeprom(std::uint8_t address) const noexcept {
    // CPD = 0: the data EEPROM reads 00h from outside.
    return (memory_.config[Config5H] & DataEepromBit) ? memory_.eeprom[address] : 0x00;
}

bool SimMemory::startEepromWrite(std::uint8_t address, std::uint8_t value) noexcept {
    if (eepromWritePending_ || !(memory_.config[Config6H] & DataEepromBit)) return false;
    eepromWritePending_ = true;
    eepromWriteStart_ = record_.counters.ticks;
    eepromWriteAddress_ = address;
    eepromWriteValue_ = value;
    return true;
}

bool SimMemory::finishEepromWriteIfDone() noexcept {
    // The self-timed write ends on its own; the next instruction after its time sees it done.
    if (!eepromWritePending_ || record_.counters.ticks - eepromWriteStart_ < EepromWriteTicks) return false;
    finishEepromWrite(false);
    return true;
}

void SimMemory::finishEepromWrite(bool cutOff) noexcept {
    eepromWritePending_ = false;
    if (cutOff) {
        record_.violation(ChipRule::VppDuringCycle, 0xF00000u + eepromWriteAddress_, 0);
        return;
    }
    memory_.eeprom[eepromWriteAddress_] = eepromWriteValue_;
    ++record_.counters.eepromWrites;
    record_.event(SimEventKind::EepromWrite, eepromWriteAddress_, eepromWriteValue_);
}

} // namespace telvir
