// Data EEPROM of the simulated PIC18F452, reached through core instructions in programming mode
// as Microchip's PIC18FXX2/XX8 flash programming document (DS39576) shows them, and as open programmers
// that follow it send them (usbpicprog, read_data.c / write_data.c, write_data_P18FXX2):
//   read:  BCF EECON1,EEPGD; BCF EECON1,CFGS; MOVLW a; MOVWF EEADR; BSF EECON1,RD;
//          MOVF EEDATA,W; MOVWF TABLAT; then command 0010 shifts TABLAT out
//   write: EEPGD = CFGS = 0; MOVLW a; MOVWF EEADR; MOVLW d; MOVWF EEDATA; BSF EECON1,WREN;
//          MOVLW 55h; MOVWF EECON2; MOVLW AAh; MOVWF EECON2; BSF EECON1,WR; poll WR through
//          MOVF EECON1,W; MOVWF TABLAT and 0010 until it reads 0; BCF EECON1,WREN
#include "sim/chip_registers.h"
#include "sim/sim_module.h"

#include <algorithm>

namespace telvir {

using namespace chip;

namespace {
constexpr std::uint16_t MovwfEeadr = 0x6EA9;
constexpr std::uint16_t MovwfEedata = 0x6EA8;
constexpr std::uint16_t MovwfEecon2 = 0x6EA7;
constexpr std::uint16_t MovfEedataW = 0x50A8;
constexpr std::uint16_t MovfEecon1W = 0x50A6;
constexpr std::uint16_t BsfRd = 0x80A6;
constexpr std::uint16_t BsfWr = 0x82A6;
} // namespace

void SimModule::eraseEeprom() noexcept {
    std::fill(std::begin(memory_.eeprom), std::end(memory_.eeprom), 0xFF);
}

void SimModule::finishEepromWrite(bool cutOff) noexcept {
    if (!eepromWritePending_) return;
    eepromWritePending_ = false;
    eecon1_ = static_cast<std::uint8_t>(eecon1_ & ~WR);
    if (cutOff) {
        violation(ChipRule::VppDuringCycle, 0xF00000u + eepromWriteAddress_, 0);
        return;
    }
    memory_.eeprom[eepromWriteAddress_] = eepromWriteValue_;
    ++counters_.eepromWrites;
    event(EventKind::EepromWrite, eepromWriteAddress_, eepromWriteValue_);
}

bool SimModule::executeEepromCore(std::uint16_t word) noexcept {
    // The self-timed write ends on its own; the next instruction after its time sees it done.
    if (eepromWritePending_ && counters_.ticks - eepromWriteStart_ >= EepromWriteTicks) finishEepromWrite(false);
    const bool dataSelected = !(eecon1_ & (EEPGD | CFGS));
    const std::uint8_t stage = unlockStage_;
    // The unlock must come right before WR: MOVLW may sit between its writes, nothing else.
    if ((word >> 8) != 0x0E) unlockStage_ = 0;
    switch (word) {
    case MovwfEeadr: eeadr_ = wreg_; return true;
    case MovwfEedata: eedata_ = wreg_; return true;
    case MovfEedataW: wreg_ = eedata_; return true;
    case MovfEecon1W: wreg_ = eecon1_; return true;
    case MovwfEecon2:
        if (wreg_ == 0x55) unlockStage_ = 1;
        else if (wreg_ == 0xAA && stage == 1) unlockStage_ = 2;
        return true;
    case BsfRd:
        if (dataSelected) {
            // CPD = 0: the data EEPROM reads 00h from outside.
            const bool protectedData = !(memory_.config[Config5H] & DataEepromBit);
            eedata_ = protectedData ? 0x00 : memory_.eeprom[eeadr_];
        }
        return true;
    case BsfWr:
        if (!dataSelected) return false;  // flash row erase: the caller's
        if (!(eecon1_ & WREN) || stage != 2 || eepromWritePending_ || !(memory_.config[Config6H] & DataEepromBit)) {
            event(EventKind::WriteIgnored, 0xF00000u + eeadr_, eecon1_);
            return true;
        }
        eecon1_ |= WR;
        eepromWritePending_ = true;
        eepromWriteStart_ = counters_.ticks;
        eepromWriteAddress_ = eeadr_;
        eepromWriteValue_ = eedata_;
        return true;
    default: return false;
    }
}

} // namespace telvir
