// The simulated chip's data EEPROM instructions, part of the ICSP protocol (sim_icsp.h); the
// EEPROM itself and its self-timed write are the memory's (sim_memory.h). The instructions are
// the ones Microchip's PIC18FXX2/XX8 flash programming document (DS39576) shows, and that open
// programmers following it send (usbpicprog, read_data.c / write_data.c, write_data_P18FXX2):
//   read:  BCF EECON1,EEPGD; BCF EECON1,CFGS; MOVLW a; MOVWF EEADR; BSF EECON1,RD;
//          MOVF EEDATA,W; MOVWF TABLAT; then command 0010 shifts TABLAT out
//   write: EEPGD = CFGS = 0; MOVLW a; MOVWF EEADR; MOVLW d; MOVWF EEDATA; BSF EECON1,WREN;
//          MOVLW 55h; MOVWF EECON2; MOVLW AAh; MOVWF EECON2; BSF EECON1,WR; poll WR through
//          MOVF EECON1,W; MOVWF TABLAT and 0010 until it reads 0; BCF EECON1,WREN
#include "sim/chip_registers.h"
#include "sim/sim_icsp.h"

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

bool SimIcsp::executeEepromCore(std::uint16_t word) noexcept {
    // The self-timed write ends on its own; the next instruction after its time sees it done.
    if (memory_.finishEepromWriteIfDone()) eecon1_ = static_cast<std::uint8_t>(eecon1_ & ~WR);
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
        if (dataSelected) eedata_ = memory_.readEeprom(eeadr_);
        return true;
    case BsfWr:
        if (!dataSelected) return false;  // flash row erase: the caller's
        if (!(eecon1_ & WREN) || stage != 2 || !memory_.startEepromWrite(eeadr_, eedata_)) {
            record_.event(SimEventKind::WriteIgnored, 0xF00000u + eeadr_, eecon1_);
            return true;
        }
        eecon1_ |= WR;
        return true;
    default: return false;
    }
}

} // namespace telvir
