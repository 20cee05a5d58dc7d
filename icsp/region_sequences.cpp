/*
 * Runs self-contained sequences for the data EEPROM, the ID block, the configuration bytes and a
 * program-memory row, each bracketed by an entry and a full exit. EEPROM access drives the core
 * one instruction at a time through CoreInstr. Results come back by copying a register into TABLAT
 * and shifting it out. CheckRowErase reads a row, erases it with the held or the short clock,
 * rereads it and classifies the change.
 */
#include "icsp/region_sequences.h"

#include <algorithm>

namespace telvir {

using namespace icsp;

namespace {

// Clearing EEPGD and CFGS makes the EEADR/EEDATA accesses that follow reach the data EEPROM.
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
    // Per byte: address into EEADR through W, BSF RD, EEDATA through W into TABLAT, then the
    // shift-out of TABLAT.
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
    // Bytes with a zero mask are skipped and not counted; the loop stops after the first byte
    // whose write never completes.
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
        // Bit 1 of EECON1 (WR, 02h) stays set while the write runs; done only once it reads 0,
        // within EepromMaxPolls reads.
        for (int poll = 0; poll < EepromMaxPolls && !done; ++poll) {
            icsp.CoreInstr(MovfEecon1W);
            icsp.CoreInstr(MovwfTablat);
            icsp.CoreInstr(0x0000);
            done = (shiftTablat(icsp) & 0x02) == 0;
        }
        // The settle wait and the WREN clear run whether or not the poll saw completion.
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
        // Bytes pair up little-endian: bytes 12h, 34h give word 3412h.
        const auto word = static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8));
        // Indices 0, 2 and 4 post-increment by 2; index 6 sends the start command that begins
        // programming.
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
        // Each byte gets its own pointer, start command and pulse. Example: index 3 is 300003h,
        // odd, so value 0Fh is sent as 0F00h.
        icsp.SetTblPtr(ConfigAddress + static_cast<std::uint32_t>(b.index));
        icsp.SendCommand(CmdTableWriteStart);
        // A byte-wide target takes the low operand byte at an even address, the high one at an odd.
        icsp.WriteData16(b.index % 2 == 0 ? b.value : static_cast<std::uint16_t>(b.value << 8));
        icsp.ProgramPulse();
    }
    lines.ExitProgMode(ExitForm::Full);
}

std::array<std::uint16_t, RowWords> ReadRow(Icsp& icsp, std::uint32_t row) noexcept {
    Lines& lines = icsp.lines();
    lines.EnterProgMode(EntryVariant::A);
    icsp.SetTblPtr(row);
    std::array<std::uint16_t, RowWords> words{};
    // 32 reads with the pointer moving 2 each time cover the row's 64 bytes.
    for (auto& word : words) word = icsp.ReadWord();
    lines.ExitProgMode(ExitForm::Full);
    return words;
}

int RowEraseCheck::blankWordsAfter() const noexcept {
    return static_cast<int>(std::count(after.begin(), after.end(), std::uint16_t{0xFFFF}));
}

RowEraseCheck CheckRowErase(Icsp& icsp, std::uint32_t row, RowEraseClock clock) noexcept {
    RowEraseCheck check;
    check.row = row;
    check.before = ReadRow(icsp, row);
    Lines& lines = icsp.lines();
    lines.EnterProgMode(EntryVariant::A);
    icsp.SetUpPanelWithCfgs();
    // row is a byte address and RowErase takes a word index: row 40h gives w 32.
    const int w = static_cast<int>(row / 2);
    if (clock == RowEraseClock::Held) icsp.RowErase(w);
    else icsp.RowEraseShortClock(w);
    lines.ExitProgMode(ExitForm::Full);
    check.after = ReadRow(icsp, row);

    // Erasing only sets bits, so a bit at 0 before and 1 after marks progress: was 00FFh, now
    // 0FFFh gives 0F00h. The verdicts are checked in order: a row blank before, then all blank
    // after, then any bit set, otherwise unchanged.
    bool programmedBefore = false, allBlank = true, anyBitSet = false;
    for (int i = 0; i < RowWords; ++i) {
        const std::uint16_t was = check.before[static_cast<std::size_t>(i)];
        const std::uint16_t now = check.after[static_cast<std::size_t>(i)];
        programmedBefore = programmedBefore || was != 0xFFFF;
        allBlank = allBlank && now == 0xFFFF;
        anyBitSet = anyBitSet || (now & ~was) != 0;
    }
    if (!programmedBefore) check.verdict = RowEraseVerdict::NothingToErase;
    else if (allBlank) check.verdict = RowEraseVerdict::Erased;
    else if (anyBitSet) check.verdict = RowEraseVerdict::PartlyErased;
    else check.verdict = RowEraseVerdict::Unchanged;
    return check;
}

} // namespace telvir
