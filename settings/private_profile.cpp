#include "settings/private_profile.h"

#include "settings/text_encoding.h"

#include <set>

namespace telvir {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::string Fold(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

PrivateProfile::PrivateProfile(std::string_view text) {
    const std::string utf8 = SettingsTextToUtf8(text);
    text = utf8;
    std::optional<std::string> section;
    // A section name seen a second time is a new section that lookups never reach: the profile
    // reader stops at the first section of a name.
    std::set<std::string> seenSections;
    std::size_t pos = 0;
    std::size_t number = 0;
    while (pos < text.size()) {
        ++number;
        // CRLF (Windows), LF, or a bare CR (old Mac editors) ends a line.
        std::size_t eol = text.find_first_of("\r\n", pos);
        if (eol == std::string_view::npos) eol = text.size();
        const std::string_view line = Trim(text.substr(pos, eol - pos));
        pos = eol + (text.substr(eol, 2) == "\r\n" ? 2 : 1);

        if (line.empty() || line.front() == ';') continue;
        const std::size_t close = line.rfind(']');
        if (line.front() == '[' && close != std::string_view::npos) {
            section = Fold(Trim(line.substr(1, close - 1)));
            if (!seenSections.insert(*section).second) section.reset();
            continue;
        }
        const std::size_t eq = line.find('=');
        if (!section || eq == std::string_view::npos) continue;

        std::string key = Fold(Trim(line.substr(0, eq)));
        std::string_view value = Trim(line.substr(eq + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        value = FirstCharacters(value, MaxValueLength);
        // emplace keeps an existing entry: the first of two equal keys wins
        entries_.emplace(std::make_pair(*section, std::move(key)), Entry{std::string(value), number});
    }
}

std::optional<std::string> PrivateProfile::Get(std::string_view section, std::string_view key) const {
    const auto it = entries_.find(std::make_pair(Fold(section), Fold(key)));
    if (it == entries_.end()) return std::nullopt;
    return it->second.value;
}

std::size_t PrivateProfile::Line(std::string_view section, std::string_view key) const {
    const auto it = entries_.find(std::make_pair(Fold(section), Fold(key)));
    return it == entries_.end() ? 0 : it->second.line;
}

} // namespace telvir
