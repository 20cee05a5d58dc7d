// The simulated chip's ICSP protocol (see sim_icsp.h). What the writes and erases do to the
// memories is in sim_memory.cpp.
#include "sim/chip_registers.h"
#include "sim/sim_icsp.h"

#include <algorithm>

namespace telvir {

using namespace chip;

namespace {
// Local short name for the program-memory size used by the range checks below.
constexpr std::uint32_t ProgramBytes = ChipMemory::ProgramBytes;
}

// random_ is seeded from options.seed, so the random choices made at entry repeat for the same
// seed.
SimIcsp::SimIcsp(const SimOptions& options, SimRecord& record, SimMemory& memory)
    : options_(options), record_(record), memory_(memory), random_(options.seed) {}

void SimIcsp::clockEdge(bool rising, bool dataHigh) noexcept {
    const std::uint64_t at = record_.at;
    // The phase check is skipped on the first edge after entry, since clockEdgeNs_ still holds an
    // edge from before.
    if (clockSinceEntry_ && at - clockEdgeNs_ < chip_timing::ClockPhaseNs)
        record_.violation(ChipRule::ClockPhase, tblptr_, at - clockEdgeNs_);
    // Data setup is checked only on falling edges, because clockFall is where the data line is
    // sampled.
    if (clockSinceEntry_ && !rising && at - dataEdgeNs_ < chip_timing::DataSetupNs)
        record_.violation(ChipRule::DataSetup, tblptr_, at - dataEdgeNs_);
    clockEdgeNs_ = at;
    if (!rising) clockFallNs_ = at;
    if (!clockSinceEntry_) {
        clockSinceEntry_ = true;
        // The first edge after entry is measured from vppRiseNs_. If it comes too soon,
        // programming mode is dropped and this edge is not processed.
        if (at - vppRiseNs_ < chip_timing::EntryToClockNs) {
            // Clocked before the chip had settled into programming mode: it never entered.
            record_.violation(ChipRule::EntryToClock, 0, at - vppRiseNs_);
            programming_ = false;
            record_.event(SimEventKind::LeaveProgramming, 0, 0);
            return;
        }
    }
    if (rising) {
        clockRise();
    } else {
        clockFall(dataHigh);
    }
}

void SimIcsp::enterProgramming() noexcept {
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
    // Bits 0 and 1 of one draw choose EEPGD and CFGS independently.
    if (options_.silicon.eecon1) {
        const std::uint64_t r = nextRandom();
        eecon1_ = static_cast<std::uint8_t>(((r & 1) ? EEPGD : 0) | ((r & 2) ? CFGS : 0));
    }
    tablat_ = 0;
    eeadr_ = 0;
    eedata_ = 0;
    unlockStage_ = 0;
    std::fill(std::begin(buffer_), std::end(buffer_), 0xFF);
    if (options_.silicon.buffer) {
        // Holding registers are undefined after entry under buffer=stale.
        const std::uint64_t r = nextRandom();
        // The eight bytes of one 64-bit draw fill the eight holding registers, low byte first.
        for (unsigned i = 0; i < 8; ++i) buffer_[i] = static_cast<std::uint8_t>(r >> (8 * i));
    }
    loaded_ = 0;
    // Makes the next clock edge run the entry-to-clock check.
    clockSinceEntry_ = false;
    dischargePending_ = false;
    vppRiseNs_ = record_.at;
    configLatch_ = 0xFF;
    // The chip comes up in multi-panel mode; under eecon1=zero no mode counts until 3C0006h is written.
    panelMode_ = options_.silicon.eecon1 ? PanelMode::Multi : PanelMode::Off;
    pc_ = 0;
    gotoFirstWord_ = false;
    tableWritesRefused_ = false;
    clockRoseSinceEntry_ = false;
    programArmed_ = false;
    codeArmed_ = false;
    codeNopDone_ = false;
    record_.event(SimEventKind::EnterProgramming, 0, 0);
}

void SimIcsp::leaveProgramming(bool clockHigh) noexcept {
    // An erase or data EEPROM write still running, or a programming hold still high, is cut off
    // by the voltage.
    if (!memory_.cutBySupply() && (programArmed_ || memory_.rowEraseArmed()) && phase_ == Phase::Command &&
        bitIndex_ == 3 && clockHigh) {
        record_.violation(ChipRule::VppDuringCycle, memory_.rowEraseArmed() ? memory_.eraseRow() : tblptr_,
                          record_.at - fourthRiseNs_);
    }
    memory_.endSession();
    programming_ = false;
    chipDriving_ = false;
    programArmed_ = false;
    codeArmed_ = false;
    record_.event(SimEventKind::LeaveProgramming, 0, 0);
}

void SimIcsp::clockRise() noexcept {
    const std::uint64_t at = record_.at;
    // Period is measured rise to rise; the first rise after entry has no earlier rise to compare
    // with.
    if (clockRoseSinceEntry_ && at - clockRiseNs_ < chip_timing::ClockPeriodNs)
        record_.violation(ChipRule::ClockPeriod, tblptr_, at - clockRiseNs_);
    clockRoseSinceEntry_ = true;
    clockRiseNs_ = at;
    // The first rise after a program or erase cycle ended must come at least DischargeNs after
    // programEndNs_.
    if (dischargePending_) {
        dischargePending_ = false;
        if (at - programEndNs_ < chip_timing::DischargeNs)
            record_.violation(ChipRule::Discharge, tblptr_, at - programEndNs_);
    }
    if (phase_ == Phase::Command) {
        // The chip lets go of the line once the next transaction starts.
        chipDriving_ = false;
        // The tick at bit 0 stamps the logged transaction. The fourth bit's rise starts the hold
        // that commandComplete measures.
        if (bitIndex_ == 0) commandStartTick_ = record_.counters.ticks;
        if (bitIndex_ == 3) {
            fourthRiseTick_ = record_.counters.ticks;
            fourthRiseNs_ = at;
        }
        return;
    }
    // During operand bits each rise polls a pending erase; once it completes, WR and FREE read
    // clear again.
    if (memory_.erasePending() && memory_.completeErase()) eecon1_ = static_cast<std::uint8_t>(eecon1_ & ~(WR | FREE));
    // For table reads the host shifts operand bits 0..7 and the chip drives bits 8..15. At
    // bitIndex_ 8 it outputs bit 0 of readByte_.
    if (isTableRead(command_) && bitIndex_ >= 8) {
        chipDriving_ = true;
        chipOut_ = (readByte_ >> (bitIndex_ - 8)) & 1;
    }
}

void SimIcsp::clockFall(bool dataHigh) noexcept {
    // Data is sampled on the falling edge, least significant bit first: four command bits, then
    // sixteen operand bits.
    const unsigned bit = dataHigh ? 1u : 0u;
    if (phase_ == Phase::Command) {
        command_ = static_cast<std::uint8_t>(command_ | (bit << bitIndex_));
        if (++bitIndex_ == 4) commandComplete(dataHigh);
    } else {
        operand_ = static_cast<std::uint16_t>(operand_ | (bit << bitIndex_));
        if (++bitIndex_ == 16) operandComplete();
    }
}

void SimIcsp::commandComplete(bool dataHigh) noexcept {
    const std::uint64_t at = record_.at;
    // Hold length in ticks, from the fourth rise to this fourth fall.
    lastHold_ = record_.counters.ticks - fourthRiseTick_;
    // A write armed by command 15 starts only if the next command is 0000. Its hold is the time
    // since the fourth rise.
    if (programArmed_) {
        programArmed_ = false;
        if (command_ == 0) {
            programCycle(at - fourthRiseNs_);
            programEndNs_ = at;
            dischargePending_ = true;
        } else {
            // Not started: the loaded bytes stay in the buffer for the next write.
            record_.event(SimEventKind::WriteIgnored, tblptr_, command_);
        }
    }
    if (memory_.rowEraseArmed()) {
        eecon1_ = static_cast<std::uint8_t>(eecon1_ & ~(WR | FREE));
        // A row erase armed through the WR path in executeCore is held the same way, and any other
        // command drops it.
        if (command_ == 0) {
            memory_.heldRowErase(at - fourthRiseNs_);
            programEndNs_ = at;
            dischargePending_ = true;
        } else {
            memory_.dropHeldRowErase(command_);
        }
    }
    // A code erase needs one 0000 command whose instruction completes (setting codeNopDone_), then
    // a second 0000. Its fourth bit starts the erase with the data level seen there. Any non-zero
    // command disarms it.
    if (codeArmed_) {
        if (command_ != 0) {
            codeArmed_ = false;
        } else if (codeNopDone_) {
            codeArmed_ = false;
            memory_.startCodeErase(eraseCode_, dataHigh);
        }
    }
    // The address logged is the pointer before any post-increment or post-decrement.
    currentAddress_ = tblptr_;
    if (isTableRead(command_)) {
        std::uint8_t value = tablat_;
        switch (command_) {
        // Command 8 reads, 9 reads then increments, 10 reads then decrements, and 11 increments
        // first. PointerMask wraps the pointer.
        case 8: value = memory_.read(tblptr_); break;
        case 9: value = memory_.read(tblptr_); tblptr_ = (tblptr_ + 1) & PointerMask; break;
        case 10: value = memory_.read(tblptr_); tblptr_ = (tblptr_ - 1) & PointerMask; break;
        case 11:
            tblptr_ = (tblptr_ + 1) & PointerMask;
            currentAddress_ = tblptr_;
            value = memory_.read(tblptr_);
            break;
        default: break;  // 0010 shifts out TABLAT as it is
        }
        // The value goes into TABLAT too, and readByte_ is what clockRise shifts out in the
        // operand's high byte.
        tablat_ = value;
        readByte_ = value;
    }
    phase_ = Phase::Operand;
    bitIndex_ = 0;
    operand_ = 0;
}

void SimIcsp::operandComplete() noexcept {
    const std::uint8_t command = command_;
    const std::uint16_t operand = operand_;
    const std::uint32_t address = currentAddress_;
    if (command == 0) {
        executeCore(operand);
        // Marks the first 0000 instruction after an erase code was written, the first step of the
        // two that commandComplete waits for.
        if (codeArmed_) codeNopDone_ = true;
    } else if (command >= 12) {
        tableWrite(command, operand);
    } else if (!isTableRead(command)) {
        record_.event(SimEventKind::UnknownCommand, tblptr_, command);
    }
    if (record_.logging) {
        SimTransaction t;
        t.tick = commandStartTick_;
        t.command = command;
        t.operand = operand;
        t.address = address;
        t.isRead = isTableRead(command);
        t.byteRead = t.isRead ? readByte_ : 0;
        t.holdTicks = lastHold_;
        record_.transaction(t);
    }
    phase_ = Phase::Command;
    bitIndex_ = 0;
    command_ = 0;
}

void SimIcsp::executeCore(std::uint16_t word) noexcept {
    const std::uint8_t literal = word & 0xFF;
    const unsigned opcode = word >> 8;
    // GOTO k is two words: EFh with k<7:0>, then Fh with k<19:8>; it moves the program counter.
    const bool gotoSecondWord = gotoFirstWord_;
    gotoFirstWord_ = false;
    // If the word after EFh lacks the F prefix, it runs as an ordinary instruction. The address is
    // a word count times two. For example EF00h then F800h gives (800h<<8 | 00h)*2 = 100000h.
    if (gotoSecondWord && (word & 0xF000) == 0xF000) {
        pc_ = ((std::uint32_t{word & 0x0FFFu} << 8) | gotoLow_) * 2u;
        return;
    }
    if (opcode == 0xEF) {
        gotoFirstWord_ = true;
        gotoLow_ = literal;
        return;
    }
    // EEPROM instructions are tried first because MOVWF EEADR, EEDATA and EECON2 share opcode 6Eh
    // with the pointer writes below. A BSF WR that does not select the data EEPROM comes back
    // false and reaches the row-erase path here.
    if (executeEepromCore(word)) return;
    if (word == 0x0000) return;  // NOP
    if (opcode == 0x0E) {        // MOVLW
        wreg_ = literal;
        return;
    }
    if (opcode == 0x6E) {  // MOVWF f, access bank
        switch (literal) {
        // TBLPTR is 22 bits: the upper byte keeps only six bits, so writing FFh there gives
        // 3F0000h.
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
                record_.violation(ChipRule::RowEraseSetup, tblptr_, 0);
            } else if (!(eecon1_ & WREN)) {
                record_.violation(ChipRule::RowEraseWren, tblptr_, 0);
            } else if (tblptr_ < ProgramBytes && !memory_.busy()) {
                eecon1_ |= WR;
                memory_.startRowErase(tblptr_ & ~std::uint32_t{63});
            } else {
                record_.event(SimEventKind::WriteIgnored, tblptr_, eecon1_);
            }
            return;
        }
        // Other EECON1 bits fall through to the unknown-instruction event.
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
        // For example 0012FFh becomes 001200h.
        tblptr_ = (tblptr_ & 0x3FFF00) | ((tblptr_ + 1) & 0xFF);
        return;
    }
    record_.event(SimEventKind::UnknownInstruction, tblptr_, word);
}

