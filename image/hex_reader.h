#pragma once
// Intel HEX reader for PIC18F452 images: program data into ProgBuf, the configuration segment
// (upper address 0030h) into ConfigWrite.
#include "common/reporter.h"
#include "image/memory_image.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace telvir {

inline constexpr const char* kHexFormatError = "Ошибка формата или КС";

enum class ConfigRecords { Store, Skip };

// Where and why a read stopped.
struct HexStop {
    enum class Reason {
        End,             // the end record: success
        BadRecord,       // a program data record with a wrong checksum or start character, a short line
        NoEnd,           // the text ends without its end record: cut short
        RecordAfterEnd,  // a record follows the end record: two files joined
    };
    Reason reason = Reason::End;
    std::size_t line = 0;  // 1-based; NoEnd: one past the last line; RecordAfterEnd: that record's line
};

// Reads HEX text into the image; does not erase ProgBuf first. Returns 0 and applies
// MaskConfigWrite on success (the end record reached, followed by nothing but comments and blank
// lines); on the first bad program record, when the text ends without its end record, or when a
// record follows the end record, writes kHexFormatError through log (and for the last case a line
// naming the record) and returns -1, keeping everything stored up to the stop. `stop`, when
// given, receives where and why the read stopped.
int ReadHexText(std::string_view text, MemoryImage& image, Reporter& ui,
                ConfigRecords config = ConfigRecords::Store, HexStop* stop = nullptr);

// The log line after kHexFormatError for a record after the end record.
std::string RecordAfterEndLogLine(std::size_t line);

// `ExecuteHex`: reads the HEX file at path (the program-memory path of the parameters window).
// Throws IoError when the file cannot be opened; nothing is stored then.
int ExecuteHex(const std::filesystem::path& path, MemoryImage& image, Reporter& ui, HexStop* stop = nullptr);

} // namespace telvir
