#include "sim/sim_module.h"

#include <algorithm>
#include <climits>
#include <thread>

namespace telvir {

namespace {

// EECON1 bits.
constexpr std::uint8_t EEPGD = 0x80;
constexpr std::uint8_t CFGS = 0x40;
constexpr std::uint8_t FREE = 0x10;
constexpr std::uint8_t WREN = 0x04;
constexpr std::uint8_t WR = 0x02;

constexpr std::uint32_t PointerMask = 0x3FFFFF;
constexpr std::uint32_t IdBase = 0x200000;
constexpr std::uint32_t ConfigBase = 0x300000;
constexpr std::uint32_t EraseControl = 0x3C0004;
constexpr std::uint32_t WriteModeControl = 0x3C0006;

// Status register: inputs the adapter leaves unconnected read 1 (bits 0-3, 5); BUSY reads 0.
constexpr std::uint8_t StatusIdle = 0x2F;
// Nothing attached: every input floats high, the echo input included (BUSY reads 0, inverted).
constexpr std::uint8_t StatusNoAdapter = 0x7F;
constexpr std::uint8_t StatusDataIn = 0x10;
constexpr std::uint8_t StatusEcho = 0x40;

// Configuration byte indexes of the protection registers.
constexpr int Config5L = 8;   // CP3..CP0
constexpr int Config5H = 9;   // CPB b6
constexpr int Config6L = 10;  // WRT3..WRT0
constexpr int Config6H = 11;  // WRTB b6, WRTC b5
constexpr int Config7L = 12;  // EBTR3..EBTR0
constexpr int Config7H = 13;  // EBTRB b6
constexpr std::uint8_t BootBit = 0x40;
constexpr std::uint8_t WrtcBit = 0x20;

constexpr std::uint32_t BootEnd = 0x200;
constexpr std::uint32_t PanelBytes = 0x2000;

constexpr std::size_t MaxLogEntries = std::size_t{1} << 22;

bool isTableRead(std::uint8_t command) { return command == 2 || (command >= 8 && command <= 11); }

// Which bits a cell takes when its programming hold was cut short: a fixed pseudo-random choice
// per bit, so a run is repeatable and a longer hold takes a superset of a shorter one's bits.
bool bitTakes(std::uint32_t address, unsigned bit, std::uint64_t holdNs, std::uint64_t neededNs) {
    const std::uint32_t h = ((address * 8u + bit) * 2654435761u) >> 24;  // 0..255
    return static_cast<std::uint64_t>(h) * neededNs < holdNs * 256u;
}

} // namespace

SimModule::SimModule(SimOptions options) : options_(std::move(options)) {
    if (options_.echoReads < 1) options_.echoReads = 1;
    if (options_.portAccessNs < 1) options_.portAccessNs = 1;  // every access keeps its own time
    if (options_.noAdapter) options_.echo = SimOptions::Echo::Stuck;
    program_.assign(ProgramBytes, 0xFF);
    leakyWritten_.assign(options_.leakyBits.size(), 0);
    eraseAll();
    devid1_ = static_cast<std::uint8_t>(0x20 | (options_.revision & 0x1F));
    devid2_ = 0x04;
    applyContentFaults();
    std::fill(std::begin(buffer_), std::end(buffer_), 0xFF);
    if (options_.realtime) wallStart_ = std::chrono::steady_clock::now();
    updateStatus();
}

void SimModule::applyContentFaults() noexcept {
    if (options_.id0) id_[0] = *options_.id0;
    if (options_.codeProtected) {
        config_[Config5L] = static_cast<std::uint8_t>(config_[Config5L] & ~0x0F);
        config_[Config5H] = static_cast<std::uint8_t>(config_[Config5H] & ~BootBit);
    }
    if (options_.revisionGiven) devid1_ = static_cast<std::uint8_t>(0x20 | (options_.revision & 0x1F));
}

// Keeps modelled time from running ahead of the wall clock; looks at the clock only every 256
// accesses and sleeps only when at least a millisecond ahead.
void SimModule::pace() noexcept {
    if ((++paceCount_ & 0xFF) != 0) return;
    const auto target = wallStart_ + std::chrono::nanoseconds(now_);
    if (target - std::chrono::steady_clock::now() >= std::chrono::milliseconds(1)) std::this_thread::sleep_until(target);
}

SimModule::~SimModule() { stopTrace(); }

void SimModule::eraseAll() noexcept {
    std::fill(program_.begin(), program_.end(), 0xFF);
    std::copy(std::begin(ConfigMask), std::end(ConfigMask), config_);
    std::fill(std::begin(id_), std::end(id_), 0xFFFF);
    eraseEeprom();
}

// ---------------------------------------------------------------------------------------------
// Port side

void SimModule::out(std::uint16_t address, std::uint8_t value) noexcept {
    ++counters_.portWrites;
    at_ = now_;
    now_ += options_.portAccessNs;
    if (options_.realtime) pace();
    if (address == base_) {
        applyWrite(value, control_);
        updateStatus();
    } else if (address == static_cast<std::uint16_t>(base_ + 2)) {
        applyWrite(data_, value);
        updateStatus();
    }
    if (traceFd_ >= 0) traceChanges();
}

// The status bits that change only with a register write, kept ready for the reads that wait for
// the echo (most of all port accesses).
void SimModule::updateStatus() noexcept {
    if (options_.noAdapter) {
        statusBase_ = StatusNoAdapter;
        return;
    }
    const std::uint8_t dataInWas = statusBase_ & StatusDataIn;
    statusBase_ = StatusIdle;
    if (!dataLineLevel()) statusBase_ |= StatusDataIn;
    if (options_.echo == SimOptions::Echo::Stuck) statusBase_ |= StatusEcho;
    if ((statusBase_ & StatusDataIn) != dataInWas) {
        dataInChangeNs_ = at_;
        dataInBefore_ = dataInWas;
    }
}

std::uint8_t SimModule::in(std::uint16_t address) noexcept {
    ++counters_.portReads;
    at_ = now_;
    now_ += options_.portAccessNs;
    if (options_.realtime) pace();
    std::uint8_t result = 0xFF;
    if (address == static_cast<std::uint16_t>(base_ + 1)) {
        result = statusBase_;
        if (options_.slowEdgesNs && at_ - dataInChangeNs_ < options_.slowEdgesNs)
            result = static_cast<std::uint8_t>((result & ~StatusDataIn) | dataInBefore_);
        if (data_ & 0x02) {
            if (echoCount_ < INT_MAX) ++echoCount_;
            if (!options_.noAdapter && echoNow()) result |= StatusEcho;
        }
    } else if (address == base_) {
        result = data_;
    } else if (address == static_cast<std::uint16_t>(base_ + 2)) {
        result = control_;
    }
    if (traceFd_ >= 0) traceChanges();
    return result;
}

bool SimModule::echoNow() const noexcept {
    switch (options_.echo) {
    case SimOptions::Echo::Stuck: return true;
    case SimOptions::Echo::None: return false;
    case SimOptions::Echo::Delayed: break;
    }
    return (data_ & 0x02) && echoCount_ >= options_.echoReads && at_ - strobeRiseNs_ >= options_.echoDelayNs;
}

bool SimModule::dataLineLevel() const noexcept {
    // Without an adapter the status register reads 3Fh, whose bit 4 the station takes as logic 0;
    // the trace shows the line as the station reads it.
    if (options_.noAdapter) return false;
    if (options_.noChip == SimOptions::DataStuck::High) return true;
    if (options_.noChip == SimOptions::DataStuck::Low) return false;
    if (data_ & 0x01) return false;  // the host pulls the line low
    if (programming_ && chipDriving_) return chipOut_;
    return true;
}

SimModule::Lines SimModule::lines() const noexcept {
    Lines l;
    l.clock = control_ & 0x01;
    l.dataOut = !(data_ & 0x01);
    l.dataLine = dataLineLevel();
    l.vpp = data_ & 0x10;
    l.strobe = data_ & 0x02;
    l.echo = echoNow();
    l.programming = programming_;
    return l;
}

void SimModule::applyWrite(std::uint8_t data, std::uint8_t control) noexcept {
    const std::uint8_t oldData = data_;
    const std::uint8_t oldControl = control_;
    data_ = data;
    control_ = control;

    const std::uint8_t dataChanged = oldData ^ data;
    if (dataChanged & 0x02) {
        echoCount_ = 0;
        if (data & 0x02) {
            ++counters_.ticks;
            strobeRiseNs_ = at_;
        }
    }
    const bool chipAttached = !options_.noAdapter && options_.noChip == SimOptions::DataStuck::None;
    if (!chipAttached) return;

    if (dataChanged & 0x10) {
        if (data & 0x10) {
            if (!programming_) {
                // High-voltage entry needs the clock and the data line low while Vpp rises.
                if (!(control & 0x01) && !dataLineLevel()) {
                    enterProgramming();
                } else {
                    event(EventKind::EntryRefused, 0, control & 0x01);
                }
            }
        } else if (programming_) {
            leaveProgramming();
        }
    }
    if (!programming_) return;
    // The chip holds its erase only while the data line stays low.
    if (erasePending_ == EraseKind::Code && dataLineLevel()) eraseDataRose_ = true;
    if ((dataChanged & 0x01) && clockSinceEntry_) {
        if (at_ - clockFallNs_ < chip_timing::DataHoldNs) violation(ChipRule::DataHold, tblptr_, at_ - clockFallNs_);
        dataEdgeNs_ = at_;
    }
    if ((oldControl ^ control) & 0x01) {
        if (clockSinceEntry_ && at_ - clockEdgeNs_ < chip_timing::ClockPhaseNs)
            violation(ChipRule::ClockPhase, tblptr_, at_ - clockEdgeNs_);
        if (clockSinceEntry_ && !(control & 0x01) && at_ - dataEdgeNs_ < chip_timing::DataSetupNs)
            violation(ChipRule::DataSetup, tblptr_, at_ - dataEdgeNs_);
        clockEdgeNs_ = at_;
        if (!(control & 0x01)) clockFallNs_ = at_;
        if (!clockSinceEntry_) {
            clockSinceEntry_ = true;
            if (at_ - vppRiseNs_ < chip_timing::EntryToClockNs) {
                // Clocked before the chip had settled into programming mode: it never entered.
                violation(ChipRule::EntryToClock, 0, at_ - vppRiseNs_);
                programming_ = false;
                event(EventKind::LeaveProgramming, 0, 0);
                return;
            }
        }
        if (control & 0x01) {
            clockRise();
        } else {
            clockFall();
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Programming mode

void SimModule::enterProgramming() noexcept {
    programming_ = true;
    phase_ = Phase::Command;
    bitIndex_ = 0;
    command_ = 0;
    operand_ = 0;
    chipDriving_ = false;
    tblptr_ = 0;
    wreg_ = 0;
    eecon1_ = 0;
    tablat_ = 0;
    eeadr_ = 0;
    eedata_ = 0;
    unlockStage_ = 0;
    eepromWritePending_ = false;
    std::fill(std::begin(buffer_), std::end(buffer_), 0xFF);
    loaded_ = 0;
    clockSinceEntry_ = false;
    dischargePending_ = false;
    vppRiseNs_ = at_;
    configLatch_ = 0xFF;
    singlePanel_ = false;
    programArmed_ = false;
    codeArmed_ = false;
    codeNopDone_ = false;
    erasePending_ = EraseKind::None;
    event(EventKind::EnterProgramming, 0, 0);
}

void SimModule::leaveProgramming() noexcept {
    // An erase or data EEPROM write still running, or a programming hold still high, is cut off
    // by the voltage.
    if (eepromWritePending_) finishEepromWrite(counters_.ticks - eepromWriteStart_ < EepromWriteTicks);
    if (erasePending_ != EraseKind::None) {
        violation(ChipRule::VppDuringCycle, erasePending_ == EraseKind::Row ? eraseRow_ : eraseCode_,
                  at_ - eraseStartNs_);
        erasePending_ = EraseKind::None;
    } else if (programArmed_ && phase_ == Phase::Command && bitIndex_ == 3 && (control_ & 0x01)) {
        violation(ChipRule::VppDuringCycle, tblptr_, at_ - fourthRiseNs_);
    }
    for (std::size_t k = 0; k < leakyWritten_.size(); ++k) {
        if (!leakyWritten_[k]) continue;
        leakyWritten_[k] = 0;
        const SimOptions::StuckBits& leaky = options_.leakyBits[k];
        program_[leaky.address] = static_cast<std::uint8_t>(program_[leaky.address] | leaky.mask);
    }
    programming_ = false;
    chipDriving_ = false;
    programArmed_ = false;
    codeArmed_ = false;
    event(EventKind::LeaveProgramming, 0, 0);
}

void SimModule::clockRise() noexcept {
    if (dischargePending_) {
        dischargePending_ = false;
        if (at_ - programEndNs_ < chip_timing::DischargeNs)
            violation(ChipRule::Discharge, tblptr_, at_ - programEndNs_);
    }
    if (phase_ == Phase::Command) {
        // The chip lets go of the line once the next transaction starts.
        chipDriving_ = false;
        if (bitIndex_ == 0) commandStartTick_ = counters_.ticks;
        if (bitIndex_ == 3) {
            fourthRiseTick_ = counters_.ticks;
            fourthRiseNs_ = at_;
        }
        return;
    }
    if (erasePending_ != EraseKind::None) completeErase();
    if (isTableRead(command_) && bitIndex_ >= 8) {
        chipDriving_ = true;
        chipOut_ = (readByte_ >> (bitIndex_ - 8)) & 1;
    }
}

void SimModule::clockFall() noexcept {
    const unsigned bit = dataLineLevel() ? 1u : 0u;
    if (phase_ == Phase::Command) {
        command_ = static_cast<std::uint8_t>(command_ | (bit << bitIndex_));
        if (++bitIndex_ == 4) commandComplete();
    } else {
        operand_ = static_cast<std::uint16_t>(operand_ | (bit << bitIndex_));
        if (++bitIndex_ == 16) operandComplete();
    }
}

void SimModule::commandComplete() noexcept {
    lastHold_ = counters_.ticks - fourthRiseTick_;
    if (programArmed_) {
        programArmed_ = false;
        if (command_ == 0) {
            programCycle(at_ - fourthRiseNs_);
            programEndNs_ = at_;
            dischargePending_ = true;
        } else {
            // Not started: the loaded bytes stay in the buffer for the next write.
            event(EventKind::WriteIgnored, tblptr_, command_);
        }
    }
    if (codeArmed_) {
        if (command_ != 0) {
            codeArmed_ = false;
        } else if (codeNopDone_) {
            codeArmed_ = false;
            erasePending_ = EraseKind::Code;
            eraseStartTick_ = counters_.ticks;
            eraseStartNs_ = at_;
            eraseDataRose_ = dataLineLevel();
        }
    }
    currentAddress_ = tblptr_;
    if (isTableRead(command_)) {
        std::uint8_t value = tablat_;
        switch (command_) {
        case 8: value = readMemory(tblptr_); break;
        case 9: value = readMemory(tblptr_); tblptr_ = (tblptr_ + 1) & PointerMask; break;
        case 10: value = readMemory(tblptr_); tblptr_ = (tblptr_ - 1) & PointerMask; break;
        case 11:
            tblptr_ = (tblptr_ + 1) & PointerMask;
            currentAddress_ = tblptr_;
            value = readMemory(tblptr_);
            break;
        default: break;  // 0010 shifts out TABLAT as it is
        }
        tablat_ = value;
        readByte_ = value;
    }
    phase_ = Phase::Operand;
    bitIndex_ = 0;
    operand_ = 0;
}

void SimModule::operandComplete() noexcept {
    const std::uint8_t command = command_;
    const std::uint16_t operand = operand_;
    const std::uint32_t address = currentAddress_;
    if (command == 0) {
        executeCore(operand);
        if (codeArmed_) codeNopDone_ = true;
    } else if (command >= 12) {
        tableWrite(command, operand);
    } else if (!isTableRead(command)) {
        event(EventKind::UnknownCommand, tblptr_, command);
    }
    if (logging_) {
        if (transactions_.size() < MaxLogEntries) {
            Transaction t;
            t.tick = commandStartTick_;
            t.command = command;
            t.operand = operand;
            t.address = address;
            t.isRead = isTableRead(command);
            t.byteRead = t.isRead ? readByte_ : 0;
            t.holdTicks = lastHold_;
            try {
                transactions_.push_back(t);
            } catch (...) {
                // Out of memory for the log: the model itself goes on.
            }
        }
    }
    phase_ = Phase::Command;
    bitIndex_ = 0;
    command_ = 0;
}

void SimModule::executeCore(std::uint16_t word) noexcept {
    const std::uint8_t literal = word & 0xFF;
    const unsigned opcode = word >> 8;
    // The unlock (55h then AAh to EECON2, MOVLW only between them and WR) is followed, and spent,
    // by the data EEPROM instructions; a flash row erase looks at the stage it had before.
    const std::uint8_t unlock = unlockStage_;
    if (executeEepromCore(word)) return;
    if (word == 0x0000) return;  // NOP
    if (opcode == 0x0E) {        // MOVLW
        wreg_ = literal;
        return;
    }
    if (opcode == 0x6E) {  // MOVWF f, access bank
        switch (literal) {
        case 0xF6: tblptr_ = (tblptr_ & 0x3FFF00) | wreg_; return;
        case 0xF7: tblptr_ = (tblptr_ & 0x3F00FF) | (std::uint32_t{wreg_} << 8); return;
        case 0xF8: tblptr_ = (tblptr_ & 0x00FFFF) | (std::uint32_t{wreg_ & 0x3Fu} << 16); return;
        case 0xF5: tablat_ = wreg_; return;
        default: break;
        }
    } else if ((opcode & 0xF1) == 0x80 && literal == 0xA6) {  // BSF EECON1, b
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << ((word >> 9) & 7));
        if (bit == WR) {
            // A missing precondition: the chip does nothing.
            if ((eecon1_ & (EEPGD | CFGS | FREE)) != (EEPGD | FREE)) {
                violation(ChipRule::RowEraseSetup, tblptr_, 0);
            } else if (!(eecon1_ & WREN)) {
                violation(ChipRule::RowEraseWren, tblptr_, 0);
            } else if (unlock != 2) {
                violation(ChipRule::RowEraseUnlock, tblptr_, 0);
            } else if (tblptr_ < ProgramBytes && erasePending_ == EraseKind::None) {
                eecon1_ |= WR;
                erasePending_ = EraseKind::Row;
                eraseRow_ = tblptr_ & ~std::uint32_t{63};
                eraseStartTick_ = counters_.ticks;
                eraseStartNs_ = at_;
            } else {
                event(EventKind::WriteIgnored, tblptr_, eecon1_);
            }
            return;
        }
        if (bit & (EEPGD | CFGS | FREE | WREN)) {
            eecon1_ |= bit;
            return;
        }
    } else if ((opcode & 0xF1) == 0x90 && literal == 0xA6) {  // BCF EECON1, b
        const std::uint8_t bit = static_cast<std::uint8_t>(1u << ((word >> 9) & 7));
        if (bit & (EEPGD | CFGS | FREE | WREN)) {
            eecon1_ = static_cast<std::uint8_t>(eecon1_ & ~bit);
            return;
        }
    } else if (word == 0x2AF6) {  // INCF TBLPTRL, F: eight bits, no carry into TBLPTRH
        tblptr_ = (tblptr_ & 0x3FFF00) | ((tblptr_ + 1) & 0xFF);
        return;
    }
    event(EventKind::UnknownInstruction, tblptr_, word);
}

void SimModule::tableWrite(std::uint8_t command, std::uint16_t operand) noexcept {
    const std::uint32_t address = tblptr_;
    const std::uint8_t low = operand & 0xFF;
    const std::uint8_t high = operand >> 8;
    if ((address & ~std::uint32_t{7}) == 0x3C0000) {
        const std::uint8_t value = (address & 1) ? high : low;
        if (address == EraseControl) {
            const bool known = value == 0x80 || value == 0x81 || value == 0x83 || (value >= 0x88 && value <= 0x8B);
            if (known) {
                eraseCode_ = value;
                codeArmed_ = true;
                codeNopDone_ = false;
            } else {
                violation(ChipRule::EraseCode, address, 0);
                event(EventKind::WriteIgnored, address, value);
            }
        } else if (address == WriteModeControl) {
            // Only single-panel writes are modelled; any other mode leaves flash writes off.
            singlePanel_ = value == 0x00;
        }
    } else if (eecon1_ & CFGS) {
        if (address >= ConfigBase && address < ConfigBase + ConfigBytes) {
            configLatch_ = (address & 1) ? high : low;
        } else {
            event(EventKind::WriteIgnored, address, operand);
        }
    } else if (address < ProgramBytes || (address >= IdBase && address < IdBase + 8)) {
        const unsigned index = address & 6;
        buffer_[index] = low;
        buffer_[index + 1] = high;
        loaded_ = static_cast<std::uint8_t>(loaded_ | (3u << index));
    } else {
        event(EventKind::WriteIgnored, address, operand);
    }
    switch (command) {
    case 13: tblptr_ = (tblptr_ + 2) & PointerMask; break;
    case 14: tblptr_ = (tblptr_ - 2) & PointerMask; break;
    case 15: programArmed_ = true; break;
    default: break;
    }
}

std::uint8_t SimModule::readMemory(std::uint32_t address) const noexcept {
    if (address < ProgramBytes) return codeProtectedAt(address) ? 0x00 : program_[address];
    if (address >= IdBase && address < IdBase + 8) {
        const std::uint16_t word = id_[(address - IdBase) / 2];
        return (address & 1) ? static_cast<std::uint8_t>(word >> 8) : static_cast<std::uint8_t>(word);
    }
    if (address >= ConfigBase && address < ConfigBase + ConfigBytes) return config_[address - ConfigBase];
    if (address == 0x3FFFFE) return devid1_;
    if (address == 0x3FFFFF) return devid2_;
    return 0x00;
}

bool SimModule::codeProtectedAt(std::uint32_t address) const noexcept {
    if (address < BootEnd) return !(config_[Config5H] & BootBit);
    return !(config_[Config5L] & (1u << (address / PanelBytes)));
}

bool SimModule::writeProtectedAt(std::uint32_t address) const noexcept {
    if (address < BootEnd) return !(config_[Config6H] & BootBit);
    return !(config_[Config6L] & (1u << (address / PanelBytes)));
}

void SimModule::programCycle(std::uint64_t holdNs) noexcept {
    const std::uint32_t address = tblptr_;
    const bool shortHold = holdNs < chip_timing::ProgramHoldNs;
    if (shortHold) violation(ChipRule::ProgramHold, address, holdNs);
    // A bit the cycle clears in `cell` takes only when the hold was long enough for it.
    auto written = [&](std::uint32_t at, std::uint8_t cell, std::uint8_t value) {
        std::uint8_t result = cell;
        for (unsigned b = 0; b < 8; ++b) {
            const std::uint8_t m = static_cast<std::uint8_t>(1u << b);
            if ((cell & m) && !(value & m) && (!shortHold || bitTakes(at, b, holdNs, chip_timing::ProgramHoldNs)))
                result = static_cast<std::uint8_t>(result & ~m);
        }
        return result;
    };
    if (eecon1_ & CFGS) {
        const std::uint32_t index = address - ConfigBase;
        if ((eecon1_ & EEPGD) == 0) {
            violation(ChipRule::ConfigWriteSetup, address, 0);
        } else if (address < ConfigBase || index >= static_cast<std::uint32_t>(ConfigBytes) ||
                   !(config_[Config6H] & WrtcBit)) {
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
                    value = static_cast<std::uint8_t>(config_[index] ^ ((config_[index] ^ value) & taken));
                }
                // Protection bits are cleared by writing and set again only by an erase.
                config_[index] = index >= Config5L ? static_cast<std::uint8_t>(config_[index] & value) : value;
            }
            ++counters_.programCycles;
            event(EventKind::ProgramCycle, address, configLatch_);
        }
        configLatch_ = 0xFF;
        return;
    }
    const std::uint32_t block = address & ~std::uint32_t{7};
    const bool target = block < ProgramBytes || block == IdBase;
    if (target && (!(eecon1_ & EEPGD) || !singlePanel_)) {
        violation(ChipRule::FlashWriteSetup, block, 0);
        return;
    }
    // Bytes not loaded since the last write still hold that write's data and are written again.
    bool stale = false;
    for (unsigned i = 0; i < 8; ++i) stale = stale || (!(loaded_ & (1u << i)) && buffer_[i] != 0xFF);
    if (stale) violation(ChipRule::WriteBuffer, block, 0);
    loaded_ = 0;
    if (block < ProgramBytes && !writeProtectedAt(block) && !codeProtectedAt(block)) {
        for (unsigned i = 0; i < 8; ++i) {
            std::uint8_t keep = 0;
            for (const auto& stuck : options_.stuckBits) {
                if (stuck.address == block + i) keep |= stuck.mask;
            }
            std::uint8_t& cell = program_[block + i];
            cell = written(block + i, cell, static_cast<std::uint8_t>(buffer_[i] | keep));
        }
        for (std::size_t k = 0; k < leakyWritten_.size(); ++k) {
            if (options_.leakyBits[k].address - block < 8) leakyWritten_[k] = 1;
        }
        ++counters_.programCycles;
        event(EventKind::ProgramCycle, block, buffer_[0]);
    } else if (block == IdBase) {
        for (unsigned n = 0; n < IdWordCount; ++n) {
            if (options_.idStuckMask & (1u << n)) continue;
            const std::uint8_t lo = written(block + 2 * n, static_cast<std::uint8_t>(id_[n]), buffer_[2 * n]);
            const std::uint8_t hi = written(block + 2 * n + 1, static_cast<std::uint8_t>(id_[n] >> 8), buffer_[2 * n + 1]);
            id_[n] = static_cast<std::uint16_t>(lo | (hi << 8));
        }
        ++counters_.programCycles;
        event(EventKind::ProgramCycle, block, buffer_[0]);
    } else {
        event(EventKind::WriteIgnored, block, eecon1_);
    }
}

void SimModule::violation(ChipRule rule, std::uint32_t address, std::uint64_t measuredNs) noexcept {
    ++counters_.violations;
    ++counters_.rules[static_cast<std::size_t>(rule)];
    event(EventKind::Violation, address, static_cast<std::uint32_t>(std::min<std::uint64_t>(measuredNs, UINT32_MAX)), rule);
    if (traceFd_ >= 0) traceViolation(rule, address, measuredNs);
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
            std::fill_n(program_.begin() + eraseRow_, 64, 0xFF);
            ++counters_.rowErases;
            event(EventKind::RowErase, eraseRow_, 0);
        }
    } else {
        if (elapsed < chip_timing::CodeEraseNs) {
            violation(ChipRule::CodeEraseTime, eraseCode_, elapsed);
        } else if (eraseDataRose_) {
            violation(ChipRule::CodeEraseDataLow, eraseCode_, 0);
        } else {
            eraseByCode(eraseCode_);
            ++counters_.codeErases;
            event(EventKind::CodeErase, eraseCode_, 0);
        }
    }
}

