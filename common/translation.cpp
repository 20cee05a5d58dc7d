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

std::string substitute(std::string out, std::initializer_list<std::string> args) {
    int n = 1;
    for (const std::string& arg : args) {
        const std::string mark = "{" + std::to_string(n++) + "}";
        for (std::size_t at = out.find(mark); at != std::string::npos; at = out.find(mark, at + arg.size()))
            out.replace(at, mark.size(), arg);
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
