#pragma once
// ICSP transactions of the PIC18F452: 4-bit commands and 16-bit operands, least significant bit
// first, and the composite sequences built on them. Nothing here can fail: the protocol has no
// acknowledgement, a write is only judged by reading back.
#include "icsp/hold_timing.h"
#include "icsp/lines.h"

#include <array>
#include <cstdint>

namespace telvir {

namespace icsp {
// Commands (4 bits).
inline constexpr std::uint8_t CmdCore = 0x0;          // core instruction
inline constexpr std::uint8_t CmdTableRead = 0x8;     // no pointer change
inline constexpr std::uint8_t CmdTableReadInc = 0x9;  // pointer +1 after
inline constexpr std::uint8_t CmdTableReadDec = 0xA;  // pointer -1 after
inline constexpr std::uint8_t CmdTableWrite = 0xC;    // no pointer change
inline constexpr std::uint8_t CmdTableWriteInc2 = 0xD;// pointer +2 after
inline constexpr std::uint8_t CmdTableWriteStart = 0xF; // write and start programming

// Core instruction words.
inline constexpr std::uint16_t MovlwBase = 0x0E00;        // MOVLW k = 0E00h + k
inline constexpr std::uint16_t MovwfTblptrL = 0x6EF6;
inline constexpr std::uint16_t MovwfTblptrH = 0x6EF7;
inline constexpr std::uint16_t MovwfTblptrU = 0x6EF8;
inline constexpr std::uint16_t BsfEepgd = 0x8EA6;
inline constexpr std::uint16_t BcfCfgs = 0x9CA6;
inline constexpr std::uint16_t BsfCfgs = 0x8CA6;
inline constexpr std::uint16_t BsfWren = 0x84A6;
inline constexpr std::uint16_t BcfWren = 0x94A6;
inline constexpr std::uint16_t BsfFree = 0x88A6;
inline constexpr std::uint16_t BsfWr = 0x82A6;
inline constexpr std::uint16_t Movlw55 = 0x0E55;
inline constexpr std::uint16_t MovlwAA = 0x0EAA;
inline constexpr std::uint16_t MovwfEecon2 = 0x6EA7;
inline constexpr std::uint16_t IncfTblptrL = 0x2AF6;
// GOTO 100000h (two words): takes the program counter out of program memory, so code protection
// programmed afterwards never covers the block it sits in.
inline constexpr std::uint16_t Goto100000First = 0xEF00;
inline constexpr std::uint16_t Goto100000Second = 0xF800;

// Chip addresses.
inline constexpr std::uint32_t IdAddress = 0x200000;
inline constexpr std::uint32_t ConfigAddress = 0x300000;
inline constexpr std::uint32_t EraseControlAddress = 0x3C0004;
inline constexpr std::uint32_t WriteModeAddress = 0x3C0006;
inline constexpr std::uint32_t DevIdAddress = 0x3FFFFE;

// Erase codes written to 3C0004h.
inline constexpr std::uint8_t EraseAll = 0x80;
inline constexpr std::uint8_t EraseBootBlock = 0x83;
inline constexpr std::array<std::uint8_t, 4> ErasePanels = {0x88, 0x89, 0x8A, 0x8B};

// Holds, in ticks, on a normal adapter (the defaults of HoldTicks); never shorten them.
inline constexpr int ProgramHoldTicks = HoldTicks{}.program;
inline constexpr int RowEraseTicks = HoldTicks{}.rowErase;
inline constexpr int EraseByCodeTicks = HoldTicks{}.eraseByCode;

inline constexpr int RowWords = 32;    // erase row
inline constexpr int BlockWords = 4;   // write block

// Length of each sequence in ticks, with the default holds.
inline constexpr int SendCommandTicks = 14;
inline constexpr int SendCommandHoldTicks = 133;
inline constexpr int WriteData16Ticks = 49;
inline constexpr int ReadData8Ticks = 42;
inline constexpr int CoreInstrTicks = 63;
inline constexpr int ReadWordTicks = 112;
inline constexpr int SetTblPtrTicks = 378;
inline constexpr int ProgramPulseTicks = 182;
inline constexpr int WriteBlock8Ticks = 812;
inline constexpr int RowEraseSeqTicks = 1547;
inline constexpr int EraseByCodeSeqTicks = 5569;
} // namespace icsp

class Icsp {
public:
    explicit Icsp(Lines& lines) noexcept : lines_(&lines) {}

