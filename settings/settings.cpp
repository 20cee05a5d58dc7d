#include "settings/settings.h"

#include "common/file_io.h"
#include "common/io_error.h"
#include "settings/private_profile.h"

#include <limits>
#include <system_error>

namespace telvir {

std::filesystem::path SettingsFileName(const std::filesystem::path& executable,
                                       const std::filesystem::path& workingDirectory) {
    std::filesystem::path name = executable.filename();
    name.replace_extension(".ini");
    // Joined by hand, so "/" is added even when the directory already ends in one.
    return workingDirectory.string() + "/" + name.string();
}

std::filesystem::path SettingsFileName() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) exe = "telvir-update";
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return SettingsFileName(exe, cwd);
}

std::optional<std::int32_t> ParseSettingsInteger(std::string_view text) {
    std::string s(text);
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.replace(0, 2, "$");

    std::size_t p = 0;
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
    const bool hex = p < s.size() && s[p] == '$';
    if (hex) ++p;
    if (p == s.size()) return std::nullopt;

    // Decimal must fit the signed range; hexadecimal may use all 32 bits ($FFFFFFFF is -1).
    const std::uint64_t limit = hex ? 0xFFFFFFFFull
                                    : static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + (negative ? 1 : 0);
    std::uint64_t value = 0;
    for (; p < s.size(); ++p) {
        const char c = s[p];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        if (value > limit) return std::nullopt;
    }
    auto bits = static_cast<std::uint32_t>(value);
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
}

namespace {

template <typename T>
T ReadInteger(const PrivateProfile& ini, std::string_view section, std::string_view key, T fallback) {
    const auto text = ini.Get(section, key);
    const auto value = ParseSettingsInteger(text.value_or(""));
    if (!value) return fallback;
    return static_cast<T>(static_cast<std::uint32_t>(*value)); // keep the low bits
}

} // namespace

Settings ParseSettings(std::string_view text) {
    const PrivateProfile ini(text);
    Settings s;
    for (int k = 0; k < MemoryImage::ConfigCount; ++k)
        s.ConfigWrite[k] = ReadInteger<std::uint8_t>(ini, keys::ConfigSection, keys::ConfigWrite + ("[" + std::to_string(k) + "]"), 0);
    if (auto path = ini.Get(keys::ParametersSection, keys::ImagePath)) s.ImagePath = std::move(*path);
    s.SerialByte1 = ReadInteger<std::uint8_t>(ini, keys::ParametersSection, keys::SerialByte1, 0);
    s.SerialByte2 = ReadInteger<std::uint8_t>(ini, keys::ParametersSection, keys::SerialByte2, 0);
    s.SerialByte3 = ReadInteger<std::uint8_t>(ini, keys::ParametersSection, keys::SerialByte3, 0);
    s.PortBase = ReadInteger<std::uint16_t>(ini, keys::ParametersSection, keys::PortBase, 0x378);
    s.ForceLptBase = ReadInteger<std::int32_t>(ini, "Port", "ForceLptBase", 0) != 0;
    if (auto journal = ini.Get("Journal", "Path")) s.JournalPath = std::move(*journal);
    if (auto server = ini.Get("Journal", "Server")) s.JournalServer = std::move(*server);
    if (auto station = ini.Get("Journal", "Station")) s.JournalStation = std::move(*station);
    if (auto profile = ini.Get("Timing", "Profile")) s.Profile = std::move(*profile);
    return s;
}

Settings ReadSettingsFile(const std::filesystem::path& path) {
    // A folder of that name or a read error counts as a missing file, not as a failed start.
    std::string text;
    try {
        text = ReadWholeFile(path);
    } catch (const IoError&) {
        return Settings{};
    }
    return ParseSettings(text);
}

std::optional<std::string> NamedSettingsFileProblem(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return "--ini " + path.string() + ": no such file";
    if (std::filesystem::is_directory(path, ec))
        return "--ini " + path.string() + ": is a folder; give the settings file itself";
    try {
        ReadWholeFile(path);
    } catch (const IoError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

void ApplySettings(const Settings& settings, MemoryImage& image) {
    image.ConfigWrite = settings.ConfigWrite;
}

} // namespace telvir
