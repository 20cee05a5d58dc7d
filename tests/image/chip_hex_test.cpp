/*
 * Checks ReadChipHex, which reads Intel HEX text into a ChipImage of separate regions, and
 * ChipImageToHex, which writes such an image back out. A table of texts fixes, for each input, the
 * status, the stop line, the absolute address where the reader objects and one byte it must have
 * stored. Region placement follows from segment records: type 04 sets the upper 16 address bits
 * and type 02 a base shifted left by 4. The last test writes an image, reads it back and compares
 * the per-byte presence marks and the bytes of each region.
 */
#include "image/chip_hex.h"
#include "image/hex_writer.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace telvir {
namespace {

// Where a text's bytes land, or where and why the reader stops.
TEST(ChipHex, PlacesEveryRegionAndStopsAtWhatIsWrong) {
    using S = ChipHexResult::Status;
    // One byte the reader must have stored: the region it lands in, its offset inside that region,
    // and its value.
    struct Placed {
        Region region;
        std::uint32_t offset;
        std::uint8_t value;
    };
    struct Case {
        const char* name;
        const char* hex;
        S status;
        // The 1-based line the reader stopped at: the end record for Ok rows, and one past the
        // last line for NoEndRecord, so the empty text gives 1.
        std::size_t line;
        // Also compared for Overlap rows.
        std::uint32_t address;  // OutsideChip
        std::optional<Placed> placed;
    };
    const Case cases[] = {
        {"program memory up to 7FFFh", ":027FFE00AABB1C\n:00000001FF\n", S::Ok, 2, 0, Placed{Region::Code, 0x7FFF, 0xBB}},
        {"one byte past program memory", ":027FFF00AABB1B\n:00000001FF\n", S::OutsideChip, 1, 0x8000, std::nullopt},
        {"configuration bytes", ":020000040030CA\n:0E00000000220F0F000185000FC00FE00F401F\n:00000001FF\n", S::Ok, 3, 0,
         Placed{Region::Config, 1, 0x22}},
        {"one-byte configuration record", ":020000040030CA\n:0100010022DC\n:00000001FF\n", S::Ok, 3, 0,
         Placed{Region::Config, 1, 0x22}},
        {"byte after the configuration", ":020000040030CA\n:01000E0011E0\n:00000001FF\n", S::OutsideChip, 2, 0x30000E,
         std::nullopt},
        {"ID locations", ":020000040020DA\n:020000000102FB\n:00000001FF\n", S::Ok, 3, 0, Placed{Region::Id, 1, 0x02}},
        {"EEPROM data", ":0200000400F00A\n:0100FF0055AB\n:00000001FF\n", S::Ok, 3, 0, Placed{Region::Eeprom, 0xFF, 0x55}},
        {"EEPROM past 256 bytes", ":0200000400F00A\n:0101000055A9\n:00000001FF\n", S::OutsideChip, 2, 0xF00100, std::nullopt},
        {"device ID", ":02000004003FBB\n:02FFFE002404D9\n:00000001FF\n", S::Ok, 3, 0, Placed{Region::DevId, 0, 0x24}},
        // Type 02 bases are applied, not ignored: 0100h << 4 puts the byte at 1000h.
        {"segment address record inside program memory", ":020000020100FB\n:0100000055AA\n:00000001FF\n", S::Ok, 3,
         0, Placed{Region::Code, 0x1000, 0x55}},
        {"segment address record past program memory", ":020000020800F4\n:0100000055AA\n:00000001FF\n",
         S::OutsideChip, 2, 0x8000, std::nullopt},
        {"program data after the configuration segment",
         ":020000040030CA\n:0100010022DC\n:020000040000FA\n:0400100001020304E2\n:00000001FF\n", S::Ok, 5, 0,
         Placed{Region::Code, 0x13, 0x04}},
        {"start address records are skipped", ":0400000500000040B7\n:0400000300001234B3\n:0100000055AA\n:00000001FF\n",
         S::Ok, 4, 0, Placed{Region::Code, 0, 0x55}},
        {"comments after the end record", ":0100000055AA\n:00000001FF\n; made by MPASM\ngarbage\n\n", S::Ok, 2, 0,
         Placed{Region::Code, 0, 0x55}},
        {"two files joined", ":040000001122334452\n:00000001FF\n:040100005566778841\n:00000001FF\n", S::RecordAfterEnd,
         3, 0, std::nullopt},
        {"record after a comment after the end", ":0100000055AA\n:00000001FF\n; next\n\n  :0100010066 98\n",
         S::RecordAfterEnd, 5, 0, std::nullopt},
        {"the same byte again with the same value", ":02000000556643\n:010001006698\n:00000001FF\n", S::Ok, 3, 0,
         Placed{Region::Code, 1, 0x66}},
        {"the same byte again with another value", ":02000000556643\n:010001007787\n:00000001FF\n", S::Overlap, 2,
         0x000001, std::nullopt},
        {"configuration byte given twice differently",
         ":020000040030CA\n:0100010022DC\n:0100010023DB\n:00000001FF\n", S::Overlap, 3, 0x300001, std::nullopt},
        {"CRLF and lower case", ":0100000055aa\r\n:00000001ff\r\n", S::Ok, 2, 0, Placed{Region::Code, 0, 0x55}},
        {"cut short", ":0100000055AA\n:0100010066", S::BadRecord, 2, 0, std::nullopt},
        {"space inside a record", ":0100000055AA\n:0100010066 98\n", S::BadRecord, 2, 0, std::nullopt},
        {"no end record at all", ":0100000055AA\n:010001006698\n", S::NoEndRecord, 3, 0, std::nullopt},
        {"empty text", "", S::NoEndRecord, 1, 0, std::nullopt},
        {"wrong checksum", ":0100000055AB\n:00000001FF\n", S::BadRecord, 1, 0, std::nullopt},
        {"byte count longer than the data", ":0200000055A9\n:00000001FF\n", S::BadRecord, 1, 0, std::nullopt},
        {"odd digit count", ":0100000055AA0\n:00000001FF\n", S::BadRecord, 1, 0, std::nullopt},
        {"no start colon", "0100000055AA\n:00000001FF\n", S::BadRecord, 1, 0, std::nullopt},
        {"unknown record type", ":0100000655A4\n:00000001FF\n", S::BadRecord, 1, 0, std::nullopt},
        {"extended address of one byte", ":0100000400FB\n:00000001FF\n", S::BadRecord, 1, 0, std::nullopt},
    };
    // Each row gets a fresh ChipImage, so no byte carries over from an earlier row, and
    // SCOPED_TRACE labels every failure with the row's name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChipImage image;
        const ChipHexResult r = ReadChipHex(c.hex, image);
        // The reader's own description is streamed out, so a wrong status shows why the reader
        // stopped.
        EXPECT_EQ(r.status, c.status) << r.describe();
        EXPECT_EQ(r.line, c.line);
        if (c.status == S::Overlap) {
            EXPECT_EQ(r.address, c.address);
            EXPECT_EQ(r.firstLine, c.line - 1);  // each overlap here is with the line just before
            EXPECT_NE(r.describe().find("line " + std::to_string(c.line - 1) + " and line " + std::to_string(c.line)),
                      std::string::npos)
                << r.describe();
        }
        if (c.status == S::RecordAfterEnd) {
            EXPECT_EQ(r.describe(), "records after the end record at line " + std::to_string(c.line) + " (two files joined?)");
        }
        // The address is the absolute one, for example 30000Eh for the byte after the
        // configuration, and the message must mention the line.
        if (c.status == S::OutsideChip) {
            EXPECT_EQ(r.address, c.address);
            EXPECT_NE(r.describe().find("line " + std::to_string(c.line)), std::string::npos) << r.describe();
        }
        // The byte is checked twice: as given in the region's presence marks (has) and by its
        // value in the region's byte array.
        if (c.placed) {
            EXPECT_TRUE(image.has(c.placed->region, c.placed->offset));
            EXPECT_EQ(image.bytes(c.placed->region)[c.placed->offset], c.placed->value);
        }
    }
}

