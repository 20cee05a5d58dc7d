/*
 * Builds the ordered list of places a program's settings file may be (working folder, then user
 * folder, then system folder) and picks the first that holds something other than a folder.
 */
#include "settings/settings_lookup.h"

#include "settings/settings.h"

#include <cstdlib>
#include <system_error>

namespace telvir {

namespace fs = std::filesystem;

fs::path UserSettingsFolder(const char* xdgConfigHome, const char* home) {
    // A relative or empty XDG_CONFIG_HOME falls through to HOME: HOME=/home/op gives
    // /home/op/.config/telvir.
    if (xdgConfigHome && xdgConfigHome[0] == '/') return fs::path(xdgConfigHome) / "telvir";
    if (home && home[0] == '/') return fs::path(home) / ".config" / "telvir";
    return {};
}

std::vector<fs::path> SettingsSearchPath(const std::string& fileName, const fs::path& workingDirectory,
                                         const fs::path& userFolder, const fs::path& systemFolder) {
    // The working folder's name is built as the station always built it (a "/" added by hand).
    std::vector<fs::path> places{workingDirectory.string() + "/" + fileName};
    if (!userFolder.empty()) places.push_back(userFolder / fileName);
    if (!systemFolder.empty()) places.push_back(systemFolder / fileName);
    return places;
}

SettingsLocation FindSettingsFile(const std::vector<fs::path>& searchPath) {
    for (const fs::path& place : searchPath) {
        std::error_code ec;
        const fs::file_status st = fs::status(place, ec);
        // A place whose status cannot be read counts as absent. status follows links, so a link to
        // a file counts as found.
        if (fs::exists(st) && !fs::is_directory(st)) return {place, true};
    }
    return {searchPath.empty() ? fs::path() : searchPath.front(), false};
}

SettingsLocation FindSettingsFile() {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    // Only the executable's file name is used, with /etc/telvir as the system folder.
    return FindSettingsFile(SettingsSearchPath(SettingsFileName().filename().string(), cwd,
                                               UserSettingsFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"))));
}

fs::path UserSettingsFile() {
    const fs::path folder = UserSettingsFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    if (folder.empty()) return {};
    return folder / SettingsFileName().filename();
}

} // namespace telvir
