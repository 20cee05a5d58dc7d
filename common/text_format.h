#pragma once
// printf-like formatting with the station's own number rules: %x is upper-case hexadecimal, %d
// decimal, and a width (also one written with a leading zero, as in %04x) right-aligns the number
// padded with spaces, never zeros; a longer number is printed in full. "%%" gives "%". Anything
// else after a '%' is copied as it stands. Missing arguments print as nothing.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace telvir {

std::string FormatText(std::string_view format, std::initializer_list<std::int64_t> args);

// A number in upper-case hexadecimal, zero-padded to `width` digits (addresses and bytes in
// the programmer's messages, where FormatText's space padding would not read as an address).
std::string hex(std::uint32_t value, int width = 0);

template <class... T>
std::string FormatText(std::string_view format, T... args) {
    return FormatText(format, {static_cast<std::int64_t>(args)...});
}

} // namespace telvir
