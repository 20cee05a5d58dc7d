/*
 * Tests ReadHexText, which reads Intel HEX text into a MemoryImage, with program bytes going to
 * ProgBuf and configuration bytes to ConfigWrite, and returns 0 or -1 with kHexFormatError logged
 * on failure. A parameterised table fixes, record by record, what is stored before a failure and
 * which record kinds get which checks. It also fixes how configuration bytes are masked after a
 * successful load, and where bytes past each region are dropped. Further tests cover the
 * skip-configuration mode, the HexStop line and reason, HexDigitValue, and ExecuteHex on real
 * files.
 */
#include "image/hex_digit.h"
#include "image/hex_reader.h"
#include "common/io_error.h"

#include "core/recording_view.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <tuple>
#include <utility>
#include <vector>

namespace telvir {
namespace {

// A well-formed record line (with LF) whose checksum is computed here.
std::string Rec(int type, int address, const std::vector<int>& data) {
    // The checksum covers the count, both address bytes, the type and every data byte. Rec(0, 0,
    // {0x55}) sums to 56h and gets AAh, giving ":0100000055AA".
    int sum = static_cast<int>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::string s;
    char buf[16];
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<int>(data.size()), address, type);
    s = buf;
    for (int b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        s += buf;
        sum += b;
    }
    // The outer % 256 turns a sum that is a multiple of 256 into checksum 00 instead of 100.
    std::snprintf(buf, sizeof buf, "%02X\n", (256 - sum % 256) % 256);
    return s + buf;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Type 04 records set the upper address: 0030h opens the configuration segment and 0000h returns
// to program memory.
const std::string kConfigSegment = ":020000040030CA\n";
const std::string kProgramSegment = ":020000040000FA\n";
const std::string kEof = ":00000001FF\n";

struct HexCase {
    const char* name;
    std::string text;
    // 0 for an accepted text and -1 for a refused one.
    int result;
    std::vector<std::pair<int, int>> prog;   // ProgBuf address -> expected byte
    std::vector<std::pair<int, int>> config; // ConfigWrite index -> expected byte
};

// This lets gtest print a row by its name rather than by its raw fields.
void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }

class HexReaderTable : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexReaderTable, StoresAndReports) {
    const HexCase& c = GetParam();
    MemoryImage image;
    // Erased program memory and an FFh-filled ConfigWrite make bytes the reader left untouched
    // recognisable.
    image.EraseFill();
    image.ConfigWrite.fill(0xFF);
    RecordingView ui;
    EXPECT_EQ(ReadHexText(c.text, image, ui), c.result);
    // A successful read logs nothing, and a failed one logs kHexFormatError first.
    if (c.result == 0) EXPECT_TRUE(ui.lines.empty());
    else {
        ASSERT_FALSE(ui.lines.empty());
        EXPECT_EQ(ui.lines.front(), kHexFormatError);
    }
    for (auto [address, value] : c.prog) EXPECT_EQ(image.ProgBuf[address], value) << "ProgBuf[" << address << "]";
    for (auto [index, value] : c.config) EXPECT_EQ(image.ConfigWrite[index], value) << "ConfigWrite[" << index << "]";
}

std::vector<int> Bytes(int n) {
    std::vector<int> v;
    // For example, index 199 gives 1396 = 574h, which keeps 74h.
    for (int k = 0; k < n; ++k) v.push_back((k * 7 + 3) & 0xFF);
    return v;
}

