#pragma once
// Intel HEX reader for PIC18F452 images: program data into ProgBuf, the configuration segment
// (upper address 0030h) into ConfigWrite.
#include "common/reporter.h"
#include "image/memory_image.h"

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace telvir {

inline constexpr const char* kHexFormatError = "Ошибка формата или КС";

enum class ConfigRecords { Store, Skip };

// Reads HEX text into the image; does not erase ProgBuf first. Returns 0 and applies
// MaskConfigWrite on success (the end record reached); on the first bad program record, or when
// the text ends without its end record, writes kHexFormatError through log and returns -1,
// keeping everything stored up to and including that record. `stoppedAt`, when given, receives
// the 1-based line the read stopped at (the end record, the bad record, or one past the last line).
int ReadHexText(std::string_view text, MemoryImage& image, Reporter& ui,
                ConfigRecords config = ConfigRecords::Store, std::size_t* stoppedAt = nullptr);

// `ExecuteHex`: reads the HEX file at path (the program-memory path of the parameters window).
// Throws IoError when the file cannot be opened; nothing is stored then.
int ExecuteHex(const std::filesystem::path& path, MemoryImage& image, Reporter& ui);

} // namespace telvir
