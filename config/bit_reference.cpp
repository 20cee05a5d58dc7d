/*
 * Describes the bits of 14 configuration registers, indexed 0 to 13 in the order of RegisterNames.
 * Each register has a list of bit groups, each group holding a heading, a mask, a description and
 * its value lines. ConfigBitGroups returns a register's groups, and ConfigReferenceLines flattens
 * them into display lines, giving ConfigReservedLine for a register with no groups.
 * ConfigValueLine picks the value line that matches a register byte. An index out of range yields
 * an empty list, an empty vector or an empty name.
 */
#include "config/bit_reference.h"

#include <array>
#include <bit>

namespace telvir {

namespace {

using Register = std::vector<ConfigBitGroup>;

// Entries must stay in the same order as RegisterNames. A group's value lines run from the highest
// field value down, one line for each value its mask can hold (2 for one bit, 4 for two, 8 for
// three), as every group here does, because ConfigValueLine indexes them that way. Every mask here
// is one run of adjacent bits.
const std::array<Register, 14>& Table() {
    // A function-local static, so it is built on first use, with initialisation that C++ makes
    // safe across threads.
    static const std::array<Register, 14> table = {{
        // Config1L
        {},
        // Config1H
        {
            {"Биты 2:0", 0x07,
             "FOSC2:FOSC0 Oscillator Selection bits",
             {"111 = RC osc w/ OSC2 configured as RA6", "110 = HS osc w/ PLL enabled", "101 = EC osc w/ OSC2 configured as RA6", "100 = RC osc w/ OSC2 configured as “divide by 4 clock output”", "011 = RC osc", "010 = HS osc", "001 = XT osc", "000 = LP osc"}},
            {"Бит 5", 0x20,
             "OSCEN Low Power System Clock Option (Timer1) Enable bit",
             {"1 = Disabled", "0 = Timer1 oscillator system clock option enabled"}},
        },
        // Config2L
        {
            {"Бит 0", 0x01,
             "PWRTEN Power-up Timer Enable bit",
             {"1 = PWRT disabled", "0 = PWRT enabled"}},
            {"Бит 1", 0x02,
             "BOREN Brown-out Reset Enable bit",
             {"1 = Brown-out Reset enabled", "0 = Brown-out Reset disabled"}},
            {"Бит 2:3", 0x0C,
             "BORV1:BORV0 Brown-out Reset Voltage bits",
             {"11 = VBOR set to 2.0V", "10 = VBOR set to 2.7V", "01 = VBOR set to 4.2V", "00 = VBOR set to 4.5V"}},
        },
        // Config2H
        {
            {"Бит 0", 0x01,
             "WDTEN Watchdog Timer Enable bit",
             {"1 = WDT enabled", "0 = WDT disabled (control is placed on SWDTEN bit)"}},
            {"Бит 3:1", 0x0E,
             "WDTPS2:WDTPS0 Watchdog Timer Postscaler Select bits",
             {"111 = 1:128", "110 = 1:64", "101 = 1:32", "100 = 1:16", "011 = 1:8", "010 = 1:4", "001 = 1:2", "000 = 1:1"}},
        },
        // Config3L
        {},
        // Config3H
        {
            {"Бит 0", 0x01,
             "CCP2MX* CCP2 MUX bit",
             {"1 = CCP2 input/output is multiplexed with RC1", "0 = CCP2 input/output is multiplexed with RB3"}},
        },
        // Config4L
        {
            {"Бит 0", 0x01,
             "STVREN Stack Overflow/Underflow Reset Enable bit",
             {"1 = Stack Overflow/Underflow will cause RESET", "0 = Stack Overflow/Underflow will not cause RESET"}},
            {"Бит 2", 0x04,
             "LVP Low Voltage Programming Enable bit",
             {"1 = Low voltage programming enabled", "0 = Low voltage programming disabled"}},
            {"Бит 7", 0x80,
             "BKBUG Background Debugger Enable bit",
             {"1 = Background debugger disabled", "0 = Background debugger enabled"}},
        },
        // Config4H
        {},
        // Config5L
        {
            {"Бит 0", 0x01,
             "CP0 Code Protection bits (code memory area 0200h - 1FFFh)",
             {"1 = Code memory not code protected", "0 = Code memory code protected"}},
            {"Бит 1", 0x02,
             "CP1 Code Protection bits (code memory area 2000h - 3FFFh)",
             {"1 = Code memory not code protected", "0 = Code memory code protected"}},
            {"Бит 2", 0x04,
             "CP2 Code Protection bits (code memory area 4000h - 5FFFh)",
             {"1 = Code memory not code protected", "0 = Code memory code protected"}},
            {"Бит 3", 0x08,
             "CP3 Code Protection bits (code memory area 6000h - 7FFFh)",
             {"1 = Code memory not code protected", "0 = Code memory code protected"}},
        },
        // Config5H
        {
            {"Бит 6", 0x40,
             "CPB Code Protection bits (boot block, memory area 0000h - 01FFh)",
             {"1 = Boot block not code protected", "0 = Boot block code protected"}},
            {"Бит 7", 0x80,
             "CPD Code Protection bits (data EEPROM)",
             {"1 = Data EEPROM not code protected", "0 = Data EEPROM code protected"}},
        },
        // Config6L
        {
            {"Бит 0", 0x01,
             "WRT0 Table Write Protection bit (code memory area 0200h - 1FFFh)",
             {"1 = Code memory not write protected", "0 = Code memory write protected"}},
            {"Бит 1", 0x02,
             "WRT1 Table Write Protection bit (code memory area 2000h - 3FFFh)",
             {"1 = Code memory not write protected", "0 = Code memory write protected"}},
            {"Бит 2", 0x04,
             "WRT2 Table Write Protection bit (code memory area 4000h - 5FFFh)",
             {"1 = Code memory not write protected", "0 = Code memory write protected"}},
            {"Бит 3", 0x08,
             "WRT3 Table Write Protection bit (code memory area 6000h - 7FFFh)",
             {"1 = Code memory not write protected", "0 = Code memory write protected"}},
        },
        // Config6H
        {
            {"Бит 5", 0x20,
             "WRTC Table Write Protection bit (Configuration Registers)",
             {"1 = Configuration Registers not write protected", "0 = Configuration Registers write protected"}},
            {"Бит 6", 0x40,
             "WRTB Table Write Protection bit (boot block, memory area 0000h - 01FFh)",
             {"1 = Boot block not write protected", "0 = Boot block write protected"}},
            {"Бит 7", 0x80,
             "WRTD Table Write Protection bit (data EEPROM)",
             {"1 = Data EEPROM not write protected", "0 = Data EEPROM write protected"}},
        },
        // Config7L
        {
            {"Бит 0", 0x01,
             "EBTR0 Table Read Protection bit (code memory area 0200h - 01FFFh)",
             {"1 = Code memory not protected from table reads executed in other blocks", "0 = Code memory protected from table reads executed in other blocks"}},
            {"Бит 1", 0x02,
             "EBTR1 Table Read Protection bit (code memory area 2000h - 3FFFh)",
             {"1 = Code memory not protected from table reads executed in other blocks", "0 = Code memory protected from table reads executed in other blocks"}},
            {"Бит 2", 0x04,
             "EBTR2 Table Read Protection bit (code memory area 4000h - 5FFFh)",
             {"1 = Code memory not protected from table reads executed in other blocks", "0 = Code memory protected from table reads executed in other blocks"}},
            {"Бит 3", 0x08,
             "EBTR3 Table Read Protection bit (code memory area 6000h - 7FFFh)",
             {"1 = Code memory not protected from table reads executed in other blocks", "0 = Code memory protected from table reads executed in other blocks"}},
        },
        // Config7H
        {
            {"Бит 6", 0x40,
             "EBTRB Table Read Protection bit (boot block, memory area 0000h - 01FFh)",
             {"1 = Boot block not protected from table reads executed in other blocks", "0 = Boot block protected from table reads executed in other blocks"}},
        },
    }};
    return table;
}

constexpr std::array<std::string_view, 14> RegisterNames = {
    "Config1L", "Config1H", "Config2L", "Config2H", "Config3L", "Config3H", "Config4L",
    "Config4H", "Config5L", "Config5H", "Config6L", "Config6H", "Config7L", "Config7H"};

// The bound comes from RegisterNames, whose 14 entries match the 14 registers of Table().
bool InRange(int index) { return index >= 0 && index < static_cast<int>(RegisterNames.size()); }

} // namespace

const std::vector<ConfigBitGroup>& ConfigBitGroups(int index) {
    // An empty list with static lifetime, so an index out of range can still be answered with a
    // reference.
    static const Register none;
    return InRange(index) ? Table()[static_cast<std::size_t>(index)] : none;
}

std::vector<std::string> ConfigReferenceLines(int index) {
    std::vector<std::string> lines;
    if (!InRange(index)) return lines;
    const Register& groups = ConfigBitGroups(index);
    // A register with no described bits, such as Config1L, gets the single reserved line.
    if (groups.empty()) {
        lines.emplace_back(ConfigReservedLine);
        return lines;
    }
    // Each group contributes its heading, its description, then its value lines. For example,
    // Config2L's 3 groups give 3 + 3 + (2 + 2 + 4) = 14 lines.
    for (const ConfigBitGroup& g : groups) {
        lines.emplace_back(g.heading);
        lines.emplace_back(g.name);
        for (std::string_view v : g.values) lines.emplace_back(v);
    }
    return lines;
}

std::string_view ConfigRegisterName(int index) {
    return InRange(index) ? RegisterNames[static_cast<std::size_t>(index)] : std::string_view{};
}

std::string_view ConfigValueLine(const ConfigBitGroup& group, std::uint8_t value) {
    // A group without a mask or without value lines has no matching line.
    if (group.mask == 0 || group.values.empty()) return {};
    // Masks and shifts the bits down to a field value. For example, mask 0x0E with value 0x0B
    // gives 0x0A shifted right by 1, so field 5.
    const unsigned field = static_cast<unsigned>(value & group.mask) >> std::countr_zero(group.mask);
    const std::size_t count = group.values.size();
    // Value lines run from the highest value down.
    if (field >= count) return {};
    // Field 5 of 8 lines picks index 8 - 1 - 5 = 2, the line starting "101".
    return group.values[count - 1 - field];
}

} // namespace telvir
