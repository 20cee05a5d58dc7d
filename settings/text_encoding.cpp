#include "settings/text_encoding.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

namespace telvir {
namespace {

constexpr std::string_view Replacement = "\xEF\xBF\xBD"; // U+FFFD

enum class Bad { Fail, Replace };

// Converts with glibc's iconv. With Bad::Fail an undecodable byte makes the result empty
// (the caller tries another encoding); with Bad::Replace it becomes U+FFFD, skipping `unit`
// bytes, and a cut-off last character is dropped.
bool Convert(std::string_view in, const char* from, Bad bad, std::size_t unit, std::string& out) {
    out.clear();
    const iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    char* src = const_cast<char*>(in.data());
    std::size_t srcLeft = in.size();
    std::string chunk(4096, '\0');
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = chunk.data();
        std::size_t dstLeft = chunk.size();
        const std::size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(chunk.data(), chunk.size() - dstLeft);
        if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
        if (bad == Bad::Fail) {
            ok = false;
            break;
        }
        if (errno == EINVAL) break; // the text ends inside a character
        out += Replacement;         // EILSEQ: a byte (or unit) that means nothing here
        const std::size_t skip = std::min(unit, srcLeft);
        src += skip;
        srcLeft -= skip;
    }
    iconv_close(cd);
    if (!ok) out.clear();
    return ok;
}

} // namespace

std::string SettingsTextToUtf8(std::string_view bytes) {
    std::string out;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        Convert(bytes.substr(3), "UTF-8", Bad::Replace, 1, out);
        return out;
    }
    if (bytes.substr(0, 2) == "\xFF\xFE") {
        Convert(bytes.substr(2), "UTF-16LE", Bad::Replace, 2, out);
        return out;
    }
    if (bytes.substr(0, 2) == "\xFE\xFF") {
        Convert(bytes.substr(2), "UTF-16BE", Bad::Replace, 2, out);
        return out;
    }
    // UTF-16 without its mark: no text in another encoding holds NUL bytes, and the ASCII of the
    // INI syntax ([, =, digits, line ends) puts them in every other byte, odd ones for LE.
    if (bytes.find('\0') != std::string_view::npos) {
        std::size_t even = 0, odd = 0;
        for (std::size_t i = 0; i < bytes.size(); ++i) (i % 2 ? odd : even) += bytes[i] == '\0';
        Convert(bytes, odd >= even ? "UTF-16LE" : "UTF-16BE", Bad::Replace, 2, out);
        return out;
    }
    if (Convert(bytes, "UTF-8", Bad::Fail, 1, out)) return out;
    Convert(bytes, "CP1251", Bad::Replace, 1, out);
    return out;
}

std::string_view FirstCharacters(std::string_view utf8, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; pos < utf8.size(); ++n) {
        if (n == count) return utf8.substr(0, pos);
        ++pos;
        while (pos < utf8.size() && (static_cast<unsigned char>(utf8[pos]) & 0xC0) == 0x80) ++pos;
    }
    return utf8;
}

} // namespace telvir