    Lines& lines() noexcept { return *lines_; }
    // Hold lengths used by every sequence from now on (the tick check lengthens them on a fast tick).
    const HoldTicks& holds() const noexcept { return holds_; }
    void setHolds(const HoldTicks& holds) noexcept { holds_ = holds; }

    // The 4-bit command; with hold, its fourth clock stays high for the programming hold.
    void SendCommand(std::uint8_t code, bool hold = false) noexcept;
    // A 16-bit operand without a command in front.
    void WriteData16(std::uint16_t value) noexcept;
    // Command 0000 and the instruction word.
    void CoreInstr(std::uint16_t word) noexcept;
    // Operand phase of a table read: the byte the chip shifts out.
    std::uint8_t ReadData8() noexcept;

    // A table read with post-increment (1001b) at the fewest port accesses, for fast phases: the
    // data line is driven only for the command's two 0 bits and stays released through the 8
    // ignored clocks, which the chip does not look at. Expects and leaves the clock low and the
    // data line released (SetData(0)).
    std::uint8_t TableReadIncLean() noexcept;

    void SetTblPtr(std::uint32_t address) noexcept;
    void ClearTblPtr() noexcept;
    // The word at the table pointer (little-endian); the pointer moves on by 2.
    std::uint16_t ReadWord() noexcept;
    void ProgramPulse() noexcept;
    // Single-panel writes selected, then flash selected and configuration space off: the
    // station's own order (3C0006h written first).
    void SinglePanelSetup() noexcept;
    // The same in the order every other programmer of this family sends: EEPGD and CFGS set
    // before the 3C0006h write (both are unknown after entry, and the write reaches the
    // configuration space only with CFGS set), CFGS cleared after it.
    void SetUpPanelWithCfgs() noexcept;
    // The panel set-up of flash and ID writes: SetUpPanelWithCfgs in the order of other
    // programmers (the fast profile), SinglePanelSetup otherwise.
    void PanelSetup() noexcept;
    // Configuration writes: EEPGD and CFGS, the 3C0006h write, then GOTO 100000h.
    void ConfigWriteSetup() noexcept;
    void EraseByCode(std::uint8_t code) noexcept;
    void FullErase() noexcept;
    // w: word index, a multiple of 32.
    void RowErase(int w) noexcept;
    // A diagnostic only (telvir-prog diagnose row-erase), never sent by a run: the row erase as
    // the station once sent it, the NOP's 4th clock short and the wait with the clock low, so
    // that a real chip shows which way it times the erase.
    void RowEraseShortClock(int w) noexcept;
    // w: word index, a multiple of 4.
    void WriteBlock8(int w, const std::array<std::uint16_t, 4>& words) noexcept;

    // Sequences in the order other programmers of this family send them (set by the fast
    // profile, whose ticks are not pinned); the station's profile keeps its own order.
    void setProgrammersOrder(bool on) noexcept { programmersOrder_ = on; }
    bool programmersOrder() const noexcept { return programmersOrder_; }

    // Row erases (each starts a row rewrite) and erases by code sent since construction.
    std::uint64_t rowErases() const noexcept { return rowErases_; }
    std::uint64_t codeErases() const noexcept { return codeErases_; }

private:
    void sendBit(int bit) noexcept {
        lines_->SetData(bit ? 0 : 1);
        lines_->ClockPulse();
    }

    Lines* lines_;
    HoldTicks holds_{};
    bool programmersOrder_ = false;
    std::uint64_t rowErases_ = 0;
    // A row erase up to and including BSF WR.
    void startRowErase(int w) noexcept;
    std::uint64_t codeErases_ = 0;
};

} // namespace telvir
