// The simulated chip's ICSP protocol: programming-mode entry and exit, the 4-bit command and
// 16-bit operand shifted LSB first on the falling clock edge, table reads driven back on the data
// line, core instructions, the table pointer, and table writes into the write buffer. What the
// writes and erases do to the memories is in sim_flash.cpp.
#include "sim/adapter_wiring.h"
#include "sim/chip_registers.h"
#include "sim/sim_module.h"

#include <algorithm>

namespace telvir {

using namespace chip;

void SimModule::enterProgramming() noexcept {
    programming_ = true;
    phase_ = Phase::Command;
    bitIndex_ = 0;
    command_ = 0;
    operand_ = 0;
    chipDriving_ = false;
    tblptr_ = 0;
    wreg_ = 0;
    // EEPGD and CFGS are unknown after a reset: under eecon1=unknown they come up as the seed says.
    eecon1_ = 0;
    if (options_.silicon.eecon1) {
        const std::uint64_t r = nextRandom();
        eecon1_ = static_cast<std::uint8_t>(((r & 1) ? EEPGD : 0) | ((r & 2) ? CFGS : 0));
    }
    tablat_ = 0;
    eeadr_ = 0;
    eedata_ = 0;
    unlockStage_ = 0;
    eepromWritePending_ = false;
    std::fill(std::begin(buffer_), std::end(buffer_), 0xFF);
    if (options_.silicon.buffer) {
        // Holding registers are undefined after entry under buffer=stale.
        const std::uint64_t r = nextRandom();
        for (unsigned i = 0; i < 8; ++i) buffer_[i] = static_cast<std::uint8_t>(r >> (8 * i));
    }
    loaded_ = 0;
    clockSinceEntry_ = false;
    dischargePending_ = false;
    vppRiseNs_ = at_;
    configLatch_ = 0xFF;
    // The chip comes up in multi-panel mode; under eecon1=zero no mode counts until 3C0006h is written.
    panelMode_ = options_.silicon.eecon1 ? PanelMode::Multi : PanelMode::Off;
    pc_ = 0;
    gotoFirstWord_ = false;
    tableWritesRefused_ = false;
    rowEraseHeldArmed_ = false;
    clockRoseSinceEntry_ = false;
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
    } else if ((programArmed_ || rowEraseHeldArmed_) && phase_ == Phase::Command && bitIndex_ == 3 &&
               (control_ & adapter_wiring::Clock)) {
        violation(ChipRule::VppDuringCycle, rowEraseHeldArmed_ ? eraseRow_ : tblptr_, at_ - fourthRiseNs_);
    }
    rowEraseHeldArmed_ = false;
    for (std::size_t k = 0; k < leakyWritten_.size(); ++k) {
        if (!leakyWritten_[k]) continue;
        leakyWritten_[k] = 0;
        const SimOptions::StuckBits& leaky = options_.leakyBits[k];
        memory_.program[leaky.address] = static_cast<std::uint8_t>(memory_.program[leaky.address] | leaky.mask);
    }
    programming_ = false;
    chipDriving_ = false;
    programArmed_ = false;
    codeArmed_ = false;
    event(EventKind::LeaveProgramming, 0, 0);
}

void SimModule::clockRise() noexcept {
    if (clockRoseSinceEntry_ && at_ - clockRiseNs_ < chip_timing::ClockPeriodNs)
        violation(ChipRule::ClockPeriod, tblptr_, at_ - clockRiseNs_);
    clockRoseSinceEntry_ = true;
    clockRiseNs_ = at_;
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
    if (rowEraseHeldArmed_) {
        rowEraseHeldArmed_ = false;
        if (command_ == 0) {
            heldRowErase(at_ - fourthRiseNs_);
            programEndNs_ = at_;
            dischargePending_ = true;
        } else {
            eecon1_ = static_cast<std::uint8_t>(eecon1_ & ~(WR | FREE));
            event(EventKind::WriteIgnored, eraseRow_, command_);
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
    // GOTO k is two words: EFh with k<7:0>, then Fh with k<19:8>; it moves the program counter.
    const bool gotoSecondWord = gotoFirstWord_;
    gotoFirstWord_ = false;
    if (gotoSecondWord && (word & 0xF000) == 0xF000) {
        pc_ = ((std::uint32_t{word & 0x0FFFu} << 8) | gotoLow_) * 2u;
        return;
    }
    if (opcode == 0xEF) {
        gotoFirstWord_ = true;
        gotoLow_ = literal;
        return;
    }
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
            } else if (tblptr_ < ProgramBytes && erasePending_ == EraseKind::None && !rowEraseHeldArmed_) {
                startRowErase();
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

void SimModule::startRowErase() noexcept {
    eecon1_ |= WR;
    eraseRow_ = tblptr_ & ~std::uint32_t{63};
    eraseStartTick_ = counters_.ticks;
    eraseStartNs_ = at_;
    // The one place the row-erase reading decides: the erase runs on its own from here, or only
    // while the next NOP's 4th clock is held high.
    if (options_.silicon.rowErase) {
        rowEraseHeldArmed_ = true;
    } else {
        erasePending_ = EraseKind::Row;
    }
}

void SimModule::tableWrite(std::uint8_t command, std::uint16_t operand) noexcept {
    const std::uint32_t address = tblptr_;
    if (tableWritesRefused_) {
        violation(ChipRule::ProtectedCounter, address, 0);
        event(EventKind::WriteIgnored, address, operand);
        if (command == 13) tblptr_ = (tblptr_ + 2) & PointerMask;
        if (command == 14) tblptr_ = (tblptr_ - 2) & PointerMask;
        return;
    }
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
            if (!options_.silicon.eecon1) {
                // 00h selects single-panel writes; any other value leaves flash writes off.
                panelMode_ = value == 0x00 ? PanelMode::Single : PanelMode::Off;
            } else if (eecon1_ & CFGS) {
                panelMode_ = value == 0x00 ? PanelMode::Single : PanelMode::Multi;
            } else {
                // The write lands in the configuration space only with CFGS set; without it the
                // chip stays in the mode it had.
                event(EventKind::WriteIgnored, address, value);
            }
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

} // namespace telvir
