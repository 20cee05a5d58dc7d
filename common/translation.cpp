#include "common/translation.h"

#include <cstring>
#include <filesystem>
#include <system_error>

#include <libintl.h>
#include <locale.h>

namespace telvir {
namespace {

// The user's messages locale, used only while a text is looked up: the process itself stays in
// the C locale, so the system's own texts (strerror in an error message) and the numbers keep
// one language and one form.
locale_t userMessages = static_cast<locale_t>(0);
// A catalogue answers for the user's language (its header is the translation of "").
bool catalogueFound = false;

} // namespace

void InitTranslations() {
    userMessages = ::newlocale(LC_MESSAGES_MASK | LC_CTYPE_MASK, "", static_cast<locale_t>(0));
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        const std::filesystem::path locale = exe.parent_path().parent_path() / "share" / "locale";
        ::bindtextdomain(TextDomain, locale.c_str());
    }
    // The messages are UTF-8 whatever the locale's own character set.
    ::bind_textdomain_codeset(TextDomain, "UTF-8");
    if (userMessages != static_cast<locale_t>(0)) {
        const locale_t previous = ::uselocale(userMessages);
        const char* header = "";
        catalogueFound = *::dgettext(TextDomain, header) != '\0';
        ::uselocale(previous);
    }
}

const char* Tr(const char* text) {
    // gettext gives the catalogue's header for "".
    if (userMessages == static_cast<locale_t>(0) || *text == '\0') return text;
    const locale_t previous = ::uselocale(userMessages);
    const char* translated = ::dgettext(TextDomain, text);
    ::uselocale(previous);
    return translated;
}

namespace {

std::string substitute(const std::string& text, std::initializer_list<std::string> args) {
    // One pass over the text: a file name that itself holds "{2}" is copied, not substituted.
    std::string out;
    out.reserve(text.size() + 32);
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '{') {
            std::size_t end = at + 1;
            std::size_t n = 0;
            while (end < text.size() && end - at <= 3 && text[end] >= '0' && text[end] <= '9')
                n = n * 10 + static_cast<std::size_t>(text[end++] - '0');
            if (end > at + 1 && end < text.size() && text[end] == '}' && n >= 1 && n <= args.size()) {
                out += *(args.begin() + (n - 1));
                at = end + 1;
                continue;
            }
        }
        out += text[at++];
    }
    return out;
}

} // namespace

std::string Tr(const char* text, std::initializer_list<std::string> args) { return substitute(Tr(text), args); }

std::string TrN(const char* singular, const char* plural, unsigned long n, std::initializer_list<std::string> args) {
    if (userMessages == static_cast<locale_t>(0)) return substitute(n == 1 ? singular : plural, args);
    const locale_t previous = ::uselocale(userMessages);
    const char* translated = ::dngettext(TextDomain, singular, plural, n);
    ::uselocale(previous);
    return substitute(translated, args);
}

} // namespace telvir

namespace telvir {

std::string SystemReason(int err) {
    if (catalogueFound) return ::strerror_l(err, userMessages);
    return std::strerror(err);
}

} // namespace telvir
