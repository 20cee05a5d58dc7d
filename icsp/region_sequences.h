#pragma once
// Sequences for the regions the station's own commands leave alone: data EEPROM read and write,
// the whole ID block, and single configuration bytes. Each makes its own programming-mode entry
// and exit, as the device operations do.
#include "icsp/icsp.h"

#include <array>
#include <cstdint>
#include <span>

namespace telvir {

namespace icsp {
inline constexpr std::uint16_t BcfEepgd = 0x9EA6;
inline constexpr std::uint16_t MovwfEeadr = 0x6EA9;
inline constexpr std::uint16_t MovwfEedata = 0x6EA8;
inline constexpr std::uint16_t BsfRd = 0x80A6;
inline constexpr std::uint16_t MovfEedataW = 0x50A8;
inline constexpr std::uint16_t MovfEecon1W = 0x50A6;
inline constexpr std::uint16_t MovwfTablat = 0x6EF5;
inline constexpr std::uint8_t CmdShiftTablat = 0x2;

inline constexpr std::uint32_t EepromBytes = 256;
// Polls of WR after one EEPROM byte write before it counts as failed: a write takes at most
// about 10 ms, a poll about 2.5 ms on the adapter, so 100 polls leave a wide margin.
inline constexpr int EepromMaxPolls = 100;
// Hold after WR reads 0 (P10, 100 us) before WREN is cleared.
inline constexpr int EepromSettleTicks = 10;
} // namespace icsp

// Every data EEPROM byte (256) into `out`, in one session.
void ReadEeprom(Icsp& icsp, std::span<std::uint8_t, icsp::EepromBytes> out) noexcept;

struct EepromWriteResult {
    int written = 0;         // bytes written
    bool ok = true;          // false: WR never cleared at `failedOffset`
    std::uint32_t failedOffset = 0;
};
// Writes the bytes of `values` whose `mask` entry is non-zero (a byte write erases the cell
// itself, so no erase comes first). The sequence and the WR poll follow Microchip's
// PIC18FXX2/XX8 flash programming document (DS39576), as open programmers send it (usbpicprog, write_data_P18FXX2).
EepromWriteResult WriteEeprom(Icsp& icsp, std::span<const std::uint8_t, icsp::EepromBytes> values,
                              std::span<const std::uint8_t, icsp::EepromBytes> mask) noexcept;

// The eight ID bytes 200000h-200007h as one block (flash: a write only clears bits), after the
// panel set-up with CFGS.
void WriteIdBlock(Icsp& icsp, const std::array<std::uint8_t, 8>& bytes) noexcept;

// Configuration bytes in the order given: (index 0..13 of 300000h.., value) pairs, one
// programming cycle each, after ConfigWriteSetup (GOTO 100000h first). The caller puts the
// code-protection bytes after the others and the byte with WRTC last.
struct ConfigByte {
    int index;
    std::uint8_t value;
};
void WriteConfigBytes(Icsp& icsp, std::span<const ConfigByte> bytes) noexcept;

// One row of program memory (64 bytes from `row`, a multiple of 40h) read in an entry of its own.
std::array<std::uint16_t, icsp::RowWords> ReadRow(Icsp& icsp, std::uint32_t row) noexcept;

// The first-day diagnostic of the row erase (telvir-prog diagnose row-erase): one row erased in
// an entry of its own, with the NOP's 4th clock held high through the wait (what every command
// sends) or short (the form the station once sent), and the row read before and after.
enum class RowEraseClock { Held, Short };
enum class RowEraseVerdict {
    Erased,           // programmed bits before, every word FFFFh after
    PartlyErased,     // some programmed bits set again, not all: a cut-short erase
    Unchanged,        // the row reads as it did before
    NothingToErase,   // the row was blank already: the erase cannot be judged
};
struct RowEraseCheck {
    std::uint32_t row = 0;
    std::array<std::uint16_t, icsp::RowWords> before{};
    std::array<std::uint16_t, icsp::RowWords> after{};
    RowEraseVerdict verdict = RowEraseVerdict::NothingToErase;
    int blankWordsAfter() const noexcept;
};
RowEraseCheck CheckRowErase(Icsp& icsp, std::uint32_t row, RowEraseClock clock) noexcept;

} // namespace telvir
