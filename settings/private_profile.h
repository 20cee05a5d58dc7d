#pragma once
// A reader for Windows private-profile (INI) text with the rules the settings file was written
// for: section and key names compared without regard to case, blanks around names and values
// ignored, a value in matching quotes loses them, the first of two equal keys wins, lines
// starting with ";" are comments, only the first section of a name is read, and a value is cut
// to 2047 characters. Lines end in CRLF, LF or a bare CR. The text is UTF-8 with or without
// a byte-order mark, UTF-16 with one, or else Windows-1251; values come out as UTF-8.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace telvir {

class PrivateProfile {
public:
    static constexpr std::size_t MaxValueLength = 2047;

    PrivateProfile() = default;
    explicit PrivateProfile(std::string_view text);

    // The key's value, or nullopt when the section or the key is absent.
    std::optional<std::string> Get(std::string_view section, std::string_view key) const;
    // The 1-based line that gave the key's value, 0 when the key is absent.
    std::size_t Line(std::string_view section, std::string_view key) const;

private:
    struct Entry {
        std::string value;
        std::size_t line;
    };
    // (section, key), both folded to lower case -> value
    std::map<std::pair<std::string, std::string>, Entry> entries_;
};

} // namespace telvir
