#pragma once
#include <cstdint>

namespace telvir {

// `HexDigitValue`: "0".."9" and upper-case "A".."F" give 0..15; any other character its own code
// (lower case included: callers upper-case first). No error is ever signalled.
constexpr int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return static_cast<unsigned char>(c);
}

} // namespace telvir