void SimModule::eraseByCode(std::uint8_t code) noexcept {
    auto setBits = [this](int index, std::uint8_t bits) {
        config_[index] = static_cast<std::uint8_t>(config_[index] | (bits & ConfigMask[index]));
    };
    if (code == 0x80) {
        eraseAll();
        return;
    }
    if (code == 0x81) {
        // The data EEPROM erase also lifts its read and write protection (CPD, WRTD).
        eraseEeprom();
        setBits(Config5H, 0x80);
        setBits(Config6H, 0x80);
        return;
    }
    auto eraseBoot = [&] {
        std::fill_n(program_.begin(), BootEnd, 0xFF);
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
    std::fill_n(program_.begin() + panel * PanelBytes, PanelBytes, 0xFF);
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << panel);
    setBits(Config5L, bit);
    setBits(Config6L, bit);
    setBits(Config7L, bit);
    if (panel == 0) eraseBoot();
}

void SimModule::event(EventKind kind, std::uint32_t address, std::uint32_t value, ChipRule rule) {
    if (!logging_ || events_.size() >= MaxLogEntries) return;
    try {
        events_.push_back(Event{kind, counters_.ticks, address, value, rule, at_});
    } catch (...) {
        // Out of memory for the log: the model itself goes on.
    }
}

