// Where the settings file is found: the working folder, the user's XDG folder, /etc/telvir;
// the first one that holds a file wins.
#include "settings/settings.h"
#include "settings/settings_lookup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace telvir {
namespace {

namespace fs = std::filesystem;

TEST(UserSettingsFolder, FollowsTheXdgRules) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* folder;
    } cases[] = {
        {"/home/op/.cfg", "/home/op", "/home/op/.cfg/telvir"},
        {nullptr, "/home/op", "/home/op/.config/telvir"},
        {"", "/home/op", "/home/op/.config/telvir"},
        {"relative/cfg", "/home/op", "/home/op/.config/telvir"},  // a relative XDG_CONFIG_HOME is ignored
        {nullptr, nullptr, ""},
        {nullptr, "relative", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(UserSettingsFolder(c.xdg, c.home), fs::path(c.folder))
            << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");
}

class SettingsLookup : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/telvir-settings-lookup-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        for (const char* d : {"work", "user", "etc"}) fs::create_directories(root_ / d);
    }
    void TearDown() override { fs::remove_all(root_); }
    std::vector<fs::path> searchPath() const {
        return SettingsSearchPath("telvir-prog.ini", root_ / "work", root_ / "user", root_ / "etc");
    }
    fs::path root_;
};

TEST_F(SettingsLookup, FirstPlaceHoldingAFileWins) {
    // Which of work/user/etc hold the file (a folder of that name counts as none), and the winner.
    struct Case {
        bool work, user, etc;
        bool workIsFolder;
        const char* winner;  // "" when none is found
    } cases[] = {
        {true, true, true, false, "work"},  {false, true, true, false, "user"}, {false, false, true, false, "etc"},
        {false, false, false, false, ""},   {false, true, true, true, "user"},  {true, false, true, false, "work"},
    };
    for (const Case& c : cases) {
        for (const char* d : {"work", "user", "etc"}) fs::remove_all(root_ / d / "telvir-prog.ini");
        if (c.work) std::ofstream(root_ / "work/telvir-prog.ini") << "[Port]\nBackend=direct\n";
        if (c.workIsFolder) fs::create_directory(root_ / "work/telvir-prog.ini");
        if (c.user) std::ofstream(root_ / "user/telvir-prog.ini") << "[Port]\nBackend=ppdev\n";
        if (c.etc) std::ofstream(root_ / "etc/telvir-prog.ini") << "[Port]\nBackend=auto\n";
        const SettingsLocation got = FindSettingsFile(searchPath());
        const std::string where = std::string(c.work ? "work " : "") + (c.user ? "user " : "") + (c.etc ? "etc" : "");
        if (*c.winner) {
            EXPECT_TRUE(got.found) << where;
            EXPECT_EQ(got.path, root_ / c.winner / "telvir-prog.ini") << where;
        } else {
            EXPECT_FALSE(got.found) << where;
            // None found: the working folder's name, read as all defaults.
            EXPECT_EQ(got.path, root_ / "work/telvir-prog.ini");
        }
    }
}

TEST_F(SettingsLookup, ThePackagedDefaultsChooseAuto) {
    // The system file shipped in the package: every value commented out but the backend.
    const Settings s = ReadSettingsFile(fs::path(TELVIR_PACKAGING) / "telvir-prog.ini");
    EXPECT_EQ(s.PortBackend, "auto");
    const Settings defaults;
    EXPECT_EQ(s.PortBase, defaults.PortBase);
    EXPECT_EQ(s.ImagePath, defaults.ImagePath);
    EXPECT_EQ(s.Profile, defaults.Profile);
    EXPECT_EQ(s.JournalPath, defaults.JournalPath);
    EXPECT_EQ(s.ConfigWrite, defaults.ConfigWrite);
    EXPECT_EQ(ReadSettingsFile(fs::path(TELVIR_PACKAGING) / "telvir-update.ini").PortBackend, "auto");
}

} // namespace
} // namespace telvir