// Some records pass only because a check is skipped for them. ":0100050001FF" sums to 07h and
// should carry F9h, yet it is accepted inside the configuration segment. In program memory,
// ":0100100022CC" needs CDh (01+10+22 = 33h), so the read stops there with 22h already stored at
// 10h. The record after it is never read, so 20h keeps FFh. EepromDataStillChecked overwrites the
// checksum digits at positions 11 and 12 with "00".
INSTANTIATE_TEST_SUITE_P(Cases, HexReaderTable, ::testing::Values(
    HexCase{"CommentsAndBlankLinesAfterEofAccepted",
            Rec(0, 0, {0x34, 0x12}) + kEof + "garbage\n\n; made by MPASM\n  \r\n", 0, {{0, 0x34}, {1, 0x12}}, {}},
    // `cat boot.hex app.hex`: the second file's records would otherwise be dropped unseen.
    HexCase{"RecordAfterEofRefused", Rec(0, 0, {0x34, 0x12}) + kEof + "; app\n" + Rec(0, 4, {1}) + kEof, -1,
            {{0, 0x34}, {1, 0x12}, {4, 0xFF}}, {}},
    HexCase{"IndentedRecordAfterEofRefused", Rec(0, 0, {0x34}) + kEof + "  " + kEof, -1, {{0, 0x34}}, {}},
    // A text that ends without its end record was cut short: refused, what it held already stored.
    HexCase{"NoEofRefusedAsCutShort", Rec(0, 0x100, {0xAA}) + Rec(0, 0x10, {0xBB}), -1, {{0x100, 0xAA}, {0x10, 0xBB}}, {}},
    HexCase{"ConfigOnlyWithoutEofRefused", kConfigSegment + Rec(0, 1, {0x22}), -1, {}, {{1, 0x22}}},
    HexCase{"LastRecordWithoutLineEnd", ":0100000055AA\n:00000001FF", 0, {{0, 0x55}}, {}},
    HexCase{"CrLfLineEnds", ":0100000055AA\r\n:010001006698\r\n" + std::string(":00000001FF\r\n"), 0,
            {{0, 0x55}, {1, 0x66}}, {}},
    HexCase{"LowerCaseDigits", Lower(Rec(0, 0xABC, {0xDE, 0xAD}) + kEof), 0, {{0xABC, 0xDE}, {0xABD, 0xAD}}, {}},
    HexCase{"LaterRecordWinsAnyOrder", Rec(0, 0x20, {1, 2}) + Rec(0, 0x10, {3}) + Rec(0, 0x20, {9}) + kEof, 0,
            {{0x20, 9}, {0x21, 2}, {0x10, 3}}, {}},
    // Count 05h but two data bytes: 05 + AB + CD = 17Dh, checksum 83h. Data go by length.
    HexCase{"DataTakenByLengthCountOnlyInSum", ":05000000ABCD83\n" + kEof, 0, {{0, 0xAB}, {1, 0xCD}, {2, 0xFF}}, {}},
    // Odd digit: "ABC" stores ABh, then C0h at the next address outside the sum (01 + AB = ACh, 54h).
    HexCase{"OddDigitLeavesHighNibble", ":01000000ABC54\n" + kEof, 0, {{0, 0xAB}, {1, 0xC0}, {2, 0xFF}}, {}},
    HexCase{"BadChecksumStopsKeepsBadRecordBytes",
            Rec(0, 0, {0x11}) + ":0100100022CC\n" + Rec(0, 0x20, {0x33}), -1, {{0, 0x11}, {0x10, 0x22}, {0x20, 0xFF}}, {}},
    HexCase{"MissingColonRejected", Rec(0, 0, {1}).substr(1), -1, {}, {}},
    // Right checksum, wrong start character: refused, its byte already stored.
    HexCase{"OtherStartCharacterRejected", ";" + Rec(0, 0, {0x55}).substr(1), -1, {{0, 0x55}}, {}},
    HexCase{"StartCharacterOfSegmentAndConfigRecordsNotTested",
            ";" + kConfigSegment.substr(1) + ";" + Rec(0, 1, {0x22}).substr(1) + kEof, 0,
            {}, {{1, 0x22}}},
    HexCase{"ShortLineRejected", Rec(0, 0, {1}) + ":00000001F\n" + Rec(0, 2, {2}), -1, {{0, 1}, {2, 0xFF}}, {}},
    HexCase{"EmptyLineRejected", Rec(0, 0, {1}) + "\n" + kEof, -1, {{0, 1}}, {}},
    HexCase{"ConfigSegmentGoesToConfigWriteMasked", kConfigSegment + Rec(0, 1, {0xFF, 0x0A}) + kEof, 0,
            {}, {{1, 0x27}, {2, 0x0A}, {5, 0x01}}}, // byte 5 not addressed: kept (FFh), masked
    HexCase{"ConfigSegmentNeverSwitchedBack", kConfigSegment + kProgramSegment + Rec(0, 3, {0x0F}) + kEof, 0,
            {{3, 0xFF}}, {{3, 0x0F}}},
    HexCase{"ConfigRecordChecksumNotTested", kConfigSegment + ":0100050001FF\n" + kEof, 0, {}, {{5, 0x01}}},
    HexCase{"SegmentRecordChecksumNotTested", ":020000040030FF\n" + Rec(0, 5, {0x01}) + kEof, 0, {}, {{5, 0x01}}},
    HexCase{"EveryConfigByteMaskedAfterLoad", kConfigSegment + Rec(0, 0, std::vector<int>(14, 0xFF)) + kEof, 0, {},
            {{0, 0x00}, {1, 0x27}, {4, 0x00}, {6, 0x85}, {7, 0x00}, {9, 0xC0}, {11, 0xE0}, {13, 0x40}}},
    HexCase{"ConfigBeyondFourteenDropped", kConfigSegment + Rec(0, 13, {0x40, 0x77, 0x77}) + kEof, 0, {}, {{13, 0x40}}},
    HexCase{"ProgramDataFrom8000hDropped", Rec(0, 0x7FFF, {0x01, 0x02, 0x03}) + kEof, 0,
            {{0x7FFF, 0x01}, {0x8000, 0xFF}}, {}},
    HexCase{"IdLocationDataStoredNowhereThenBackToProgram",
            ":020000040020DA\n" + Rec(0, 0, {0x11, 0x22}) + kProgramSegment + Rec(0, 2, {0x33}) + kEof, 0,
            {{0, 0xFF}, {1, 0xFF}, {2, 0x33}}, {}},
    // Only the whole upper address 0030h opens the configuration segment, not its low byte alone.
    HexCase{"UpperAddress0130hIsNotTheConfigSegment",
            ":020000040130C9\n" + Rec(0, 1, {0x22}) + kProgramSegment + Rec(0, 2, {0x33}) + kEof, 0,
            {{1, 0xFF}, {2, 0x33}}, {{1, 0x27}}},
    HexCase{"EepromDataStillChecked", ":0200000400F00A\n" + Rec(0, 0, {0x11}).replace(11, 2, "00"), -1, {{0, 0xFF}}, {}},
    HexCase{"StartAddressRecordNotStored", Rec(5, 0, {0x00, 0x00, 0x00, 0x40}) + Rec(3, 0, {0x12, 0x34}) + kEof, 0,
            {{0, 0xFF}, {1, 0xFF}, {3, 0xFF}}, {}},
    HexCase{"LongRecordReadWhole", Rec(0, 0x100, Bytes(200)) + kEof, 0, {{0x100, 3}, {0x100 + 199, (199 * 7 + 3) & 0xFF}}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Masking happens only after a successful load: the failed read leaves ConfigWrite[0] at FFh, and
// the accepted one turns it into 00h.
TEST(HexReader, FailedLoadLeavesConfigUnmasked) {
    MemoryImage image;
    RecordingView ui;
    image.ConfigWrite.fill(0xFF);
    EXPECT_EQ(ReadHexText(Rec(0, 0, {1}) + ":0100100022CC\n", image, ui), -1);
    EXPECT_EQ(image.ConfigWrite[0], 0xFF);
    EXPECT_EQ(ReadHexText(Rec(0, 0, {1}) + kEof, image, ui), 0);
    EXPECT_EQ(image.ConfigWrite[0], 0x00);
}

// With ConfigRecords::Skip, configuration records are still read past but stored nowhere, and the
// program record before them is kept.
TEST(HexReader, SkipVariantConsumesConfigWithoutStoring) {
    MemoryImage image;
    image.ConfigWrite.fill(0x01);
    RecordingView ui;
    EXPECT_EQ(ReadHexText(Rec(0, 0, {0x12}) + kConfigSegment + Rec(0, 1, {0x20}) + kEof, image, ui, ConfigRecords::Skip), 0);
    EXPECT_EQ(image.ProgBuf[0], 0x12);
    EXPECT_EQ(image.ConfigWrite[1], 0x01); // untouched, then masked: 01h & 27h
    EXPECT_EQ(image.ConfigWrite[0], 0x00); // masked
}

// The line the read stopped at and why: the end record, the refused record, one past the last
// line of a text cut short, or the first record after the end record.
TEST(HexReader, ReportsWhereAndWhyItStopped) {
    using R = HexStop::Reason;
    const std::tuple<std::string, std::size_t, R> cases[] = {
        {Rec(0, 0, {1}) + Rec(0, 1, {2}) + kEof + "; comment\n", 3, R::End},
        {Rec(0, 0, {1}) + ":0100100022CC\n" + Rec(0, 2, {3}) + kEof, 2, R::BadRecord},
        {Rec(0, 0, {1}) + Rec(0, 1, {2}), 3, R::NoEnd},
        {Rec(0, 0, {1}) + "\n" + kEof, 2, R::BadRecord},
        {":040000001122334452\n:00000001FF\n:040100005566778841\n:00000001FF\n", 3, R::RecordAfterEnd},
        {Rec(0, 0, {1}) + kEof + "\n; next file\n\n" + Rec(0, 1, {2}), 6, R::RecordAfterEnd},
    };
    for (const auto& [text, line, reason] : cases) {
        MemoryImage image;
        RecordingView ui;
        HexStop stop;
        // The optional HexStop pointer receives the stop line and reason, whatever the return
        // value.
        ReadHexText(text, image, ui, ConfigRecords::Store, &stop);
        EXPECT_EQ(stop.line, line) << text;
        EXPECT_EQ(stop.reason, reason) << text;
        if (reason == R::RecordAfterEnd) {
            // A record after the end adds a second logged line that names where it was found.
            EXPECT_EQ(ui.lines, (std::vector<std::string>{kHexFormatError, RecordAfterEndLogLine(line)}));
        }
    }
}

TEST(HexDigitValue, DigitsAndOtherCharacters) {
    // Only 0-9 and A-F map to digit values. Any other character, lower-case 'a' included, comes
    // back as its own code, and '\xFF' as 0xFF rather than a negative value.
    const std::pair<char, int> cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'G', 'G'},
                                          {'a', 'a'}, {' ', ' '}, {'\xFF', 0xFF}};
    for (auto [c, v] : cases) EXPECT_EQ(HexDigitValue(c), v) << c;
}

class ExecuteHexFile : public test::InTempDir {};

// A readable file loads and returns 0. A missing path or a directory throws IoError.
TEST_F(ExecuteHexFile, ReadsFileAndThrowsForMissingOrDirectory) {
    WriteFile("a.hex", Rec(0, 2, {0x5A}) + kEof);
    MemoryImage image;
    image.EraseFill();
    RecordingView ui;
    EXPECT_EQ(ExecuteHex("a.hex", image, ui), 0);
    EXPECT_EQ(image.ProgBuf[2], 0x5A);
    EXPECT_THROW(ExecuteHex("missing.hex", image, ui), IoError);
    std::filesystem::create_directory("d.hex");
    EXPECT_THROW(ExecuteHex("d.hex", image, ui), IoError);
    // The missing file is read again so the exception's message can be checked for the path.
    try {
        ExecuteHex("missing.hex", image, ui);
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("missing.hex"), std::string::npos);
    }
}

} // namespace
} // namespace telvir
