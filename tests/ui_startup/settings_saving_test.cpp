// The parameters window's changes saved into the settings file read, or into the user's own
// file when that one cannot be written, and read back from there at the next start.
#include "app/settings_saving.h"
#include "settings/settings_lookup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace telvir::app {
namespace {

namespace fs = std::filesystem;

TEST(ChangedValues, OnlyWhatDiffersFromTheStart) {
    Settings file;
    file.ImagePath = "c:\\";
    file.SerialByte2 = 5;
    const WindowValues atStart = WindowValues::From(file, 0x378);
    EXPECT_TRUE(ChangedValues(atStart, atStart).empty());
    WindowValues now = atStart;
    now.serial[1] = 6;
    now.portBase = 0x3BC;
    const auto changes = ChangedValues(atStart, now);
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].key, "ByteZavN2");
    EXPECT_EQ(changes[0].value, "6");
    EXPECT_EQ(changes[1].key, "AdrLpt");
    EXPECT_EQ(changes[1].value, "0x3BC");
}

class SavingPlaces : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/telvir-settings-saving-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        user_ = root_ / "config/telvir/telvir-update.ini";
        system_ = root_ / "etc/telvir-update.ini";
        fs::create_directories(system_.parent_path());
        std::ofstream(system_) << "[Port]\r\nBackend=auto\r\n[Form_Param]\r\n; AdrLpt=0x378\r\n";
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_, user_, system_;
    const std::vector<SettingsChange> newPort{{"Form_Param", "AdrLpt", "0x278"}};
};

TEST_F(SavingPlaces, IntoTheFileReadWhenItCanBeWritten) {
    const SavedSettings saved = SaveChangedValues(system_, user_, newPort);
    EXPECT_EQ(saved.error, "");
    EXPECT_EQ(saved.path, system_);
    EXPECT_EQ(ReadSettingsFile(system_).PortBase, 0x278);
    EXPECT_FALSE(fs::exists(user_));
}

TEST_F(SavingPlaces, IntoACopyInTheUsersFolderWhenTheFileReadCannotBeWritten) {
    fs::create_directories(system_.string() + ".new");  // blocks the write (even for root)
    const SavedSettings saved = SaveChangedValues(system_, user_, newPort);
    EXPECT_EQ(saved.error, "");
    EXPECT_EQ(saved.path, user_);
    // The user's file wins from now on, and keeps what the file read said besides the change.
    const Settings s = ReadSettingsFile(user_);
    EXPECT_EQ(s.PortBase, 0x278);
    EXPECT_EQ(s.PortBackend, "auto");
    EXPECT_EQ(ReadSettingsFile(system_).PortBase, 0x378);
    const SettingsLocation found =
        FindSettingsFile(SettingsSearchPath("telvir-update.ini", root_ / "work", user_.parent_path(), system_.parent_path()));
    EXPECT_EQ(found.path, user_);
}

TEST_F(SavingPlaces, IntoTheUsersFolderWhenNoFileWasRead) {
    const SavedSettings saved = SaveChangedValues({}, user_, newPort);
    EXPECT_EQ(saved.path, user_);
    EXPECT_EQ(ReadSettingsFile(user_).PortBase, 0x278);
}

TEST_F(SavingPlaces, NowhereToSaveIsAnErrorNotASuccess) {
    fs::create_directories(system_.string() + ".new");
    const SavedSettings saved = SaveChangedValues(system_, {}, newPort);
    EXPECT_TRUE(saved.path.empty());
    EXPECT_NE(saved.error, "");
    EXPECT_EQ(SaveChangedValues(system_, user_, {}).path, fs::path());  // nothing changed: nothing written
}

} // namespace
} // namespace telvir::app