void SimIcsp::tableWrite(std::uint8_t command, std::uint16_t operand) noexcept {
    const std::uint32_t address = tblptr_;
    // Refused writes still move the pointer for 13 and 14, so later addresses line up, but command
    // 15 arms nothing.
    if (tableWritesRefused_) {
        record_.violation(ChipRule::ProtectedCounter, address, 0);
        record_.event(SimEventKind::WriteIgnored, address, operand);
        if (command == 13) tblptr_ = (tblptr_ + 2) & PointerMask;
        if (command == 14) tblptr_ = (tblptr_ - 2) & PointerMask;
        return;
    }
    const std::uint8_t low = operand & 0xFF;
    const std::uint8_t high = operand >> 8;
    // 3C0000h..3C0007h holds control registers. The byte comes from the operand half the address's
    // low bit selects, and the holding buffer is untouched. The pointer update below still runs.
    if ((address & ~std::uint32_t{7}) == 0x3C0000) {
        const std::uint8_t value = (address & 1) ? high : low;
        if (address == EraseControl) {
            // A known code replaces any earlier armed one and restarts the two-NOP sequence.
            const bool known = value == 0x80 || value == 0x81 || value == 0x83 || (value >= 0x88 && value <= 0x8B);
            if (known) {
                eraseCode_ = value;
                codeArmed_ = true;
                codeNopDone_ = false;
            } else {
                record_.violation(ChipRule::EraseCode, address, 0);
                record_.event(SimEventKind::WriteIgnored, address, value);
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
                record_.event(SimEventKind::WriteIgnored, address, value);
            }
        }
    } else if (eecon1_ & CFGS) {
        if (address >= ConfigBase && address < ConfigBase + ChipMemory::ConfigBytes) {
            // Only one configuration byte is latched. The next program cycle writes it, and
            // programCycle resets it to FFh.
            configLatch_ = (address & 1) ? high : low;
        } else {
            record_.event(SimEventKind::WriteIgnored, address, operand);
        }
    } else if (address < ProgramBytes || (address >= IdBase && address < IdBase + 8)) {
        // Any address fills the word slot it falls in, e.g. 0105h writes buffer bytes 4 and 5 and
        // marks both as loaded.
        const unsigned index = address & 6;
        buffer_[index] = low;
        buffer_[index + 1] = high;
        loaded_ = static_cast<std::uint8_t>(loaded_ | (3u << index));
    } else {
        record_.event(SimEventKind::WriteIgnored, address, operand);
    }
    // Command 12 leaves the pointer alone, 13 and 14 step it by two, and 15 arms the write that
    // the next 0000 command starts.
    switch (command) {
    case 13: tblptr_ = (tblptr_ + 2) & PointerMask; break;
    case 14: tblptr_ = (tblptr_ - 2) & PointerMask; break;
    case 15: programArmed_ = true; break;
    default: break;
    }
}

