#pragma once
// The encodings settings files arrive in from users' editors, turned into UTF-8.
#include <string>
#include <string_view>

namespace telvir {

// Text as UTF-8. A byte-order mark decides first (UTF-8, UTF-16LE, UTF-16BE; the mark itself is
// dropped); text without one that holds NUL bytes is UTF-16 (LE or BE by where the NULs sit),
// text that is valid UTF-8 is kept, anything else is read as Windows-1251,
// what a Russian Windows editor saves. Bytes that cannot be decoded become U+FFFD.
std::string SettingsTextToUtf8(std::string_view bytes);

// The first `count` characters of UTF-8 text (never a part of a character).
std::string_view FirstCharacters(std::string_view utf8, std::size_t count);

} // namespace telvir
