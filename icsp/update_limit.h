#pragma once
// The adapter's own limit for a command: the port accesses no sequence can do without, at the
// measured time of one port access, plus the holds the chip itself requires. A lower bound to
// hold a profile's measured time against (docs/programmer.md derives the figures).
#include "image/memory_image.h"

#include <cstdint>

namespace telvir {

// What a command cannot do without.
struct UpdatePlan {
    std::uint64_t bytesRead = 0;      // table reads with post-increment (a full read: 32768)
    std::uint64_t wordsWritten = 0;   // 16-bit table-write operands, each behind its 4-bit command
    std::uint64_t programCycles = 0;  // P9 each
    std::uint64_t codeErases = 0;     // P11 each
    std::uint64_t rowErases = 0;
    std::uint64_t eepromBytes = 0;
    bool operator==(const UpdatePlan&) const = default;
};

namespace limit {
// A table read: 4 command clocks, 8 ignored clocks, 8 read clocks; two accesses per clock (up,
// down), one status read per read clock, and the two data-line changes command 1001b needs.
inline constexpr std::uint64_t ReadByteAccesses = 20 * 2 + 8 + 2;
// A written word: 4 command clocks and 16 operand clocks, two accesses each (data-line changes
// depend on the values and are left out, so the figure stays a lower bound).
inline constexpr std::uint64_t WriteWordAccesses = 20 * 2;
// The chip's own minimums, in microseconds.
inline constexpr double ProgramHoldUs = 1000.0;  // P9
inline constexpr double CodeEraseUs = 5000.0;    // P11
inline constexpr double RowEraseUs = 5000.0;     // self-timed row erase
inline constexpr double EepromWriteUs = 4000.0;  // self-timed data EEPROM byte write
} // namespace limit

struct UpdateLimit {
    std::uint64_t portAccesses = 0;
    double portAccessUs = 0;
    double accessSeconds = 0;
    double holdSeconds = 0;
    double seconds = 0;
};

UpdateLimit LimitFor(const UpdatePlan& plan, double portAccessUs) noexcept;

// Plans of the commands that update or read program memory. Blocks are the chip's 8-byte write
// blocks; a block of the image that is all FFh is never written after an erase.
std::uint64_t NonBlankBlocks(const MemoryImage& image) noexcept;
// The automatic run: erase by code 80h, the configuration twice (14 bytes, one cycle each), the
// image's non-blank blocks, one full verify read, the ID pattern (three words, one cycle).
UpdatePlan AutoRunPlan(const MemoryImage& image) noexcept;
// One full read of program memory (verify, blank check, read).
UpdatePlan FullReadPlan() noexcept;
// Program memory without an erase: one full read, and each row the write had to rewrite (a row
// erase and its eight blocks).
UpdatePlan ProgramPlan(std::uint64_t rowsRewritten) noexcept;

} // namespace telvir
