/*
 * Finds, parses and reports on the station's settings file. The file name comes from the
 * executable's name and the working folder, and ParseSettings turns INI text into a Settings value
 * through one PrivateProfile. KeyReader checks the integer and word keys against that profile and
 * appends a SettingsWarning for each value it cannot use, and the two Describe functions word
 * those warnings. ReadSettingsFile falls back to defaults for a file it cannot read, while
 * NamedSettingsFileProblem turns the same cases into a refusal message.
 */
#include "settings/settings.h"

#include "common/file_io.h"
#include "common/io_error.h"
#include "settings/private_profile.h"

#include <limits>
#include <system_error>

namespace telvir {

std::filesystem::path SettingsFileName(const std::filesystem::path& executable,
                                       const std::filesystem::path& workingDirectory) {
    // The executable's folder is dropped: /usr/bin/telvir-update with working folder /home/op
    // gives /home/op/telvir-update.ini.
    std::filesystem::path name = executable.filename();
    name.replace_extension(".ini");
    // Joined by hand, so "/" is added even when the directory already ends in one.
    return workingDirectory.string() + "/" + name.string();
}

std::filesystem::path SettingsFileName() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When /proc/self/exe cannot be read, the name falls back to telvir-update, so the file looked
    // for is telvir-update.ini.
    if (ec) exe = "telvir-update";
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    return SettingsFileName(exe, cwd);
}

std::optional<std::int32_t> ParseSettingsInteger(std::string_view text) {
    std::string s(text);
    // Only a 0x at the very start becomes $, before any sign is looked at. So 0x1F reads as $1F,
    // but -0x1F stops at the x and gives nullopt, while -$1F gives -31.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.replace(0, 2, "$");

    std::size_t p = 0;
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
    const bool hex = p < s.size() && s[p] == '$';
    if (hex) ++p;
    // Empty text, a lone sign or a lone $ has no digits and is refused.
    if (p == s.size()) return std::nullopt;

    // Decimal must fit the signed range; hexadecimal may use all 32 bits ($FFFFFFFF is -1).
    const std::uint64_t limit = hex ? 0xFFFFFFFFull
                                    : static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + (negative ? 1 : 0);
    // The decimal limit is 2147483647, or 2147483648 when negative, so -2147483648 passes and
    // 2147483648 does not.
    std::uint64_t value = 0;
    for (; p < s.size(); ++p) {
        const char c = s[p];
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return std::nullopt;
        value = value * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
        // The limit is checked after every digit, so value stays below limit * 16 + 16 and cannot
        // overflow however many digits follow. Leading zeros are accepted.
        if (value > limit) return std::nullopt;
    }
    auto bits = static_cast<std::uint32_t>(value);
    // Negation wraps in 32-bit unsigned arithmetic: -2147483648 gives bits 0x80000000, the int32
    // minimum; -$1 gives 0xFFFFFFFF, read as -1; -$FFFFFFFF gives 1.
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
}

namespace {

// Reads the keys of one file, noting every value it cannot use as it stands.
class KeyReader {
public:
    // Holds references to the profile and to the warning list it appends to, so both must outlive
    // it, as they do inside ParseSettings.
    KeyReader(const PrivateProfile& ini, std::vector<SettingsWarning>& warnings) : ini_(ini), warnings_(warnings) {}

    // An integer key cut to T's width (its low bits). A value that does not convert gives
    // `fallback`; one outside [min, max] is cut as it always was; both are reported.
    template <typename T>
    T integer(const char* section, const std::string& key, T fallback, std::int64_t min, std::int64_t max,
              bool* refused = nullptr) {
        const auto text = ini_.Get(section, key);
        // An absent key gives the fallback with no warning.
        if (!text) return fallback;
        const auto value = ParseSettingsInteger(*text);
        if (!value) {
            // With a refused flag, the used value is left empty, which DescribeSettingsWarning
            // words as no port driven. Otherwise the fallback is named as the value used.
            warn(section, key, *text, refused ? "" : std::to_string(fallback), SettingsWarning::Problem::NotANumber,
                 std::to_string(min) + ".." + std::to_string(max));
            if (refused) *refused = true;
            return fallback;
        }
        // Range is checked on the parsed int32, but the low bits are returned: for uint8_t, 300
        // becomes 44 and -1 becomes 255, each with an OutOfRange warning naming that value. With a
        // refused flag the cut value is still returned, and only the flag says not to use it.
        const T cut = static_cast<T>(static_cast<std::uint32_t>(*value));  // keep the low bits
        if (*value < min || *value > max) {
            warn(section, key, *text, refused ? "" : std::to_string(cut), SettingsWarning::Problem::OutOfRange,
                 std::to_string(min) + ".." + std::to_string(max));
            if (refused) *refused = true;
        }
        return cut;
    }

    // A word from a fixed list, compared without regard to case.
    std::string word(const char* section, const char* key, const std::vector<std::string>& known, const std::string& fallback) {
        const auto text = ini_.Get(section, key);
        if (!text) return fallback;
        // Only ASCII letters are folded, so entries of known must be lower case to match. The
        // known spelling, not the file's, is returned.
        std::string folded = *text;
        for (char& c : folded)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        for (const std::string& k : known)
            if (folded == k) return k;
        // Builds the allowed text for the warning, such as "station, fast".
        std::string list;
        for (const std::string& k : known) list += (list.empty() ? "" : ", ") + k;
        warn(section, key, *text, fallback, SettingsWarning::Problem::UnknownWord, list);
        return fallback;
    }

private:
    void warn(const char* section, const std::string& key, const std::string& read, const std::string& used,
              SettingsWarning::Problem problem, const std::string& allowed) {
        // The line is that of the first occurrence of the key, the one whose value was read. The
        // section is stored in the program's spelling, not the file's.
        warnings_.push_back({ini_.Line(section, key), section, key, read, used, problem, allowed});
    }

