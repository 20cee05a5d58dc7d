#pragma once
// Intel HEX writer: type 04 records for every 64 KB segment, 16-byte data records, the end record.
#include "image/chip_image.h"

#include <cstdint>
#include <span>
#include <string>

namespace telvir {

class HexWriter {
public:
    // Data records for `bytes` from `address` on; a type 04 record first whenever the upper 16
    // bits of the address change (and before the first data record, so a reader with a stale
    // base cannot misplace it). `mask`, when given, marks which bytes to write (1) and which to leave out.
    void data(std::uint32_t address, std::span<const std::uint8_t> bytes,
              std::span<const std::uint8_t> mask = {});
    // The end record; the text is complete after it.
    std::string finish();

private:
    void record(std::uint8_t type, std::uint16_t offset, std::span<const std::uint8_t> bytes);

    std::string out_;
    bool haveUpper_ = false;
    std::uint16_t upper_ = 0;
};

struct HexRegions {
    bool code = true, id = true, eeprom = true, config = true;
};

// The given regions of `image`, only the bytes it holds, in address order of the regions as
// compilers write them (program memory, ID, configuration, EEPROM). Program-memory lines of 16
// erased bytes (FFh) are left out: a programmer writes the erased value there anyway.
std::string ChipImageToHex(const ChipImage& image, HexRegions regions);

} // namespace telvir
