#pragma once
// Reference texts of the PIC18F452 configuration bits: what the configuration window shows for a
// register, and what the command-line programmer prints beside a byte it read. Plain data, no Qt.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telvir {

// One bit or bit field of a configuration register.
struct ConfigBitGroup {
    std::string_view heading;              // "Бит 5", "Биты 2:0", ...
    std::uint8_t mask;                     // the register bits the group describes
    std::string_view name;                 // name and description
    std::vector<std::string_view> values;  // one line per field value, highest value first
};

inline constexpr std::string_view ConfigReservedLine = "Резерв.";

// Groups of configuration byte `index` (0..13, byte 300000h + index); empty for the reserved
// registers and for an index outside 0..13.
const std::vector<ConfigBitGroup>& ConfigBitGroups(int index);

// The lines the reference pane shows for byte `index`: heading, name and value lines of each
// group in order, or the single reserved line. Empty for an index outside 0..13.
std::vector<std::string> ConfigReferenceLines(int index);

// "Config1L" ... "Config7H"; empty for an index outside 0..13.
std::string_view ConfigRegisterName(int index);

// The value line that `value` selects in `group` (its field bits taken from `value`).
std::string_view ConfigValueLine(const ConfigBitGroup& group, std::uint8_t value);

} // namespace telvir