    const PrivateProfile& ini_;
    std::vector<SettingsWarning>& warnings_;
};

} // namespace

// Warnings are appended in the order of the reads below: ConfigWrite[0] upward, the three serial
// bytes, AdrLpt, ForceLptBase, then Profile.
Settings ParseSettings(std::string_view text) {
    const PrivateProfile ini(text);
    Settings s;
    KeyReader read(ini, s.Warnings);
    // The index in brackets is part of the key name, as in ConfigWrite[3]; a missing byte stays 0.
    for (int k = 0; k < MemoryImage::ConfigCount; ++k)
        s.ConfigWrite[k] = read.integer<std::uint8_t>(keys::ConfigSection, keys::ConfigWrite + ("[" + std::to_string(k) + "]"),
                                                      0, 0, 255);
    // Text keys are taken unchecked. A key present with an empty value replaces the default, so
    // Edit1= gives an empty ImagePath.
    if (auto path = ini.Get(keys::ParametersSection, keys::ImagePath)) s.ImagePath = std::move(*path);
    s.SerialByte1 = read.integer<std::uint8_t>(keys::ParametersSection, keys::SerialByte1, 0, 0, 255);
    s.SerialByte2 = read.integer<std::uint8_t>(keys::ParametersSection, keys::SerialByte2, 0, 0, 255);
    s.SerialByte3 = read.integer<std::uint8_t>(keys::ParametersSection, keys::SerialByte3, 0, 0, 255);
    // An absent AdrLpt gives 0x378 silently. A value that is not a number gives 0x378 with
    // PortBaseRefused set, and $10378 gives 0x0378 with it set. Only this read passes a refused
    // flag.
    s.PortBase = read.integer<std::uint16_t>(keys::ParametersSection, keys::PortBase, 0x378, 0, 0xFFFF, &s.PortBaseRefused);
    // A value such as 2 is reported out of range but is still nonzero, so ForceLptBase becomes
    // true.
    s.ForceLptBase = read.integer<std::int32_t>("Port", "ForceLptBase", 0, 0, 1) != 0;
    if (auto backend = ini.Get("Port", "Backend")) s.PortBackend = std::move(*backend);
    if (auto journal = ini.Get("Journal", "Path")) s.JournalPath = std::move(*journal);
    if (auto server = ini.Get("Journal", "Server")) s.JournalServer = std::move(*server);
    if (auto station = ini.Get("Journal", "Station")) s.JournalStation = std::move(*station);
    // FAST matches fast; slow is reported and station is used.
    s.Profile = read.word("Timing", "Profile", {"station", "fast"}, "station");
    return s;
}

namespace {

// Rebuilt from the stored parts, not the file's own text: [Form_Param] AdrLpt=zzz.
std::string Quoted(const std::string& section, const std::string& key, const std::string& value) {
    return "[" + section + "] " + key + "=" + value;
}

} // namespace

std::string DescribeSettingsWarning(const std::filesystem::path& file, const SettingsWarning& w) {
    using P = SettingsWarning::Problem;
    const std::string why = w.problem == P::NotANumber   ? "is not a number (" + w.allowed + ")"
                            : w.problem == P::OutOfRange ? "is outside " + w.allowed
                                                         : "is none of " + w.allowed;
    std::string text = "settings file " + file.string() + ", line " + std::to_string(w.line) + ": " +
                       Quoted(w.section, w.key, w.read) + " " + why + "; ";
    // Within ParseSettings only AdrLpt can leave used empty, so this wording fits that key alone.
    if (w.used.empty()) return text + "no port is driven from it (give the address with --lpt or mend the file)";
    return text + "using " + w.used;
}

std::string DescribeSettingsWarningRu(const std::filesystem::path& file, const SettingsWarning& w) {
    using P = SettingsWarning::Problem;
    const std::string why = w.problem == P::NotANumber   ? "не число (" + w.allowed + ")"
                            : w.problem == P::OutOfRange ? "вне " + w.allowed
                                                         : "допустимо: " + w.allowed;
    // The same parts in the same order as DescribeSettingsWarning; only the fixed wording differs.
    std::string text = "Файл настроек " + file.string() + ", строка " + std::to_string(w.line) + ": " +
                       Quoted(w.section, w.key, w.read) + " — " + why + "; ";
    if (w.used.empty()) return text + "порт по этому адресу не используется, исправьте файл";
    return text + "используется " + w.used;
}

Settings ReadSettingsFile(const std::filesystem::path& path) {
    // A folder of that name or a read error counts as a missing file, not as a failed start.
    std::string text;
    // Settings{} carries no warnings, so a caller cannot tell an unreadable file from an empty
    // one.
    try {
        text = ReadWholeFile(path);
    } catch (const IoError&) {
        return Settings{};
    }
    return ParseSettings(text);
}

std::optional<std::string> NamedSettingsFileProblem(const std::filesystem::path& path) {
    std::error_code ec;
    // exists with an error_code returns false when the status cannot be read, so that case is also
    // reported as no such file.
    if (!std::filesystem::exists(path, ec)) return "--ini " + path.string() + ": no such file";
    if (std::filesystem::is_directory(path, ec))
        return "--ini " + path.string() + ": is a folder; give the settings file itself";
    try {
        // The contents are read only to prove they can be, then discarded. The IoError's own
        // message is returned as it stands.
        ReadWholeFile(path);
    } catch (const IoError& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

void ApplySettings(const Settings& settings, MemoryImage& image) {
    // The whole array is copied, so every slot of the image is overwritten, including those the
    // file left at 0.
    image.ConfigWrite = settings.ConfigWrite;
}

} // namespace telvir
