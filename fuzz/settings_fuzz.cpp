// LIBS: telvir_settings
// Settings reader on arbitrary INI text, and the integer rule against the C library.
#include "settings/settings.h"
#include "settings/text_encoding.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const telvir::Settings s = telvir::ParseSettings(text);
    // Whatever the input's encoding, the value comes out as whole UTF-8 characters, at most 2047.
    // (a letter in front, so that a value starting with U+FEFF is not taken for a mark)
    if (telvir::SettingsTextToUtf8("a" + s.ImagePath) != "a" + s.ImagePath) std::abort();
    if (telvir::FirstCharacters(s.ImagePath, 2047).size() != s.ImagePath.size()) std::abort();

    // Plain decimal texts must agree with strtoll over the signed 32-bit range.
    const auto value = telvir::ParseSettingsInteger(text);
    const bool decimal = !text.empty() && text.find_first_not_of("+-0123456789") == std::string::npos;
    if (decimal) {
        errno = 0;
        char* end = nullptr;
        const long long ref = std::strtoll(text.c_str(), &end, 10);
        const bool refOk = errno == 0 && end == text.c_str() + text.size() && ref >= INT32_MIN && ref <= INT32_MAX &&
                           text[0] != ' ' && (text.size() > 1 || (text[0] != '+' && text[0] != '-'));
        if (refOk != value.has_value()) std::abort();
        if (refOk && *value != ref) std::abort();
    } else if (value && text.find_first_of("$xX") == std::string::npos) {
        std::abort();
    }
    return 0;
}
