/*
 * Tests two HEX helpers. FirstMisplacedData scans Intel HEX text for the first data byte that
 * would not land at the address the file means, and reports that address with a reason.
 * ProgramMemoryToHex writes a program-memory span as HEX text, and the station's reader,
 * ReadHexText, must load that text back byte for byte into an erased image.
 */
#include "cli/image_check.h"
#include "core/recording_ui_hooks.h"
#include "image/hex_reader.h"
#include "image/memory_image.h"

#include <memory>

#include <gtest/gtest.h>

namespace telvir::cli {
namespace {

TEST(ImageCheck, FindsTheFirstByteThatWouldNotLandWhereTheFileMeansIt) {
    using Reason = MisplacedData::Reason;
    struct Case {
        const char* name;
        const char* hex;
        std::optional<MisplacedData> misplaced;
    };
    // Each case pairs HEX text with the expected address and reason, or with nullopt when every
    // data byte lands. The addresses follow Intel HEX: an extended linear record (type 04) shifts
    // its value by 16 bits, so 0030h gives 300000h, and a segment record (type 02) shifts by 4, so
    // 0800h gives 8000h.
    const Case cases[] = {
        {"program memory up to 7FFFh", ":027FFE00AABBCC\n:00000001FF\n", std::nullopt},
        {"one byte past program memory", ":027FFF00AABBCB\n:00000001FF\n", MisplacedData{0x8000, Reason::OutsideChip}},
        {"configuration bytes", ":020000040030CA\n:0E00000000220F0F000185000FC00FE00F401F\n", std::nullopt},
        {"byte after the configuration", ":020000040030CA\n:01000E0011E0\n", MisplacedData{0x30000E, Reason::OutsideChip}},
        {"ID locations", ":020000040020DA\n:020000000102FB\n", MisplacedData{0x200000, Reason::OutsideChip}},
        {"EEPROM data", ":0200000400F00A\n:0100000055AA\n", MisplacedData{0xF00000, Reason::OutsideChip}},
        {"segment address record past program memory", ":020000020800F4\n:0100000055AA\n",
         MisplacedData{0x8000, Reason::OutsideChip}},
        {"segment address record inside program memory", ":020000020100FB\n:0100000055AA\n",
         MisplacedData{0x1000, Reason::SegmentRecord}},
        {"segment address record of zero", ":020000020000FC\n:0100000055AA\n", std::nullopt},
        {"program data after the configuration segment",
         ":020000040030CA\n:0100010022DC\n:020000040000FA\n:0400100001020304E2\n:00000001FF\n",
         MisplacedData{0x10, Reason::AfterConfig}},
        // The reader takes the data by the line's length, not by the byte count field.
        {"byte count smaller than the data", ":017FFF00AABBCC\n", MisplacedData{0x8000, Reason::OutsideChip}},
        {"nothing after the end record", ":00000001FF\n:01900000AAC5\n", std::nullopt},
        {"malformed lines are left to the loader", "garbage\n:01900000\n:0100000012ED\r\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SCOPED_TRACE labels any mismatch with the case name.
        EXPECT_EQ(FirstMisplacedData(c.hex), c.misplaced);
    }
}

TEST(ImageCheck, HexOutputReadsBackThroughTheStationsReader) {
    auto chip = std::make_unique<MemoryImage>();
    chip->ChipBuf.fill(0xFF);
    chip->ChipBuf[0] = 0x00;
    chip->ChipBuf[0x11] = 0x5A;
    chip->ChipBuf[0x7FFF] = 0x01;
    // Only the first 8000h bytes, program memory, are written. Four newlines means one data line
    // for each of the three non-FFh bytes here plus the end record, so lines that hold only FFh
    // are left out.
    const std::string text = ProgramMemoryToHex(std::span(chip->ChipBuf.data(), 0x8000));
    EXPECT_EQ(text.substr(text.size() - 12), ":00000001FF\n");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);  // three non-blank lines and the end

    auto img = std::make_unique<MemoryImage>();
    img->EraseFill();
    RecordingUiHooks ui;
    // If the result is nonzero, the test fails and shows the reader's last logged line, if there
    // is one.
    ASSERT_EQ(ReadHexText(text, *img, ui), 0) << (ui.log.empty() ? "" : ui.log.back());
    for (int i = 0; i < 0x8000; ++i) ASSERT_EQ(img->ProgBuf[i], chip->ChipBuf[i]) << i;
}

} // namespace
} // namespace telvir::cli
