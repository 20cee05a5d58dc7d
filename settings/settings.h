#pragma once
// The station's settings file: read once at start, never written.
#include "image/memory_image.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telvir {

// Section and key names as the users' settings files hold them (they name the windows the values
// came from); data, so they never change with the code's names.
namespace keys {
inline constexpr const char* ConfigSection = "FormConfig";
inline constexpr const char* ConfigWrite = "ConfigWrite";           // ConfigWrite[0]..ConfigWrite[13]
inline constexpr const char* ParametersSection = "Form_Param";
inline constexpr const char* ImagePath = "Edit1";  // the key users' files hold for the image path
inline constexpr const char* SerialByte1 = "ByteZavN1";
inline constexpr const char* SerialByte2 = "ByteZavN2";
inline constexpr const char* SerialByte3 = "ByteZavN3";
inline constexpr const char* PortBase = "AdrLpt";
} // namespace keys

// A value of the file that could not be used as it stands, and what is used instead.
struct SettingsWarning {
    std::size_t line = 0;   // 1-based line of the file
    std::string section;    // as the program names it ("Form_Param")
    std::string key;        // "AdrLpt", "ConfigWrite[3]"
    std::string read;       // the value as the file has it
    std::string used;       // the value used instead; empty when none is (AdrLpt)
    enum class Problem { NotANumber, OutOfRange, UnknownWord } problem = Problem::NotANumber;
    std::string allowed;    // "0..255", "station, fast"
};

struct Settings {
    std::array<std::uint8_t, MemoryImage::ConfigCount> ConfigWrite{}; // keys::ConfigSection, ConfigWrite[k]
    std::string ImagePath = "c:\\";                                    // keys::ImagePath
    std::uint8_t SerialByte1 = 0;                                        // serial bits 23..16
    std::uint8_t SerialByte2 = 0;                                        // serial bits 15..8
    std::uint8_t SerialByte3 = 0;                                        // serial bits 7..0
    std::uint16_t PortBase = 0x378;                                      // LptBase
    // [Port] ForceLptBase=1: drive PortBase even where no parallel port is known to sit.
    bool ForceLptBase = false;
    // [Port] Backend: direct | ppdev[:NODE] | auto | sim, as --port takes it; empty: direct.
    std::string PortBackend;
    std::string Profile = "station";                                   // [Timing] Profile: station | fast
    std::string JournalPath;                                           // [Journal] Path; empty: none kept
    std::string JournalServer;   // [Journal] Server: libpq connection string or URI; empty: none
    std::string JournalStation;  // [Journal] Station: the name in every row; empty: the host name
    // Values that could not be used as they stand, in the order of the file's keys.
    std::vector<SettingsWarning> Warnings;
    // AdrLpt was given but is no address of the I/O space: no port may be driven from it (a
    // mistyped address could drive another device's port). Only an explicit address overrides it.
    bool PortBaseRefused = false;
};

// "settings file F, line N: [Form_Param] AdrLpt=zzz is not a number; used: 0" for the
// command-line programmer's stderr, and the same in Russian for the window.
std::string DescribeSettingsWarning(const std::filesystem::path& file, const SettingsWarning& warning);
std::string DescribeSettingsWarningRu(const std::filesystem::path& file, const SettingsWarning& warning);

// The settings file for an executable: working directory + "/" + the executable's file name
// with its extension replaced by ".ini". The executable's own folder plays no part.
std::filesystem::path SettingsFileName(const std::filesystem::path& executable,
                                       const std::filesystem::path& workingDirectory);
// The same for this process (its executable from /proc/self/exe, the current directory).
std::filesystem::path SettingsFileName();

// An integer value: "0x"/"0X" read as "$" (hex), signed 32-bit, converted in full or nullopt.
std::optional<std::int32_t> ParseSettingsInteger(std::string_view text);

// Settings from INI text; missing or malformed values take their defaults.
Settings ParseSettings(std::string_view text);
// Settings from a file; a missing or unreadable file gives all defaults, without a report.
Settings ReadSettingsFile(const std::filesystem::path& path);

// Why a settings file named by the user (--ini) cannot be read, or nullopt when it can: a
// missing file, a folder or an unreadable file is refused rather than silently replaced by the
// defaults. The default file name may be missing; ReadSettingsFile takes care of that one.
std::optional<std::string> NamedSettingsFileProblem(const std::filesystem::path& path);

// Puts the configuration bytes into the memory image. The path, the serial bytes and the
// port address belong to the parameters window and the port, which take them from Settings.
void ApplySettings(const Settings& settings, MemoryImage& image);

} // namespace telvir
