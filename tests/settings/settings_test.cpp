#include "settings/private_profile.h"
#include "settings/settings.h"

#include <gtest/gtest.h>

#include <fstream>

namespace telvir {
namespace {

TEST(SettingsInteger, ConversionRules) {
    struct Case { const char* text; std::optional<std::int32_t> value; };
    const Case cases[] = {
        {"956", 956}, {"$3BC", 0x3BC}, {"0x3BC", 0x3BC}, {"0X3bc", 0x3BC}, {"+5", 5}, {"-1", -1}, {"-$10", -16},
        {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"$FFFFFFFF", -1},
        {"2147483648", std::nullopt}, {"$100000000", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"", std::nullopt}, {"12a", std::nullopt}, {"3BC", std::nullopt}, {"0x", std::nullopt},
        {"$", std::nullopt}, {"-", std::nullopt}, {"0x-5", std::nullopt}, {"1 2", std::nullopt}, {"-0x10", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseSettingsInteger(c.text), c.value) << '"' << c.text << '"';
}

TEST(Settings, MissingEverythingGivesDefaults) {
    for (const char* text : {"", "[Other]\nAdrLpt=1\n", "AdrLpt=1\n"}) {
        const Settings s = ParseSettings(text);
        EXPECT_EQ(s.ConfigWrite, (std::array<std::uint8_t, 14>{}));
        EXPECT_EQ(s.ImagePath, "c:\\");
        EXPECT_EQ(s.SerialByte1 | s.SerialByte2 | s.SerialByte3, 0);
        EXPECT_EQ(s.PortBase, 0x378);
    }
    const Settings fromMissingFile = ReadSettingsFile("/nonexistent/telvir-update.ini");
    EXPECT_EQ(fromMissingFile.PortBase, 0x378);
    EXPECT_EQ(fromMissingFile.ImagePath, "c:\\");
}

TEST(Settings, PortAddressAndSerialBytesCutToWidth) {
    struct Case { const char* portText; std::uint16_t port; const char* serialText; std::uint8_t byte; };
    const Case cases[] = {
        {"0x3BC", 0x3BC, "300", 44}, {"$3BC", 0x3BC, "-1", 255}, {"956", 0x3BC, "0xFF", 255},
        {"70000", 0x1170, "12x", 0}, {"", 0x378, "", 0}, {"3bc", 0x378, "$1234", 0x34},
    };
    for (const Case& c : cases) {
        const Settings s = ParseSettings(std::string("[Form_Param]\nAdrLpt=") + c.portText + "\nByteZavN2=" + c.serialText + "\n");
        EXPECT_EQ(s.PortBase, c.port) << c.portText;
        EXPECT_EQ(s.SerialByte2, c.byte) << c.serialText;
    }
}

TEST(Settings, FullFileWithProfileRules) {
    const std::string text =
        "\xEF\xBB\xBF[formconfig]\r\n"      // a UTF-8 mark must not hide the first section
        "; prepared by the workshop\r\n"
        "  ConfigWrite[0] = 1\r\n"
        "CONFIGWRITE[1]=0x27\r\n"
        "ConfigWrite[1]=5\r\n"              // the first of two equal keys wins
        ";ConfigWrite[2]=9\r\n"
        "ConfigWrite[10]=\"$0F\"\r\n"
        "ConfigWrite[13]=0x140\r\n"
        "[ Form_Param ]\r\n"
        "edit1 = \"/srv/images/fw.hex\"\r\n"
        "ByteZavN1=0x12\r\nByteZavN2=52\r\nByteZavN3=$56\r\n"
        "AdrLpt = 0x278\r\n";
    const Settings s = ParseSettings(text);
    EXPECT_EQ(s.ConfigWrite, (std::array<std::uint8_t, 14>{1, 0x27, 0, 0, 0, 0, 0, 0, 0, 0, 0x0F, 0, 0, 0x40}));
    EXPECT_EQ(s.ImagePath, "/srv/images/fw.hex");
    EXPECT_EQ(s.SerialByte1, 0x12);
    EXPECT_EQ(s.SerialByte2, 0x34);
    EXPECT_EQ(s.SerialByte3, 0x56);
    EXPECT_EQ(s.PortBase, 0x278);

    MemoryImage image;
    ApplySettings(s, image);
    EXPECT_EQ(image.ConfigWrite, s.ConfigWrite);
}

TEST(Settings, SectionHeaders) {
    struct Case { const char* text; std::uint16_t port; std::uint8_t serial1; };
    const Case cases[] = {
        // Only the first section of a name is read, like the platform's profile reader.
        {"[Form_Param]\nAdrLpt=1\n[form_param]\nAdrLpt=2\nByteZavN1=5\n", 1, 0},
        // Without its closing bracket a line opens no section.
        {"[Other]\n[Form_Param\nAdrLpt=3\n", 0x378, 0},
        {"[Form_Param] ; port\nAdrLpt=4\nByteZavN1=6\n", 4, 6},
    };
    for (const Case& c : cases) {
        const Settings s = ParseSettings(c.text);
        EXPECT_EQ(s.PortBase, c.port) << c.text;
        EXPECT_EQ(s.SerialByte1, c.serial1) << c.text;
    }
}

TEST(Settings, Utf16FileWithByteOrderMark) {
    const std::u16string text = u"[Form_Param]\r\nEdit1=D:\\Прошивки\\fw𝄞.hex\r\nAdrLpt=0x3BC\r\nByteZavN3=7\r\n";
    for (const bool bigEndian : {false, true}) {
        std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (const char16_t u : text) {
            const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
            bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
        }
        const Settings s = ParseSettings(bytes);
        EXPECT_EQ(s.ImagePath, "D:\\Прошивки\\fw𝄞.hex") << bigEndian;
        EXPECT_EQ(s.PortBase, 0x3BC) << bigEndian;
        EXPECT_EQ(s.SerialByte3, 7) << bigEndian;
    }
    // A lone surrogate reads as U+FFFD; an odd last byte is dropped.
    using namespace std::string_literals;
    const PrivateProfile broken("\xFF\xFE"s + "[\0A\0]\0\n\0"s + "x\0=\0"s + "\x00\xD8"s + "\n\0"s + "\x41"s);
    EXPECT_EQ(broken.Get("A", "x"), "\xEF\xBF\xBD");
}

// UTF-8 text (BMP only) as UTF-16 bytes with a byte-order mark, widened by hand so that the
// test does not lean on the converter it checks.
std::string Utf16Bytes(const std::string& utf8, bool bigEndian) {
    std::u16string wide;
    for (std::size_t k = 0; k < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[k]);
        if (b < 0x80) {
            wide += char16_t(b);
            k += 1;
        } else if ((b & 0xE0) == 0xC0) {
            wide += char16_t(((b & 0x1F) << 6) | (utf8[k + 1] & 0x3F));
            k += 2;
        } else {
            wide += char16_t(((b & 0x0F) << 12) | ((utf8[k + 1] & 0x3F) << 6) | (utf8[k + 2] & 0x3F));
            k += 3;
        }
    }
    std::string bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t u : wide) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return bytes;
}

// One settings file as different editors save it: every encoding with every kind of line end
// must give the same values, Cyrillic included, and no line may be lost or run into the next.
TEST(Settings, EncodingsAndLineEndsTable) {
    struct Encoding {
        const char* name;
        std::string (*encode)(const std::string& lines);
    };
    // The file's text in UTF-8 and, written out by hand, in Windows-1251.
    static const std::string utf8Path = "D:\\Прошивки\\модуль №2.hex";
    static const std::string cp1251Path = "D:\\\xCF\xF0\xEE\xF8\xE8\xE2\xEA\xE8\\\xEC\xEE\xE4\xF3\xEB\xFC \xB9" "2.hex";
    const Encoding encodings[] = {
        {"UTF-8", [](const std::string& t) { return t; }},
        {"UTF-8 with BOM", [](const std::string& t) { return "\xEF\xBB\xBF" + t; }},
        {"Windows-1251",
         [](const std::string& t) {
             std::string out = t;
             out.replace(out.find(utf8Path), utf8Path.size(), cp1251Path);
             out.replace(out.find("Тельвир"), std::string("Тельвир").size(), "\xD2\xE5\xEB\xFC\xE2\xE8\xF0");
             return out;
         }},
        {"UTF-16LE", [](const std::string& t) { return Utf16Bytes(t, false); }},
        {"UTF-16BE", [](const std::string& t) { return Utf16Bytes(t, true); }},
        // Some editors save UTF-16 without a mark: its NUL bytes tell it apart.
        {"UTF-16LE without BOM", [](const std::string& t) { return Utf16Bytes(t, false).substr(2); }},
        {"UTF-16BE without BOM", [](const std::string& t) { return Utf16Bytes(t, true).substr(2); }},
    };
    const char* lineEnds[] = {"\r\n", "\n", "\r"};
    for (const Encoding& encoding : encodings) {
        for (const char* eol : lineEnds) {
            const std::string e = eol;
            const std::string text = "; Тельвир" + e + "[FormConfig]" + e + "ConfigWrite[0]=0x27" + e +
                                     "[Form_Param]" + e + "Edit1=" + utf8Path + e + "ByteZavN1=18" + e +
                                     "ByteZavN3=$56" + e + e + "AdrLpt=0x278"; // the last line has no end
            const Settings s = ParseSettings(encoding.encode(text));
            const std::string where = std::string(encoding.name) + " with " +
                                      (e == "\r\n" ? "CRLF" : e == "\n" ? "LF" : "CR");
            EXPECT_EQ(s.ImagePath, utf8Path) << where;
            EXPECT_EQ(s.ConfigWrite[0], 0x27) << where;
            EXPECT_EQ(s.SerialByte1, 18) << where;
            EXPECT_EQ(s.SerialByte3, 0x56) << where;
            EXPECT_EQ(s.PortBase, 0x278) << where;
        }
    }
}

TEST(Settings, UndecodableBytesAndMixedLineEnds) {
    // Byte 98h has no character in Windows-1251; it stands out as U+FFFD, the rest still reads.
    EXPECT_EQ(ParseSettings("[Form_Param]\nEdit1=\xC0\x98\xDF\n").ImagePath, "А\xEF\xBF\xBDЯ");
    // Broken UTF-8 after its mark is not a reason to lose the line.
    EXPECT_EQ(ParseSettings("\xEF\xBB\xBF[Form_Param]\nEdit1=a\xFF" "b\n").ImagePath, "a\xEF\xBF\xBD" "b");
    // A file edited on several systems: each end counts once, "\r\r\n" is an empty line between.
    const Settings s = ParseSettings("[Form_Param]\rEdit1=x\r\r\nByteZavN1=1\n\rByteZavN2=2\r\nAdrLpt=$3BC");
    EXPECT_EQ(s.ImagePath, "x");
    EXPECT_EQ(s.SerialByte1, 1);
    EXPECT_EQ(s.SerialByte2, 2);
    EXPECT_EQ(s.PortBase, 0x3BC);
}

TEST(Settings, ImagePathEmptyVersusAbsentAndLengthCut) {
    EXPECT_EQ(ParseSettings("[Form_Param]\nEdit1=\n").ImagePath, "");
    EXPECT_EQ(ParseSettings("[Form_Param]\nEdit1=''\n").ImagePath, "");
    EXPECT_EQ(ParseSettings("[Form_Param]\nEdit1=\"a'\n").ImagePath, "\"a'"); // quotes must match
    EXPECT_EQ(ParseSettings("[Form_Param]\nEdit1= c:\\x y \n").ImagePath, "c:\\x y");
    EXPECT_EQ(ParseSettings("\t[Form_Param]\t\n\tEdit1\t=\tc:\\x\ty\t\n").ImagePath, "c:\\x\ty"); // tabs trim like blanks
    const std::string longPath(3000, 'p');
    EXPECT_EQ(ParseSettings("[Form_Param]\nEdit1=" + longPath + "\n").ImagePath, longPath.substr(0, 2047));
    // The cut counts characters, so a Cyrillic value is never cut inside a letter.
    std::string cyrillic;
    for (int k = 0; k < 3000; ++k) cyrillic += "ж";
    EXPECT_EQ(ParseSettings("[Form_Param]\nEdit1=" + cyrillic + "\n").ImagePath, cyrillic.substr(0, 2047 * 2));
    // A number is cut the same way before it is converted: 2047 zeros then "12" reads as 0.
    EXPECT_EQ(ParseSettings("[Form_Param]\nAdrLpt=" + std::string(2047, '0') + "12\n").PortBase, 0);
}

TEST(SettingsFile, NamedAfterExecutableInWorkingDirectory) {
    EXPECT_EQ(SettingsFileName("/opt/telvir/bin/telvir-update", "/home/op"), "/home/op/telvir-update.ini");
    EXPECT_EQ(SettingsFileName("Update.exe", "/home/op"), "/home/op/Update.ini");
    EXPECT_EQ(SettingsFileName("/x/a.b.c", "/"), "//a.b.ini");

    // Started from another folder, that folder counts, not the one holding the executable.
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path("/tmp");
    const auto name = SettingsFileName();
    std::filesystem::current_path(old);
    EXPECT_EQ(name, "/tmp/settings_tests.ini");
}

TEST(SettingsFile, ReadsFromDisk) {
    char tmpl[] = "/tmp/telvir-settings-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::filesystem::path file = std::filesystem::path(tmpl) / "t.ini";
    std::ofstream(file) << "[Form_Param]\nAdrLpt=$3BC\n";
    EXPECT_EQ(ReadSettingsFile(file).PortBase, 0x3BC);
    // A folder in the file's place reads as a missing file: defaults, no exception.
    const std::filesystem::path folder = std::filesystem::path(tmpl) / "d.ini";
    std::filesystem::create_directory(folder);
    EXPECT_EQ(ReadSettingsFile(folder).PortBase, 0x378);
    EXPECT_EQ(ReadSettingsFile(folder).ImagePath, "c:\\");
    std::filesystem::remove_all(tmpl);
}

TEST(Settings, JournalPathComesOnlyFromItsOwnSection) {
    EXPECT_EQ(ParseSettings("[Form_Param]\nAdrLpt=278\n").JournalPath, "");
    EXPECT_EQ(ParseSettings("[Journal]\nPath=/var/lib/telvir/line 1.sqlite\n").JournalPath, "/var/lib/telvir/line 1.sqlite");
    EXPECT_EQ(ParseSettings("[Form_Param]\nPath=/tmp/x.sqlite\n").JournalPath, "");
}

TEST(Settings, TimingProfileComesFromItsOwnSectionAndDefaultsToTheStations) {
    EXPECT_EQ(ParseSettings("").Profile, "station");
    EXPECT_EQ(ParseSettings("[Timing]\nProfile=fast\n").Profile, "fast");
    EXPECT_EQ(ParseSettings("[Port]\nProfile=fast\n").Profile, "station");
}


// Every value that cannot be used as it stands is reported with its line, its key, the value read
// and the value used; a port address that cannot be used is refused, not replaced.
TEST(Settings, WarningsNameLineKeyValueReadAndUsed) {
    struct Case {
        const char* text;
        std::size_t line;
        const char* key;
        const char* read;
        const char* used;  // "" for a refused port address
        bool portRefused;
    };
    const Case cases[] = {
        {"[Form_Param]\nAdrLpt=zzz\n", 2, "AdrLpt", "zzz", "", true},
        {"[Form_Param]\nAdrLpt=$10378\n", 2, "AdrLpt", "$10378", "", true},
        {"[Form_Param]\nAdrLpt=-1\n", 2, "AdrLpt", "-1", "", true},
        {"; c\n[FormConfig]\nConfigWrite[3]=0x1FF\n", 3, "ConfigWrite[3]", "0x1FF", "255", false},
        {"[Form_Param]\n\nByteZavN2=12x\n", 3, "ByteZavN2", "12x", "0", false},
        {"[Form_Param]\nByteZavN1=-1\n", 2, "ByteZavN1", "-1", "255", false},
        {"[Port]\nForceLptBase=yes\n", 2, "ForceLptBase", "yes", "0", false},
        {"[Timing]\r\nProfile=turbo\r\n", 2, "Profile", "turbo", "station", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Settings s = ParseSettings(c.text);
        ASSERT_EQ(s.Warnings.size(), 1u);
        const SettingsWarning& w = s.Warnings.front();
        EXPECT_EQ(w.line, c.line);
        EXPECT_EQ(w.key, c.key);
        EXPECT_EQ(w.read, c.read);
        EXPECT_EQ(w.used, c.used);
        EXPECT_EQ(s.PortBaseRefused, c.portRefused);
        const std::string text = DescribeSettingsWarning("s.ini", w);
        EXPECT_NE(text.find("settings file s.ini, line " + std::to_string(c.line) + ": [" + w.section + "] " + c.key + "=" + c.read),
                  std::string::npos) << text;
        EXPECT_NE(DescribeSettingsWarningRu("s.ini", w).find("строка " + std::to_string(c.line)), std::string::npos);
    }
    // Values that are fine give no warning; profile names ignore case.
    const Settings fine = ParseSettings("[Form_Param]\nAdrLpt=0x3BC\nByteZavN1=255\n[Timing]\nProfile=FAST\n[Port]\nForceLptBase=1\n");
    EXPECT_TRUE(fine.Warnings.empty());
    EXPECT_FALSE(fine.PortBaseRefused);
    EXPECT_EQ(fine.Profile, "fast");
}

} // namespace
} // namespace telvir
