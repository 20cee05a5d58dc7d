#pragma once
// The whole-chip path over image files: files read region by region (program memory, ID
// locations, data EEPROM, configuration, device ID), and the write, verify and read of every
// region they hold, in the order, under the masks and with the read-back each region needs.
// The command-line programmer calls these and only prints what they return; a window could too.
#include "config/config_sequences.h"
#include "core/station.h"
#include "icsp/device_ops.h"
#include "image/chip_image.h"
#include "image/hex_writer.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace telvir {

// An image file that cannot be used: the message says which line and what to do.
struct ImageFileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// .hex and .crp (deciphered, then read as HEX) region by region; .bin as program memory from
// address 0 (one spare FFh byte past it allowed, as the image command writes ProgBuf). A file
// with no data at all, a bad record, data outside every region and a HEX text without its end
// record are refused with ImageFileError.
ChipImage LoadChipImage(const std::filesystem::path& path);
// Intel HEX text already read (standard input), region by region as above; `name` says where it
// came from in the messages ("standard input").
ChipImage LoadChipImageHex(const std::string& text, const std::string& name);

// The regions the file holds besides program memory, as "ID locations, data EEPROM and
// configuration"; empty when it holds none.
std::string OtherRegions(const ChipImage& image);

// Program memory of the file into ProgBuf, erase-filled first.
void PutCodeInProgBuf(const ChipImage& image, MemoryImage& memory);

// What the whole-chip operations work on; `note` receives one line per region as it is done
// (the programmer prints them beside the station's log lines).
struct ChipParts {
    Icsp& icsp;
    DeviceOps& ops;
    ConfigSequences& config;
    Station& station;
    MemoryImage& image;
    std::function<void(const std::string&)> note;
    // After program memory is written: read it back in a new programming-mode entry, the
    // voltage off in between, and compare, as the automatic run does. A cell that lost its
    // charge when programming mode was left reads true only then.
    bool verifyAfterWrite = false;
};

// The verify after a write of program memory: the station's verify (read in a new entry,
// compare with ProgBuf), its ticks and its duration on the port's clock counted apart.
struct VerifyAfterWrite {
    bool ok = false;
    std::uint64_t ticks = 0;
    std::uint64_t ns = 0;
};
VerifyAfterWrite VerifyProgramMemory(Station& station, Lines& lines);

// One region of an image file after a write or a verify.
struct RegionResult {
    Region region = Region::Code;
    std::size_t bytes = 0;  // bytes of the region the file holds
    // write: "written", "unchanged", "failed", "not written" (an earlier region failed),
    // "matches" (device ID); verify: "equal", "differs".
    std::string result;
    std::string error;                          // "failed": what did not take
    std::optional<int> bytesWritten;            // data EEPROM: bytes the write changed
    std::vector<std::string> protection;        // configuration: the protection the file sets
    std::size_t differences = 0;                // "differs": bytes that differ (0: see the log)
};

struct RegionsOutcome {
    bool ok = true;
    std::vector<RegionResult> regions;
    std::optional<VerifyAfterWrite> verify;  // program memory verified after the write
};

// A file that holds a device ID: read the chip's and refuse the file (ImageFileError) unless
// they match. Nothing happens for a file without one.
void CheckDeviceId(ChipParts parts, const ChipImage& file);

struct WriteChoices {
    // ID word 0 (200000h) is what the station's connection check reads: a module where it is not
    // FFFFh is refused as a wrong connection from then on, so a file that sets it is refused
    // unless this is given.
    bool allowId0 = false;
};

// Program memory (compare before write), ID locations, data EEPROM, then the configuration with
// a read-back check, protection bytes last and WRTC last of all. Stops at the first region that
// fails. A device ID in the file that is not the chip's, or an ID word 0 other than FFFFh
// without allowId0, refuses the write before anything is written (ImageFileError).
RegionsOutcome WriteChipImage(ChipParts parts, const ChipImage& file, WriteChoices choices = {});

// Every region the file holds against the chip (configuration under the implemented-bit masks).
RegionsOutcome VerifyChipImage(ChipParts parts, const ChipImage& file);

// The chosen regions of the chip, each whole.
ChipImage ReadChipRegions(ChipParts parts, HexRegions regions);

} // namespace telvir
