// The simulated chip's program memory, ID locations and configuration, and the rules they keep:
// programming only clears bits, erasing sets them, configuration bytes keep their implemented
// bits, protection bits are cleared only by writing, protected blocks read 00h and ignore writes,
// and a programming hold or an erase cut short is a broken rule (sim/chip_rules.h).
#include "sim/chip_registers.h"
#include "sim/sim_module.h"

#include <algorithm>

namespace telvir {

using namespace chip;

namespace {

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

std::uint8_t SimModule::readMemory(std::uint32_t address) const noexcept {
    if (address < ProgramBytes) return codeProtectedAt(address) ? 0x00 : memory_.program[address];
    if (address >= IdBase && address < IdBase + 8) {
        const std::uint16_t word = memory_.id[(address - IdBase) / 2];
        return (address & 1) ? static_cast<std::uint8_t>(word >> 8) : static_cast<std::uint8_t>(word);
    }
    if (address >= ConfigBase && address < ConfigBase + ConfigBytes) return memory_.config[address - ConfigBase];
    if (address == DevId1Address) return memory_.devid1;
    if (address == DevId2Address) return memory_.devid2;
    return 0x00;
}

bool SimModule::codeProtectedAt(std::uint32_t address) const noexcept {
    if (address < BootEnd) return !(memory_.config[Config5H] & BootBit);
    return !(memory_.config[Config5L] & (1u << (address / PanelBytes)));
}

bool SimModule::writeProtectedAt(std::uint32_t address) const noexcept {
    if (address < BootEnd) return !(memory_.config[Config6H] & BootBit);
    return !(memory_.config[Config6L] & (1u << (address / PanelBytes)));
}

void SimModule::programCycle(std::uint64_t holdNs) noexcept {
    const std::uint32_t address = tblptr_;
    const bool shortHold = holdNs < chip_timing::ProgramHoldNs;
    if (shortHold) violation(ChipRule::ProgramHold, address, holdNs);
    if (eecon1_ & CFGS) {
        const std::uint32_t index = address - ConfigBase;
        if ((eecon1_ & EEPGD) == 0) {
            violation(ChipRule::ConfigWriteSetup, address, 0);
        } else if (address < ConfigBase || index >= static_cast<std::uint32_t>(ConfigBytes) ||
                   !(memory_.config[Config6H] & WrtcBit)) {
            event(EventKind::WriteIgnored, address, configLatch_);
        } else {
            if (!(options_.configStuckMask & (1u << index))) {
                std::uint8_t value = static_cast<std::uint8_t>(configLatch_ & ConfigMask[index]);
                // A short hold sets only part of the new value: the bits that did not take keep
                // their old level.
                if (shortHold) {
                    std::uint8_t taken = 0;
                    for (unsigned b = 0; b < 8; ++b)
                        if (bitTakes(address, b, holdNs, chip_timing::ProgramHoldNs)) taken = static_cast<std::uint8_t>(taken | (1u << b));
                    value = static_cast<std::uint8_t>(memory_.config[index] ^ ((memory_.config[index] ^ value) & taken));
                }
                const bool counterWasProtected = pc_ < ProgramBytes && codeProtectedAt(pc_);
                // Protection bits are cleared by writing and set again only by an erase.
                memory_.config[index] = index >= Config5L ? static_cast<std::uint8_t>(memory_.config[index] & value) : value;
                // config-goto=needed: protecting the block the program counter sits in stops the
                // table writes of this session (GOTO 100000h first keeps the counter out of it).
                if (options_.silicon.configGoto && !counterWasProtected && pc_ < ProgramBytes && codeProtectedAt(pc_))
                    tableWritesRefused_ = true;
            }
            ++counters_.programCycles;
            event(EventKind::ProgramCycle, address, configLatch_);
        }
        configLatch_ = 0xFF;
        return;
    }
    const std::uint32_t block = address & ~std::uint32_t{7};
    const bool target = block < ProgramBytes || block == IdBase;
    if (target && (!(eecon1_ & EEPGD) || panelMode_ == PanelMode::Off)) {
        violation(ChipRule::FlashWriteSetup, block, 0);
        return;
    }
    // Bytes not loaded since the last write still hold that write's data and are written again.
    bool stale = false;
    for (unsigned i = 0; i < 8; ++i) stale = stale || (!(loaded_ & (1u << i)) && buffer_[i] != 0xFF);
    if (stale) violation(ChipRule::WriteBuffer, block, 0);
    loaded_ = 0;
    if (block < ProgramBytes && panelMode_ == PanelMode::Multi) {
        // Multi-panel mode: the one write lands at the same offset of every 8 KB panel.
        for (std::uint32_t panel = 0; panel < ProgramBytes; panel += PanelBytes)
            programBlock(panel + block % PanelBytes, holdNs);
    } else if (block < ProgramBytes) {
        programBlock(block, holdNs);
    } else if (block == IdBase) {
        for (unsigned n = 0; n < IdWordCount; ++n) {
            if (options_.idStuckMask & (1u << n)) continue;
            const std::uint8_t lo = written(block + 2 * n, static_cast<std::uint8_t>(memory_.id[n]), buffer_[2 * n], shortHold, holdNs);
            const std::uint8_t hi =
                written(block + 2 * n + 1, static_cast<std::uint8_t>(memory_.id[n] >> 8), buffer_[2 * n + 1], shortHold, holdNs);
            memory_.id[n] = static_cast<std::uint16_t>(lo | (hi << 8));
        }
        ++counters_.programCycles;
        event(EventKind::ProgramCycle, block, buffer_[0]);
    } else {
        event(EventKind::WriteIgnored, block, eecon1_);
    }
    // buffer=erased: the holding registers are FFh again after every write.
    if (!options_.silicon.buffer) std::fill(std::begin(buffer_), std::end(buffer_), 0xFF);
}

void SimModule::programBlock(std::uint32_t block, std::uint64_t holdNs) noexcept {
    if (writeProtectedAt(block) || codeProtectedAt(block)) {
        event(EventKind::WriteIgnored, block, eecon1_);
        return;
    }
    const bool shortHold = holdNs < chip_timing::ProgramHoldNs;
    for (unsigned i = 0; i < 8; ++i) {
        std::uint8_t keep = 0;
        for (const auto& stuck : options_.stuckBits) {
            if (stuck.address == block + i) keep |= stuck.mask;
        }
        std::uint8_t& cell = memory_.program[block + i];
        cell = written(block + i, cell, static_cast<std::uint8_t>(buffer_[i] | keep), shortHold, holdNs);
    }
    for (std::size_t k = 0; k < leakyWritten_.size(); ++k) {
        if (options_.leakyBits[k].address - block < 8) leakyWritten_[k] = 1;
    }
    ++counters_.programCycles;
    event(EventKind::ProgramCycle, block, buffer_[0]);
}

void SimModule::heldRowErase(std::uint64_t heldNs) noexcept {
    eecon1_ = static_cast<std::uint8_t>(eecon1_ & ~(WR | FREE));
    if (writeProtectedAt(eraseRow_) || codeProtectedAt(eraseRow_)) {
        event(EventKind::WriteIgnored, eraseRow_, 0);
        return;
    }
    if (heldNs < chip_timing::RowEraseHeldNs) {
        // Cut short: each bit is set with a chance of held / 1 ms, so the row is left partly
        // programmed, as a real short erase leaves it.
        violation(ChipRule::RowEraseTime, eraseRow_, heldNs);
        for (std::uint32_t a = eraseRow_; a < eraseRow_ + 64; ++a)
            for (unsigned b = 0; b < 8; ++b)
                if (bitTakes(a, b, heldNs, chip_timing::RowEraseHeldNs))
                    memory_.program[a] = static_cast<std::uint8_t>(memory_.program[a] | (1u << b));
        return;
    }
    std::fill_n(memory_.program.begin() + eraseRow_, 64, 0xFF);
    ++counters_.rowErases;
    event(EventKind::RowErase, eraseRow_, 0);
}

void SimModule::completeErase() noexcept {
    const EraseKind kind = erasePending_;
    erasePending_ = EraseKind::None;
    const std::uint64_t elapsed = at_ - eraseStartNs_;
    if (kind == EraseKind::Row) {
        eecon1_ = static_cast<std::uint8_t>(eecon1_ & ~(WR | FREE));
        if (elapsed < chip_timing::RowEraseNs) {
            violation(ChipRule::RowEraseTime, eraseRow_, elapsed);
        } else if (writeProtectedAt(eraseRow_) || codeProtectedAt(eraseRow_)) {
            event(EventKind::WriteIgnored, eraseRow_, 0);
        } else {
            std::fill_n(memory_.program.begin() + eraseRow_, 64, 0xFF);
            ++counters_.rowErases;
            event(EventKind::RowErase, eraseRow_, 0);
        }
    } else {
        if (elapsed < chip_timing::CodeEraseNs) {
            violation(ChipRule::CodeEraseTime, eraseCode_, elapsed);
        } else if (eraseDataRose_) {
            violation(ChipRule::CodeEraseDataLow, eraseCode_, 0);
        } else if (options_.eraseFails) {
            // The program-memory array keeps its cells; everything else erases as it should.
            const auto program = memory_.program;
            eraseByCode(eraseCode_);
            memory_.program = program;
            ++counters_.codeErases;
            event(EventKind::CodeErase, eraseCode_, 0);
        } else {
            eraseByCode(eraseCode_);
            ++counters_.codeErases;
            event(EventKind::CodeErase, eraseCode_, 0);
        }
    }
}

void SimModule::eraseByCode(std::uint8_t code) noexcept {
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

void SimModule::eraseAll() noexcept {
    std::fill(memory_.program.begin(), memory_.program.end(), 0xFF);
    std::copy(std::begin(ConfigMask), std::end(ConfigMask), memory_.config);
    std::fill(std::begin(memory_.id), std::end(memory_.id), 0xFFFF);
    eraseEeprom();
}

// ---------------------------------------------------------------------------------------------
// Direct memory access

std::uint8_t SimModule::programByte(std::uint32_t address) const noexcept {
    return address < ProgramBytes ? memory_.program[address] : 0x00;
}

void SimModule::setProgramByte(std::uint32_t address, std::uint8_t value) noexcept {
    if (address < ProgramBytes) memory_.program[address] = value;
}

std::uint16_t SimModule::programWord(std::uint32_t wordIndex) const noexcept {
    if (wordIndex >= ProgramBytes / 2) return 0;
    return static_cast<std::uint16_t>(memory_.program[2 * wordIndex] | (memory_.program[2 * wordIndex + 1] << 8));
}

void SimModule::setProgramWord(std::uint32_t wordIndex, std::uint16_t value) noexcept {
    if (wordIndex >= ProgramBytes / 2) return;
    memory_.program[2 * wordIndex] = static_cast<std::uint8_t>(value);
    memory_.program[2 * wordIndex + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint8_t SimModule::configByte(int index) const noexcept {
    return index >= 0 && index < ConfigBytes ? memory_.config[index] : 0x00;
}

void SimModule::setConfigByte(int index, std::uint8_t value) noexcept {
    if (index >= 0 && index < ConfigBytes) memory_.config[index] = static_cast<std::uint8_t>(value & ConfigMask[index]);
}

std::uint16_t SimModule::idWord(int index) const noexcept {
    return index >= 0 && index < IdWordCount ? memory_.id[index] : 0;
}

void SimModule::setIdWord(int index, std::uint16_t value) noexcept {
    if (index >= 0 && index < IdWordCount) memory_.id[index] = value;
}

} // namespace telvir
