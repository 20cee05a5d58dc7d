#include "icsp/icsp.h"

namespace telvir {

using namespace icsp;

void Icsp::SendCommand(std::uint8_t code, bool hold) noexcept {
    Lines& l = *lines_;
    l.SetClock(0);
    l.SetData(1);
    l.PhaseTick();
    for (int i = 0; i < 4; ++i) {
        const int bit = (code >> i) & 1;
        l.SetData(bit ? 0 : 1);
        if (hold && i == 3) {
            // The chip programs while this clock is high; no tick before it rises.
            l.SetClock(1);
            l.Delay(holds_.program);
            l.SetClock(0);
            // High-voltage discharge after programming (5 us): a real tick in every profile.
            l.DelayTick();
        } else {
            l.ClockPulse();
        }
    }
    l.SetClock(0);
    l.SetData(1);
    l.PhaseTick();
}

void Icsp::WriteData16(std::uint16_t value) noexcept {
    Lines& l = *lines_;
    l.SetClock(0);
    l.SetData(1);
    for (int i = 0; i < 16; ++i) sendBit((value >> i) & 1);
    l.SetData(1);
    l.PhaseTick();
}

void Icsp::CoreInstr(std::uint16_t word) noexcept {
    Lines& l = *lines_;
    l.SetClock(0);
    l.SetData(1);
    l.PhaseTick();
    for (int i = 0; i < 4; ++i) l.ClockPulse();   // command 0000, data line already at logic 0
    l.PhaseTick();
    for (int i = 0; i < 16; ++i) sendBit((word >> i) & 1);
    l.SetData(1);
    l.PhaseTick();
}

std::uint8_t Icsp::ReadData8() noexcept {
    Lines& l = *lines_;
    l.SetClock(0);
    l.SetData(1);
    unsigned result = 0;
    for (int i = 0; i < 8; ++i) l.ClockPulse();   // the operand's ignored first byte
    l.SetData(0);                                 // release the line to the chip
    l.PhaseTick();
    for (int i = 0; i < 8; ++i) {
        l.SetClock(1);
        l.PhaseTick();
        l.SetClock(0);
        const unsigned b = static_cast<unsigned>(l.GetData());
        result = (result >> 1) | (b << 7);
        l.PhaseTick();
    }
    l.SetClock(0);
    l.SetData(1);
    l.PhaseTick();
    return static_cast<std::uint8_t>(result);
}

std::uint8_t Icsp::TableReadIncLean() noexcept {
    Lines& l = *lines_;
    // 1001b least significant bit first; logic 1 is the released line.
    l.SetClock(1);
    l.SetClock(0);
    l.SetData(1);
    l.SetClock(1);
    l.SetClock(0);
    l.SetClock(1);
    l.SetClock(0);
    l.SetData(0);
    l.SetClock(1);
    l.SetClock(0);
    for (int i = 0; i < 8; ++i) {
        l.SetClock(1);
        l.SetClock(0);
    }
    unsigned result = 0;
    for (int i = 0; i < 8; ++i) {
        l.SetClock(1);
        l.SetClock(0);
        result = (result >> 1) | (static_cast<unsigned>(l.GetData()) << 7);
    }
    return static_cast<std::uint8_t>(result);
}

void Icsp::SetTblPtr(std::uint32_t address) noexcept {
    CoreInstr(static_cast<std::uint16_t>(MovlwBase | (address & 0xFF)));
    CoreInstr(MovwfTblptrL);
    CoreInstr(static_cast<std::uint16_t>(MovlwBase | ((address >> 8) & 0xFF)));
    CoreInstr(MovwfTblptrH);
    CoreInstr(static_cast<std::uint16_t>(MovlwBase | ((address >> 16) & 0xFF)));
    CoreInstr(MovwfTblptrU);
}

void Icsp::ClearTblPtr() noexcept {
    CoreInstr(MovlwBase);
    CoreInstr(MovwfTblptrL);
    CoreInstr(MovwfTblptrH);
    CoreInstr(MovwfTblptrU);
}

std::uint16_t Icsp::ReadWord() noexcept {
    SendCommand(CmdTableReadInc);
    const unsigned low = ReadData8();
    SendCommand(CmdTableReadInc);
    const unsigned high = ReadData8();
    return static_cast<std::uint16_t>(high << 8 | low);
}

void Icsp::ProgramPulse() noexcept {
    SendCommand(CmdCore, true);
    WriteData16(0x0000);
}

void Icsp::SinglePanelSetup() noexcept {
    SetTblPtr(WriteModeAddress);
    SendCommand(CmdTableWrite);
    WriteData16(0x0000);
    CoreInstr(BsfEepgd);
    CoreInstr(BcfCfgs);
}

void Icsp::SetUpPanelWithCfgs() noexcept {
    CoreInstr(BsfEepgd);
    CoreInstr(BsfCfgs);
    SetTblPtr(WriteModeAddress);
    SendCommand(CmdTableWrite);
    WriteData16(0x0000);
    CoreInstr(BcfCfgs);
}

void Icsp::PanelSetup() noexcept {
    if (programmersOrder_) SetUpPanelWithCfgs();
    else SinglePanelSetup();
}

void Icsp::ConfigWriteSetup() noexcept {
    CoreInstr(BsfEepgd);
    CoreInstr(BsfCfgs);
    SetTblPtr(WriteModeAddress);
    SendCommand(CmdTableWrite);
    WriteData16(0x0000);
    CoreInstr(Goto100000First);
    CoreInstr(Goto100000Second);
}

void Icsp::EraseByCode(std::uint8_t code) noexcept {
    ++codeErases_;
    SetTblPtr(EraseControlAddress);
    SendCommand(CmdTableWrite);
    WriteData16(code);
    SendCommand(CmdCore);
    WriteData16(0x0000);
    SendCommand(CmdCore);
    lines_->Delay(holds_.eraseByCode);   // clock stays low while the chip erases
    WriteData16(0x0000);
}

void Icsp::FullErase() noexcept {
    lines_->SetClock(0);
    lines_->SetData(1);
    lines_->PhaseTick();
    EraseByCode(EraseAll);
}

void Icsp::startRowErase(int w) noexcept {
    ++rowErases_;
    SetTblPtr(2u * static_cast<std::uint32_t>(w));
    CoreInstr(BsfWren);
    CoreInstr(BsfFree);
    CoreInstr(Movlw55);
    CoreInstr(MovwfEecon2);
    CoreInstr(MovlwAA);
    CoreInstr(MovwfEecon2);
    CoreInstr(BsfWr);
}

void Icsp::RowEraseShortClock(int w) noexcept {
    startRowErase(w);
    SendCommand(CmdCore);
    lines_->Delay(holds_.rowErase);
    WriteData16(0x0000);
    CoreInstr(BcfWren);
}

void Icsp::RowErase(int w) noexcept {
    startRowErase(w);
    // The NOP's 4th clock stays high through the whole wait: silicon that times a row erase by
    // the held clock erases for all of it, self-timed silicon is done well within it. Then the
    // clock low for the discharge tick, and the ticks of the plain NOP it replaces (1547 in all).
    Lines& l = *lines_;
    l.SetClock(0);
    l.SetData(1);
    l.PhaseTick();
    for (int i = 0; i < 3; ++i) l.ClockPulse();
    l.PhaseTick();
    l.SetClock(1);
    l.Delay(holds_.rowErase);
    l.SetClock(0);
    l.DelayTick();
    l.PhaseTick();
    l.PhaseTick();
    WriteData16(0x0000);
    CoreInstr(BcfWren);
}

void Icsp::WriteBlock8(int w, const std::array<std::uint16_t, 4>& words) noexcept {
    SetTblPtr(2u * static_cast<std::uint32_t>(w));
    for (int i = 0; i < 3; ++i) {
        SendCommand(CmdTableWriteInc2);
        WriteData16(words[i]);
    }
    SendCommand(CmdTableWriteStart);
    WriteData16(words[3]);
    ProgramPulse();
}

} // namespace telvir
