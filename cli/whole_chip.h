#pragma once
// The command-line programmer's whole-chip path: image files read region by region (program
// memory, ID locations, data EEPROM, configuration, device ID), and the write, verify and read
// of every region they hold. The window keeps its own loader and its program-memory commands.
#include "cli/cli_ui.h"
#include "config/config_sequences.h"
#include "core/station.h"
#include "icsp/device_ops.h"
#include "image/chip_image.h"
#include "image/hex_writer.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace telvir::cli {

// An image file that cannot be used: the message says which line and what to do.
struct ImageFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// .hex and .crp (deciphered, then read as HEX) region by region; .bin as program memory from
// address 0 (one spare FFh byte past it allowed, as the image command writes ProgBuf). A file
// with no data at all, a bad record, data outside every region and a HEX text without its end
// record are refused with ImageFileError.
ChipImage LoadChipImage(const std::filesystem::path& path);

// The regions the file holds besides program memory, as "ID locations, data EEPROM and
// configuration"; empty when it holds none.
std::string OtherRegions(const ChipImage& image);

// Program memory of the file into ProgBuf, erase-filled first.
void PutCodeInProgBuf(const ChipImage& image, MemoryImage& memory);

struct ChipParts {
    Icsp& icsp;
    DeviceOps& ops;
    ConfigSequences& config;
    Station& station;
    MemoryImage& image;
    CliUi& ui;
};

struct RegionsOutcome {
    bool ok = true;
    nlohmann::json regions = nlohmann::json::array();
};

// A file that holds a device ID: read the chip's and refuse the file (ImageFileError) unless
// they match. Nothing happens for a file without one.
void CheckDeviceId(ChipParts parts, const ChipImage& file);

// Program memory (compare before write), ID locations, data EEPROM, then the configuration with
// a read-back check, protection bytes last and WRTC last of all. Stops at the first region that
// fails. A device ID in the file that is not the chip's refuses the write before anything is
// written (ImageFileError).
RegionsOutcome WriteChipImage(ChipParts parts, const ChipImage& file);

// Every region the file holds against the chip (configuration under the implemented-bit masks).
RegionsOutcome VerifyChipImage(ChipParts parts, const ChipImage& file);

// The chosen regions of the chip, each whole.
ChipImage ReadChipRegions(ChipParts parts, HexRegions regions);

// "code,id,eeprom,config" (any subset, any order) into HexRegions; ImageFileError on a bad name.
HexRegions ParseRegionList(const std::string& list);

} // namespace telvir::cli