// ---------------------------------------------------------------------------------------------
// Direct memory access

std::uint8_t SimModule::programByte(std::uint32_t address) const noexcept {
    return address < ProgramBytes ? program_[address] : 0x00;
}

void SimModule::setProgramByte(std::uint32_t address, std::uint8_t value) noexcept {
    if (address < ProgramBytes) program_[address] = value;
}

std::uint16_t SimModule::programWord(std::uint32_t wordIndex) const noexcept {
    if (wordIndex >= ProgramBytes / 2) return 0;
    return static_cast<std::uint16_t>(program_[2 * wordIndex] | (program_[2 * wordIndex + 1] << 8));
}

void SimModule::setProgramWord(std::uint32_t wordIndex, std::uint16_t value) noexcept {
    if (wordIndex >= ProgramBytes / 2) return;
    program_[2 * wordIndex] = static_cast<std::uint8_t>(value);
    program_[2 * wordIndex + 1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint8_t SimModule::configByte(int index) const noexcept {
    return index >= 0 && index < ConfigBytes ? config_[index] : 0x00;
}

void SimModule::setConfigByte(int index, std::uint8_t value) noexcept {
    if (index >= 0 && index < ConfigBytes) config_[index] = static_cast<std::uint8_t>(value & ConfigMask[index]);
}

std::uint16_t SimModule::idWord(int index) const noexcept {
    return index >= 0 && index < IdWordCount ? id_[index] : 0;
}

void SimModule::setIdWord(int index, std::uint16_t value) noexcept {
    if (index >= 0 && index < IdWordCount) id_[index] = value;
}

} // namespace telvir
