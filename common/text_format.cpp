/*
 * Formats text with the station's own %x and %d rules, space padding only, for numbers given as
 * 64-bit integers. It also formats zero-padded hexadecimal through snprintf.
 */
#include "common/text_format.h"

#include <cstddef>
#include <cstdio>

namespace telvir {
namespace {

void appendNumber(std::string& out, std::int64_t value, bool hex, std::size_t width) {
    char digits[24];
    std::size_t n = 0;
    // The minus sign is written only in decimal, where the magnitude is taken with unsigned
    // negation so that INT64_MIN does not overflow.
    const bool negative = !hex && value < 0;
    // Hexadecimal shows the two's complement, as a 32-bit value when it fits in one.
    std::uint64_t v = hex ? (value < 0 && value >= INT32_MIN ? static_cast<std::uint32_t>(value)
                                                            : static_cast<std::uint64_t>(value))
                          : (negative ? 0 - static_cast<std::uint64_t>(value)
                                      : static_cast<std::uint64_t>(value));
    const unsigned base = hex ? 16 : 10;
    // Digits are produced lowest first, then emitted in reverse after the padding. For example,
    // -42 at width 5 builds "24-" and gives "  -42", while -1 in hexadecimal gives "FFFFFFFF".
    do {
        digits[n++] = "0123456789ABCDEF"[v % base];
        v /= base;
    } while (v != 0);
    if (negative) digits[n++] = '-';
    if (width > n) out.append(width - n, ' ');
    while (n > 0) out.push_back(digits[--n]);
}

} // namespace

std::string FormatText(std::string_view format, std::initializer_list<std::int64_t> args) {
    std::string out;
    out.reserve(format.size() + 8 * args.size());
    auto next = args.begin();
    std::size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        if (j < format.size() && format[j] == '%') {
            out.push_back('%');
            i = j + 1;
            continue;
        }
        std::size_t width = 0;
        while (j < format.size() && format[j] >= '0' && format[j] <= '9') {
            // Width stops growing once it reaches 1000, so "%12345d" gets width 1234.
            if (width < 1000) width = width * 10 + static_cast<std::size_t>(format[j] - '0');
            ++j;
        }
        if (j < format.size() && (format[j] == 'x' || format[j] == 'X' || format[j] == 'd')) {
            // A specifier with no argument left is consumed and prints nothing; extra arguments
            // are ignored.
            if (next != args.end()) appendNumber(out, *next++, format[j] != 'd', width);
            i = j + 1;
        } else {
            // An unknown conversion such as "%5q" copies "%5" here, and the next pass copies 'q'.
            out.append(format.substr(i, j - i));
            i = j;
        }
    }
    return out;
}

std::string hex(std::uint32_t value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", width, static_cast<unsigned>(value));
    return buf;
}

} // namespace telvir
