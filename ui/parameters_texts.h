#pragma once
// Texts of the parameters window, and its service access code.
namespace telvir::param_texts {

// What "Aktivation" compares `accessCodeEdit` with.
inline constexpr const char* AccessCode = "2901";
inline constexpr const char* NoPortAddress = "Не введен Адрес порта.";
inline constexpr const char* SerialFormat = " DEC=%d  HEX=%x";
inline constexpr const char* PortFormat = "%x";
inline constexpr const char* ImageFilter = " Intel *.hex / *.bin/*.crp|*.hex;*.bin;*.crp";
inline constexpr const char* DataFilter = " .bin|*.bin";

} // namespace telvir::param_texts
