/*
 * Works out which of the parameters window's values changed and writes them back to a settings
 * file. WindowValues::From takes the starting values; ChangedValues compares them with the current
 * ones and yields one change per differing key, all under the parameters section;
 * SaveChangedValues writes those changes to the file that was read and, if that fails, to the
 * user's file.
 */
#include "app/settings_saving.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

namespace telvir::app {

namespace fs = std::filesystem;

WindowValues WindowValues::From(const Settings& settings, std::uint16_t portBase) {
    return {settings.ImagePath, {settings.SerialByte1, settings.SerialByte2, settings.SerialByte3}, portBase};
}

std::vector<SettingsChange> ChangedValues(const WindowValues& atStart, const WindowValues& now) {
    std::vector<SettingsChange> changes;
    const std::string section = keys::ParametersSection;
    if (now.imagePath != atStart.imagePath) changes.push_back({section, keys::ImagePath, now.imagePath});
    const char* serialKeys[] = {keys::SerialByte1, keys::SerialByte2, keys::SerialByte3};
    for (int i = 0; i < 3; ++i)
        if (now.serial[i] != atStart.serial[i]) changes.push_back({section, serialKeys[i], std::to_string(now.serial[i])});
    if (now.portBase != atStart.portBase) {
        char text[16];
        // The port base is stored as uppercase hex, e.g. 888 becomes "0x378"; the largest value,
        // "0xFFFF", fits the buffer easily.
        std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(now.portBase));
        changes.push_back({section, keys::PortBase, text});
    }
    return changes;
}

SavedSettings SaveChangedValues(const fs::path& read, const fs::path& userFile, const std::vector<SettingsChange>& changes) {
    // With nothing changed, both the path and the error come back empty, which callers treat as a
    // quiet success.
    if (changes.empty()) return {};
    std::string firstError;
    if (!read.empty()) {
        const std::string error = SaveSettingsChanges(read, changes);
        if (error.empty()) return {read, {}};
        firstError = error;
    }
    if (userFile.empty())
        return {{}, firstError.empty() ? "there is no folder for the user's settings (HOME is not set)" : firstError};
    std::error_code ec;
    // The copy is made only when the user's file does not exist yet, so earlier saves to it are
    // never overwritten.
    if (!read.empty() && read != userFile && !fs::exists(userFile, ec)) {
        // The user's file replaces the one read from then on: it starts as a copy of it.
        std::ifstream in(read, std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), {}};
        fs::create_directories(userFile.parent_path(), ec);
        std::ofstream(userFile, std::ios::binary) << text;
    }
    const std::string error = SaveSettingsChanges(userFile, changes);
    if (error.empty()) return {userFile, {}};
    // When both writes fail, both reasons are joined, e.g. "A; B".
    return {{}, firstError.empty() ? error : firstError + "; " + error};
}

} // namespace telvir::app
