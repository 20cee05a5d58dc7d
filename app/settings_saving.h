#pragma once
// The parameters window's values (image path, serial number, port address) saved back into the
// settings file when the window closes with something changed: into the file that was read, or,
// when that one cannot be written (the packaged /etc/telvir file, say), into the user's own file
// under $XDG_CONFIG_HOME/telvir, which starts as a copy of the file read so that nothing of it
// (the backend, the configuration bytes) is lost by the move.
#include "settings/settings.h"
#include "settings/settings_writer.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace telvir::app {

struct WindowValues {
    std::string imagePath;
    std::array<std::uint8_t, 3> serial{};
    std::uint16_t portBase = 0x378;
    static WindowValues From(const Settings& settings, std::uint16_t portBase);
};

// The settings file's keys whose values differ between the start and now.
std::vector<SettingsChange> ChangedValues(const WindowValues& atStart, const WindowValues& now);

struct SavedSettings {
    std::filesystem::path path;  // where they went; empty when nothing was saved
    std::string error;           // why they could not be saved anywhere
};

// `read` is the file the values came from (empty when none was found), `userFile` the user's own.
SavedSettings SaveChangedValues(const std::filesystem::path& read, const std::filesystem::path& userFile,
                                const std::vector<SettingsChange>& changes);

} // namespace telvir::app
