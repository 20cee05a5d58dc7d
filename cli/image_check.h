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

// The first data byte of Intel HEX text that would not reach the chip where the file puts it
// (record types 00, 02, 04 followed; reading stops at 01). Lines that are not well-formed records
// are skipped here: the loader itself reports them.
struct MisplacedData {
    enum class Reason {
        OutsideChip,    // outside program memory and the configuration bytes
        AfterConfig,    // another segment after the configuration segment, which the station's
                        // reader would take as configuration bytes
        SegmentRecord,  // under a type 02 segment, which the station's reader does not apply
    };
    std::uint32_t address = 0;  // the byte's address as the file means it
    Reason reason = Reason::OutsideChip;
    bool operator==(const MisplacedData&) const = default;
};
std::optional<MisplacedData> FirstMisplacedData(std::string_view hexText);

// Program memory bytes (at most 8000h of them) as Intel HEX: 16-byte data records, lines holding
// only FFh (the erased value) left out, then the end record.
std::string ProgramMemoryToHex(std::span<const std::uint8_t> bytes);

} // namespace telvir::cli
