// Values saved into a settings file as a person would edit it, and read back by the reader.
#include "settings/settings.h"
#include "settings/settings_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace telvir {
namespace {

namespace fs = std::filesystem;

// UpdateSettingsText rewrites only the named keys: comments, other keys and the file's line ends
// stay, and the reader's rules decide the target, so only the first section of a name and its
// first matching key are edited.
TEST(UpdateSettingsText, EditsOnlyTheKeysGiven) {
    // One change, reused by every case, setting the port address to 0x278.
    const std::vector<SettingsChange> port{{"Form_Param", "AdrLpt", "0x278"}};
    struct Case {
        const char* name;
        std::string before;
        std::vector<SettingsChange> changes;
        std::string after;
    } cases[] = {
        {"replaced where it stands, comments and CRLF kept",
         "; station 4\r\n[Form_Param]\r\nEdit1=c:\\fw.hex\r\nAdrLpt=888\r\nByteZavN1=1\r\n", port,
         "; station 4\r\n[Form_Param]\r\nEdit1=c:\\fw.hex\r\nAdrLpt=0x278\r\nByteZavN1=1\r\n"},
        {"names compared without case, blanks round them", "[form_param]\nadrlpt = 888\n", port,
         "[form_param]\nAdrLpt=0x278\n"},
        {"only the first of two equal keys, which the reader uses", "[Form_Param]\nAdrLpt=888\nAdrLpt=956\n", port,
         "[Form_Param]\nAdrLpt=0x278\nAdrLpt=956\n"},
        {"a missing key after the section's last key", "[Form_Param]\nEdit1=x\n; note\n\n[Port]\nBackend=auto\n", port,
         "[Form_Param]\nEdit1=x\nAdrLpt=0x278\n; note\n\n[Port]\nBackend=auto\n"},
        {"a missing section at the end", "[Port]\nBackend=auto", port, "[Port]\nBackend=auto\n\n[Form_Param]\nAdrLpt=0x278\n"},
        {"a commented-out key is not the key", "[Form_Param]\n; AdrLpt=0x378\n", port,
         "[Form_Param]\nAdrLpt=0x278\n; AdrLpt=0x378\n"},
        {"a second section of the name is never read, so never written",
         "[Form_Param]\nEdit1=x\n[Form_Param]\nAdrLpt=888\n", port, "[Form_Param]\nEdit1=x\nAdrLpt=0x278\n[Form_Param]\nAdrLpt=888\n"},
        {"a new file", "", port, "[Form_Param]\r\nAdrLpt=0x278\r\n"},
        {"a Windows-1251 comment becomes UTF-8", "; \xF1\xF2\xE0\xED\xF6\xE8\xFF\r\n[Form_Param]\r\nAdrLpt=888\r\n", port,
         "; станция\r\n[Form_Param]\r\nAdrLpt=0x278\r\n"},
        {"a UTF-16 file becomes UTF-8 with its mark",
         std::string("\xFF\xFE[\0P\0o\0r\0t\0]\0\r\0\n\0", 18), port, "\xEF\xBB\xBF[Port]\r\n\r\n[Form_Param]\r\nAdrLpt=0x278\r\n"},
    };
    // The whole text is compared, so any stray blank, reordered line or changed line end fails the
    // case.
    for (const Case& c : cases) EXPECT_EQ(UpdateSettingsText(c.before, c.changes), c.after) << c.name;
}

// SaveSettingsChanges returns an empty string on success and a message otherwise; each save is
// checked by reading the file back with ReadSettingsFile.
TEST(SaveSettingsChanges, WhatIsSavedIsWhatTheReaderReads) {
    char tmpl[] = "/tmp/telvir-settings-writer-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const fs::path file = dir / "sub/telvir-update.ini";  // the folder is made too
    // The Cyrillic path checks that the saved text round-trips through the reader unchanged.
    ASSERT_EQ(SaveSettingsChanges(file, {{"Form_Param", "Edit1", "/home/op/прошивка.hex"},
                                         {"Form_Param", "ByteZavN3", "7"},
                                         {"Form_Param", "AdrLpt", "0x3BC"}}),
              "");
    Settings s = ReadSettingsFile(file);
    EXPECT_EQ(s.ImagePath, "/home/op/прошивка.hex");
    EXPECT_EQ(s.SerialByte3, 7);
    EXPECT_EQ(s.PortBase, 0x3BC);
    // Saved again: the key changes, nothing else, and no temporary file stays behind.
    ASSERT_EQ(SaveSettingsChanges(file, {{"Form_Param", "AdrLpt", "0x278"}}), "");
    s = ReadSettingsFile(file);
    EXPECT_EQ(s.PortBase, 0x278);
    EXPECT_EQ(s.ImagePath, "/home/op/прошивка.hex");
    // Exactly one entry in the folder, the settings file itself, so no temporary file was left
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
    // A place that cannot be written says so instead of reporting success.
    fs::create_directories(dir / "blocked.ini.new");  // the temporary file's name is taken by a folder
    std::ofstream(dir / "blocked.ini") << "[Form_Param]\n";
    EXPECT_NE(SaveSettingsChanges(dir / "blocked.ini", {{"Form_Param", "AdrLpt", "0x278"}}), "");
    // After the failed save the file still holds only its section header, so the port reads as the
    // default 0x378, not 0x278.
    EXPECT_EQ(ReadSettingsFile(dir / "blocked.ini").PortBase, 0x378);
    fs::remove_all(dir);
}

} // namespace
} // namespace telvir
