#pragma once
// Where a program's settings file is looked for, first found wins:
//   --ini FILE (the caller handles it; it must exist),
//   the working folder (<program>.ini, as the station always did),
//   $XDG_CONFIG_HOME/telvir/<program>.ini ($HOME/.config when XDG_CONFIG_HOME is unset),
//   /etc/telvir/<program>.ini (the package's defaults).
#include <filesystem>
#include <string>
#include <vector>

namespace telvir {

// The folder the user's own settings live in: $XDG_CONFIG_HOME/telvir, or $HOME/.config/telvir.
// A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules say. Empty when neither
// variable gives an absolute folder.
std::filesystem::path UserSettingsFolder(const char* xdgConfigHome, const char* home);

// The places for `fileName` (telvir-prog.ini, say), in the order they are tried.
std::vector<std::filesystem::path> SettingsSearchPath(const std::string& fileName,
                                                      const std::filesystem::path& workingDirectory,
                                                      const std::filesystem::path& userFolder,
                                                      const std::filesystem::path& systemFolder = "/etc/telvir");

struct SettingsLocation {
    std::filesystem::path path;  // the file found; else the working folder's name (all defaults)
    bool found = false;
};

// The first place that holds something other than a folder. A file found but unreadable still
// wins, so its problem is not hidden by a file further down the list.
SettingsLocation FindSettingsFile(const std::vector<std::filesystem::path>& searchPath);
// The same for this process: its executable's name, working folder and environment.
SettingsLocation FindSettingsFile();
// This process's file in the user's folder: where settings are saved when the file read cannot
// be written. Empty when there is no user folder.
std::filesystem::path UserSettingsFile();

} // namespace telvir
