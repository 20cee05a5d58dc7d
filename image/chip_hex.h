#pragma once
// Whole-chip Intel HEX reader of the command-line programmer: every record type compilers write
// for PIC18 parts (00 data, 01 end, 02/04 segment and linear bases, 03/05 start addresses), each
// data byte placed into its region of the chip. The window keeps its own reader (hex_reader.h).
#include "image/chip_image.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace telvir {

struct ChipHexResult {
    enum class Status {
        Ok,
        BadRecord,      // not a well-formed record, or a wrong checksum
        OutsideChip,    // a data byte at an address no region holds
        NoEndRecord,    // the text ends without :00000001FF: the file was cut short
        RecordAfterEnd, // a record follows the end record: two files joined
        Overlap,        // a byte given twice with different values
    };
    Status status = Status::Ok;
    std::size_t line = 0;       // 1-based line the reader stopped at (NoEndRecord: one past the last)
    std::uint32_t address = 0;  // OutsideChip, Overlap: the byte's address
    std::size_t firstLine = 0;  // Overlap: the line that gave the byte first
    std::string detail;         // BadRecord: what is wrong with the line

    bool ok() const { return status == Status::Ok; }
    // One sentence naming the line and what is wrong, for messages.
    std::string describe() const;
};

// Reads the whole text into `image` (which it does not clear). After the end record only comments
// and blank lines may follow (compilers and editors put them there); blank lines before it are
// skipped. A byte given again with the same value is accepted, with another value refused.
ChipHexResult ReadChipHex(std::string_view text, ChipImage& image);

} // namespace telvir