// holds reports whether a region got any byte at all, and has reports one offset. A file with one
// configuration byte therefore holds Config, does not hold Code, and leaves Config offset 0
// unmarked.
TEST(ChipHex, ImageHoldsOnlyWhatTheFileGave) {
    ChipImage image;
    // ASSERT stops the test here, so the region checks below never run on an image left by a
    // failed read.
    ASSERT_TRUE(ReadChipHex(":020000040030CA\n:0100010022DC\n:00000001FF\n", image).ok());
    EXPECT_TRUE(image.holds(Region::Config));
    EXPECT_FALSE(image.holds(Region::Code));
    EXPECT_FALSE(image.has(Region::Config, 0));
    EXPECT_EQ(image.bytes(Region::Config)[2], 0x0F);  // unset bytes keep the erased value
    ChipImage none;
    // An end record alone is a valid file, and it leaves every region unmarked.
    EXPECT_TRUE(ReadChipHex(":00000001FF\n", none).ok());
    EXPECT_TRUE(none.empty());
}

// What the writer writes the reader reads back byte for byte: every region, segment records for
// each, lines cut at 16-byte boundaries, erased program-memory lines left out.
TEST(HexWriter, RoundTripsEveryRegion) {
    // The image holds three program bytes set in an otherwise FFh program memory, all eight ID
    // bytes, an EEPROM run crossing offset 10h, a zero EEPROM byte and two configuration bytes.
    ChipImage image;
    std::vector<std::uint8_t> code(0x8000, 0xFF);
    code[0] = 0x12;
    code[0x1F] = 0x34;
    code[0x7FFF] = 0x01;
    // setAll marks the whole program region as given, so the writer must decide line by line what
    // to leave out.
    image.setAll(Region::Code, code);
    for (std::uint32_t i = 0; i < 8; ++i) image.set(Region::Id, i, static_cast<std::uint8_t>(i));
    image.set(Region::Eeprom, 0x0E, 0xAA);
    image.set(Region::Eeprom, 0x0F, 0xBB);
    image.set(Region::Eeprom, 0x10, 0xCC);  // a run across a line boundary
    image.set(Region::Eeprom, 0xFF, 0x00);
    image.set(Region::Config, 1, 0x22);
    image.set(Region::Config, 13, 0x40);

    // With default regions the checks below find program, ID and EEPROM segments in the text, and
    // configuration bytes in the image read back.
    const std::string text = ChipImageToHex(image, {});
    // rfind with position 0 tests for a prefix: the text must open with upper address 0000h
    // followed by a 16-byte data line at address 0.
    EXPECT_EQ(text.rfind(":020000040000FA\n:10000000", 0), 0u) << text;
    // The eight ID bytes fit one line. Its checksum comes from 08h plus the sum 0+1+...+7 = 1Ch,
    // which gives 24h and so DCh.
    EXPECT_NE(text.find(":020000040020DA\n:080000000001020304050607DC\n"), std::string::npos) << text;
    // The run from 0Eh to 10h is cut at the 16-byte boundary 10h into a two-byte line and a
    // one-byte line.
    EXPECT_NE(text.find(":0200000400F00A\n:02000E00AABB8B\n:01001000CC23\n"), std::string::npos) << text;
    // The last 12 characters must be the end record with its line feed.
    EXPECT_EQ(text.substr(text.size() - 12), ":00000001FF\n");

    ChipImage back;
    const ChipHexResult r = ReadChipHex(text, back);
    ASSERT_TRUE(r.ok()) << r.describe();
    for (Region region : {Region::Id, Region::Eeprom, Region::Config}) {
        EXPECT_TRUE(std::equal(back.present(region).begin(), back.present(region).end(), image.present(region).begin()));
        EXPECT_TRUE(std::equal(back.bytes(region).begin(), back.bytes(region).end(), image.bytes(region).begin()));
    }
    // Only program bytes are compared here, because erased lines never reach the file and so are
    // not marked present after the read.
    EXPECT_TRUE(std::equal(back.bytes(Region::Code).begin(), back.bytes(Region::Code).end(), code.begin()));
    EXPECT_FALSE(back.has(Region::Code, 0x40));  // an erased line is not in the file

    // A blank program memory still marks the region, so writing the file back erases it.
    ChipImage blank;
    // Every program byte is FFh, so no data line qualifies to be written.
    blank.setAll(Region::Code, std::vector<std::uint8_t>(0x8000, 0xFF));
    ChipImage blankBack;
    ASSERT_TRUE(ReadChipHex(ChipImageToHex(blank, {}), blankBack).ok());
    EXPECT_TRUE(blankBack.holds(Region::Code));

    // Only the chosen regions.
    const std::string part = ChipImageToHex(image, HexRegions{false, false, true, false});
    // With only the third flag set, the text starts directly with the EEPROM segment record and
    // carries no configuration segment.
    EXPECT_EQ(part.rfind(":0200000400F00A\n", 0), 0u) << part;
    EXPECT_EQ(part.find(":020000040030CA"), std::string::npos);
}

} // namespace
} // namespace telvir