void SimIcsp::programCycle(std::uint64_t holdNs) noexcept {
    const std::uint32_t address = tblptr_;
    // A short hold is recorded, but the cycle still goes ahead with the partial result the memory
    // computes.
    if (holdNs < chip_timing::ProgramHoldNs) record_.violation(ChipRule::ProgramHold, address, holdNs);
    if (eecon1_ & CFGS) {
        if ((eecon1_ & EEPGD) == 0) {
            record_.violation(ChipRule::ConfigWriteSetup, address, 0);
        } else {
            // Protection is compared before and after the write, so only a newly protected counter
            // block refuses writes.
            const bool counterWasProtected = pc_ < ProgramBytes && memory_.codeProtectedAt(pc_);
            memory_.programConfig(address, configLatch_, holdNs);
            // config-goto=needed: protecting the block the program counter sits in stops the
            // table writes of this session (GOTO 100000h first keeps the counter out of it).
            if (options_.silicon.configGoto && !counterWasProtected && pc_ < ProgramBytes && memory_.codeProtectedAt(pc_))
                tableWritesRefused_ = true;
        }
        configLatch_ = 0xFF;
        return;
    }
    const std::uint32_t block = address & ~std::uint32_t{7};
    const bool target = block < ProgramBytes || block == IdBase;
    // This early return leaves loaded_ and the buffer as they were.
    if (target && (!(eecon1_ & EEPGD) || panelMode_ == PanelMode::Off)) {
        record_.violation(ChipRule::FlashWriteSetup, block, 0);
        return;
    }
    // Bytes not loaded since the last write still hold that write's data and are written again.
    bool stale = false;
    // An unloaded byte still at FFh programs nothing. Otherwise, e.g. loaded_ 0Fh with buffer_[5]
    // at 12h, old data would be written again.
    for (unsigned i = 0; i < 8; ++i) stale = stale || (!(loaded_ & (1u << i)) && buffer_[i] != 0xFF);
    if (stale) record_.violation(ChipRule::WriteBuffer, block, 0);
    loaded_ = 0;
    // Each panel is written separately, and a refusal in one panel is recorded without stopping
    // the others.
    if (block < ProgramBytes && panelMode_ == PanelMode::Multi) {
        // Multi-panel mode: the one write lands at the same offset of every 8 KB panel.
        for (std::uint32_t panel = 0; panel < ProgramBytes; panel += PanelBytes)
            if (!memory_.programBlock(panel + block % PanelBytes, buffer_, holdNs))
                record_.event(SimEventKind::WriteIgnored, panel + block % PanelBytes, eecon1_);
    } else if (block < ProgramBytes) {
        if (!memory_.programBlock(block, buffer_, holdNs)) record_.event(SimEventKind::WriteIgnored, block, eecon1_);
    } else if (block == IdBase) {
        // The ID block is written only when the aligned address is exactly IdBase.
        memory_.programId(buffer_, holdNs);
    } else {
        record_.event(SimEventKind::WriteIgnored, block, eecon1_);
    }
    // buffer=erased: the holding registers are FFh again after every write.
    if (!options_.silicon.buffer) std::fill(std::begin(buffer_), std::end(buffer_), 0xFF);
}

} // namespace telvir
