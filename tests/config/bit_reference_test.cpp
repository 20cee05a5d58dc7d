/*
 * Checks the configuration bit reference: the text lines shown for each register index, the bit
 * groups that describe its fields, and the value line chosen for a given byte. Reserved registers
 * give one line. A register's groups together cover exactly its implemented mask, with no bit
 * named twice. Each field has one value line per value it can take, listed from all ones down to
 * all zeros. Indices such as -1, 14 and 1000 give empty results.
 */
#include "config/bit_reference.h"
#include "image/memory_image.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>

namespace telvir {
namespace {

TEST(ConfigBitReference, ReservedRegistersShowOneLine) {
    for (int index : {0, 4, 7}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(ConfigReferenceLines(index), std::vector<std::string>{"Резерв."});
    }
}

TEST(ConfigBitReference, OscillatorRegisterHasFourteenLines) {
    const auto lines = ConfigReferenceLines(1);
    ASSERT_EQ(lines.size(), 14u);
    EXPECT_EQ(lines.front(), "Биты 2:0");
    EXPECT_EQ(lines[5], "100 = RC osc w/ OSC2 configured as \u201Cdivide by 4 clock output\u201D");
    EXPECT_EQ(lines.back(), "0 = Timer1 oscillator system clock option enabled");
}

TEST(ConfigBitReference, ProtectionRegistersHaveSixteenLines) {
    for (int index : {8, 10, 12}) {
        SCOPED_TRACE(index);
        const auto lines = ConfigReferenceLines(index);
        ASSERT_EQ(lines.size(), 16u);
        EXPECT_EQ(lines.front(), "Бит 0");
        EXPECT_EQ(lines[12], "Бит 3");
    }
}

TEST(ConfigBitReference, HeadingsAndNamesKeptAsTheStationShowsThem) {
    const auto config2l = ConfigReferenceLines(2);
    ASSERT_EQ(config2l.size(), 14u);
    EXPECT_EQ(config2l[8], "Бит 2:3");
    EXPECT_EQ(ConfigReferenceLines(3)[4], "Бит 3:1");
    EXPECT_EQ(ConfigReferenceLines(12)[1],
              "EBTR0 Table Read Protection bit (code memory area 0200h - 01FFFh)");
    EXPECT_EQ(ConfigReferenceLines(5),
              (std::vector<std::string>{"Бит 0", "CCP2MX* CCP2 MUX bit",
                                        "1 = CCP2 input/output is multiplexed with RC1",
                                        "0 = CCP2 input/output is multiplexed with RB3"}));
}

// The described bits are exactly the implemented bits, each named once, and every field has one
// value line per value it can take.
TEST(ConfigBitReference, GroupsCoverExactlyTheImplementedBits) {
    for (int index = 0; index < MemoryImage::ConfigCount; ++index) {
        SCOPED_TRACE(index);
        unsigned covered = 0;
        for (const ConfigBitGroup& g : ConfigBitGroups(index)) {
            // A bit already in `covered` means two groups describe it; the heading names the
            // offending group in the failure message.
            EXPECT_EQ(covered & g.mask, 0u) << g.heading;
            covered |= g.mask;
            // A field of k mask bits takes 2^k values, so a mask of 0x07 (popcount 3) needs 8
            // value lines.
            EXPECT_EQ(g.values.size(), std::size_t{1} << std::popcount(g.mask)) << g.heading;
        }
        // The union must equal the register's implemented mask: no implemented bit left
        // undescribed and no other bit described.
        EXPECT_EQ(covered, MemoryImage::ConfigMasks[static_cast<std::size_t>(index)]);
    }
}

// Each value line opens with the field's bits: "111 = ", "110 = ", ... down to all zeros, and the
// line chosen for a byte is the one that names that byte's bits under the mask.
TEST(ConfigBitReference, ValueLinesNameTheirBitsHighestFirst) {
    for (int index = 0; index < MemoryImage::ConfigCount; ++index) {
        for (const ConfigBitGroup& g : ConfigBitGroups(index)) {
            SCOPED_TRACE(g.name);
            const int width = std::popcount(g.mask);
            for (std::size_t i = 0; i < g.values.size(); ++i) {
                // Line i names field value 2^width - 1 - i: for width 3, i = 0 gives 111 and i = 7
                // gives 000.
                const unsigned field = (1u << width) - 1 - static_cast<unsigned>(i);
                std::string bits;
                for (int b = width - 1; b >= 0; --b) bits += (field >> b) & 1 ? '1' : '0';
                EXPECT_TRUE(g.values[i].starts_with(bits + " = ")) << g.values[i];
            }
            // For every byte the expected prefix uses only the bits under the mask, highest first;
            // a mask of 0x0E with value 0x02 gives bits 3..1 as "001".
            for (unsigned value = 0; value < 256; ++value) {
                std::string bits;
                for (int b = 7; b >= 0; --b)
                    if (g.mask >> b & 1) bits += (value >> b) & 1 ? '1' : '0';
                EXPECT_TRUE(ConfigValueLine(g, static_cast<std::uint8_t>(value)).starts_with(bits + " = "))
                    << std::hex << value;
            }
        }
    }
}

TEST(ConfigBitReference, ValueLineFollowsTheFieldBits) {
    struct Case { int index; std::size_t group; std::uint8_t value; const char* line; };
    // Bits outside a group's mask are ignored, which is why 0xFF selects the all-ones line of its
    // field.
    const Case cases[] = {
        {1, 0, 0x02, "010 = HS osc"},
        {1, 0, 0xFF, "111 = RC osc w/ OSC2 configured as RA6"},
        {1, 1, 0x20, "1 = Disabled"},
        {2, 2, 0x04, "01 = VBOR set to 4.2V"},
        {3, 1, 0x0E, "111 = 1:128"},
        {3, 1, 0x02, "001 = 1:2"},
        {9, 1, 0x40, "0 = Data EEPROM code protected"},
        {11, 0, 0xE0, "1 = Configuration Registers not write protected"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const auto& groups = ConfigBitGroups(c.index);
        // Stops a case whose group index is past the register's groups before `groups[c.group]` is
        // read.
        ASSERT_LT(c.group, groups.size());
        EXPECT_EQ(ConfigValueLine(groups[c.group], c.value), c.line);
    }
}

TEST(ConfigBitReference, IndexOutsideTheRegistersGivesNothing) {
    for (int index : {-1, 14, 1000}) {
        EXPECT_TRUE(ConfigReferenceLines(index).empty());
        EXPECT_TRUE(ConfigBitGroups(index).empty());
        EXPECT_TRUE(ConfigRegisterName(index).empty());
    }
    // Index 13 is still a register with a name, while 14 already gives nothing.
    EXPECT_EQ(ConfigRegisterName(13), "Config7H");
}

} // namespace
} // namespace telvir
