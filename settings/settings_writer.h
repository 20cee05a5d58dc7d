#pragma once
// Saving values the parameters window changed back into a settings file, the way a person would
// edit it: the key's line replaced where it stands, every other line, comment and line end kept.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace telvir {

struct SettingsChange {
    std::string section, key, value;
};

// The settings text (any encoding the reader takes) as UTF-8 with each key set. The first line
// of the key in the first section of that name is replaced (names compared without case, as the
// reader does); a key the section lacks goes after the section's last key; a missing section is
// added at the end. A byte-order mark is kept as a UTF-8 one; lines end as the file's first line
// ends (CRLF for a new file, as the station's files always had).
std::string UpdateSettingsText(std::string_view text, const std::vector<SettingsChange>& changes);

// Writes the changes into `path`, creating it and its folder when missing: a new file beside it,
// then renamed over it, so the file is whole before and after. Empty on success, else why not.
std::string SaveSettingsChanges(const std::filesystem::path& path, const std::vector<SettingsChange>& changes);

} // namespace telvir
