#pragma once
// The enciphered image container: a stream of 4-byte groups, each deciphered on its own; a
// final group of 1 to 3 bytes passes through unchanged. There is no header and no check value.
#include "common/reporter.h"
#include "image/cipher.h"
#include "image/hex_reader.h"
#include "image/memory_image.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace telvir {

// Deciphers a whole container with a prepared cipher. Moves the gauge (range 0..1000, one step
// per input byte, full after the first 1000 bytes).
std::vector<std::uint8_t> DecipherContainer(std::span<const std::uint8_t> container,
                                            Rc6w8r8b10& cipher, Reporter& ui);

// The source name with its last three characters (UTF-8 characters, not bytes) replaced by `ext`
// ("x.crp" -> "x.tmp").
std::string ReplaceLastThree(const std::string& name, const char* ext);

// The temporary file that the decoder to HEX text writes for a source. It never coincides with
// the source itself, which the decoder would otherwise overwrite and delete.
std::filesystem::path TempFileFor(const std::string& source);

// Decoder to HEX text: deciphers `container` into the temporary file `temp`, reads that as
// Intel HEX, then deletes it whatever the outcome. Throws IoError if `temp` cannot be created.
int DecodeContainerAsHex(std::span<const std::uint8_t> container, const std::filesystem::path& temp,
                         MemoryImage& image, Reporter& ui, ConfigRecords config);

// `ExecuteCRPtoHex`: path is the image path, or the data (EEPROM) path with eepromVariant (configuration records are
// then read but not stored). Throws IoError if the source cannot be read or the temporary file
// cannot be created.
int ExecuteCRPtoHex(const std::string& path, MemoryImage& image, Reporter& ui, bool eepromVariant = false);

// Decoder to raw image: group g goes to ProgBuf bytes 4g..4g+3; bytes past 7FFFh are dropped.
// Gauge range 0..332, position = groups stored. ConfigWrite untouched, no mask.
void DecipherIntoProgBuf(std::span<const std::uint8_t> container, MemoryImage& image, Reporter& ui);

// `ExecuteCRP`: reads the file named by `edit1Path` with its last three characters replaced by
// "crp". Always 0; throws IoError if the file cannot be read.
int ExecuteCRP(const std::string& edit1Path, MemoryImage& image, Reporter& ui);

} // namespace telvir
