#include "icsp/region_sequences.h"

namespace telvir {

using namespace icsp;

namespace {

void selectDataEeprom(Icsp& icsp) noexcept {
    icsp.CoreInstr(BcfEepgd);
    icsp.CoreInstr(BcfCfgs);
}

std::uint8_t shiftTablat(Icsp& icsp) noexcept {
    icsp.SendCommand(CmdShiftTablat);
    return icsp.ReadData8();
}

} // namespace

void ReadEeprom(Icsp& icsp, std::span<std::uint8_t, EepromBytes> out) noexcept {
    Lines& lines = icsp.lines();
    lines.EnterProgMode(EntryVariant::A);
    selectDataEeprom(icsp);
    for (std::uint32_t a = 0; a < EepromBytes; ++a) {
        icsp.CoreInstr(static_cast<std::uint16_t>(MovlwBase | a));
        icsp.CoreInstr(MovwfEeadr);
        icsp.CoreInstr(BsfRd);
        icsp.CoreInstr(MovfEedataW);
        icsp.CoreInstr(MovwfTablat);
        icsp.CoreInstr(0x0000);
        out[a] = shiftTablat(icsp);
    }
    lines.ExitProgMode(ExitForm::Full);
}

EepromWriteResult WriteEeprom(Icsp& icsp, std::span<const std::uint8_t, EepromBytes> values,
                              std::span<const std::uint8_t, EepromBytes> mask) noexcept {
    EepromWriteResult result;
    Lines& lines = icsp.lines();
    lines.EnterProgMode(EntryVariant::A);
    selectDataEeprom(icsp);
    for (std::uint32_t a = 0; a < EepromBytes && result.ok; ++a) {
        if (!mask[a]) continue;
        icsp.CoreInstr(static_cast<std::uint16_t>(MovlwBase | a));
        icsp.CoreInstr(MovwfEeadr);
        icsp.CoreInstr(static_cast<std::uint16_t>(MovlwBase | values[a]));
        icsp.CoreInstr(MovwfEedata);
        icsp.CoreInstr(BsfWren);
        icsp.CoreInstr(Movlw55);
        icsp.CoreInstr(MovwfEecon2);
        icsp.CoreInstr(MovlwAA);
        icsp.CoreInstr(MovwfEecon2);
        icsp.CoreInstr(BsfWr);
        bool done = false;
        for (int poll = 0; poll < EepromMaxPolls && !done; ++poll) {
            icsp.CoreInstr(MovfEecon1W);
            icsp.CoreInstr(MovwfTablat);
            icsp.CoreInstr(0x0000);
            done = (shiftTablat(icsp) & 0x02) == 0;
        }
        lines.Delay(EepromSettleTicks);
        icsp.CoreInstr(BcfWren);
        if (done) {
            ++result.written;
        } else {
            result.ok = false;
            result.failedOffset = a;
        }
    }
    lines.ExitProgMode(ExitForm::Full);
    return result;
}

void WriteIdBlock(Icsp& icsp, const std::array<std::uint8_t, 8>& bytes) noexcept {
    Lines& lines = icsp.lines();
    lines.EnterProgMode(EntryVariant::A);
    icsp.SetUpPanelWithCfgs();
    icsp.SetTblPtr(IdAddress);
    for (int i = 0; i < 8; i += 2) {
        const auto word = static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8));
        icsp.SendCommand(i < 6 ? CmdTableWriteInc2 : CmdTableWriteStart);
        icsp.WriteData16(word);
    }
    icsp.ProgramPulse();
    lines.ExitProgMode(ExitForm::Full);
}

void WriteConfigBytes(Icsp& icsp, std::span<const ConfigByte> bytes) noexcept {
    Lines& lines = icsp.lines();
    lines.EnterProgMode(EntryVariant::D);
    icsp.ConfigWriteSetup();
    for (const ConfigByte& b : bytes) {
        icsp.SetTblPtr(ConfigAddress + static_cast<std::uint32_t>(b.index));
        icsp.SendCommand(CmdTableWriteStart);
        // A byte-wide target takes the low operand byte at an even address, the high one at an odd.
        icsp.WriteData16(b.index % 2 == 0 ? b.value : static_cast<std::uint16_t>(b.value << 8));
        icsp.ProgramPulse();
    }
    lines.ExitProgMode(ExitForm::Full);
}

} // namespace telvir
