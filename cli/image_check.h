#pragma once
// Checks and dumps of program-memory images for the command-line programmer: where a file's data
// would land on the chip, and Intel HEX output of program memory.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace telvir::cli {

// Byte addresses the chip can take from an image: program memory and the configuration bytes.
inline constexpr std::uint32_t ProgramEnd = 0x8000;
inline constexpr std::uint32_t ConfigBegin = 0x300000;
inline constexpr std::uint32_t ConfigEnd = 0x30000E;

constexpr bool AddressFitsChip(std::uint32_t address) {
    return address < ProgramEnd || (address >= ConfigBegin && address < ConfigEnd);
}

// The first data byte of Intel HEX text that lies outside program memory and the configuration
// bytes (record types 00, 02, 04 followed; reading stops at 01). Lines that are not well-formed
// records are skipped here: the loader itself reports them.
std::optional<std::uint32_t> FirstAddressOutsideChip(std::string_view hexText);

// Program memory bytes (at most 8000h of them) as Intel HEX: 16-byte data records, lines holding
// only FFh (the erased value) left out, then the end record.
std::string ProgramMemoryToHex(std::span<const std::uint8_t> bytes);

} // namespace telvir::cli
