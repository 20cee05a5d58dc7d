// telvir-prog against inputs that must be refused, or reported and replaced visibly: joined and
// overlapping HEX files, outputs that name an input or each other, empty and non-finite option
// values, settings values that cannot be used as they stand. Each case checks the exit code, the
// message, and that no file in the working folder changed (none created, none replaced).
#include "common/file_io.h"
#include "sim/sim_module.h"
#include "tests/support/scratch_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace telvir {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& file) { return ReadWholeFile(file, std::numeric_limits<std::uintmax_t>::max()); }

void Write(const fs::path& file, const std::string& bytes) {
    WriteWholeFile(file, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string Utf16LeWithoutMark(const std::string& ascii) {
    std::string out;
    for (char c : ascii) out += std::string{c, '\0'};
    return out;
}

// telvir-prog works in work_, a folder of the test's own; what it prints goes beside it.
class BadInputs : public test::ScratchFolderTest {
protected:
    BadInputs() : ScratchFolderTest("telvir-bad") {}
    void SetUp() override {
        ScratchFolderTest::SetUp();
        work_ = dir_ / "work";
        fs::create_directories(work_);
    }

    struct Ended {
        int code = -1;
        std::string out, err;
    };
    // telvir-prog in the working folder; its stdout and stderr go outside it.
    Ended run(const std::vector<std::string>& args) {
        std::vector<std::string> all = {TELVIR_PROG};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out = (dir_ / "run.out").string(), err = (dir_ / "run.err").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, work_.c_str());
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ::waitpid(pid, &status, 0);
        Ended e;
        e.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        e.out = ReadAll(out);
        e.err = ReadAll(err);
        return e;
    }

    // Every file of the working folder and its bytes.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(work_)) files[entry.path().filename().string()] = ReadAll(entry.path());
        return files;
    }

    fs::path work_;
};

TEST_F(BadInputs, RefusedOrReportedAndNoFileChanged) {
    Write(work_ / "joined.hex", ":040000001122334452\n:00000001FF\n:040100005566778841\n:00000001FF\n");
    Write(work_ / "overlap.hex", ":02000000556643\n:010001007787\n:00000001FF\n");
    Write(work_ / "bad.hex", ":0100000055AA\n:0100100022CC\n:00000001FF\n");
    Write(work_ / "good.hex", ":0100000055AA\n:00000001FF\n");
    Write(work_ / "prev.bin", "the user's earlier program memory");
    Write(work_ / "prev.cfg", "the user's earlier configuration");
    Write(work_ / "empty.crp", "");
    fs::copy_file(TELVIR_FIRMWARE_CRP, work_ / "good.crp");
    Write(work_ / "zzz.ini", "[Form_Param]\nAdrLpt=zzz\n");
    Write(work_ / "big.ini", "[Form_Param]\nAdrLpt=$10378\n");
    Write(work_ / "utf16.ini", Utf16LeWithoutMark("; saved by Notepad\r\n[Form_Param]\r\nAdrLpt=zzz\r\n"));
    Write(work_ / "turbo.ini", "[Timing]\nProfile=turbo\n");
    Write(work_ / "serial.ini", "[Form_Param]\nByteZavN1=300\n");
    {
        SimModule chip;
        std::string error;
        ASSERT_TRUE(chip.saveState((work_ / "chip.txt").string(), error)) << error;
    }
    fs::create_hard_link(work_ / "chip.txt", work_ / "link.hex");
    ASSERT_EQ(run({"--simulate", "--journal", "j.sqlite", "-q", "id", "read"}).code, 0);

    const std::string joined = "records after the end record at line 3 (two files joined?)";
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* says;  // on stderr
    };
    const Case cases[] = {
        // Two files joined: only the first would be written, and reported OK.
        {{"--simulate", "program", "--image", "joined.hex"}, 4, joined.c_str()},
        {{"--simulate", "write", "--image", "joined.hex"}, 4, joined.c_str()},
        {{"--simulate", "verify", "--image", "joined.hex"}, 4, joined.c_str()},
        {{"image", "--hex", "joined.hex", "--out-bin", "prev.bin", "--out-config", "prev.cfg"}, 4, joined.c_str()},
        {{"--simulate", "program", "--image", "overlap.hex"}, 4, "line 1 and line 2 give different data for address 000001h"},
        // A failed load replaces none of the earlier outputs.
        {{"image", "--hex", "bad.hex", "--out-bin", "prev.bin", "--out-config", "prev.cfg"}, 4, "line 2 is not a valid record"},
        {{"image", "--raw-crp", "empty.crp", "--out-bin", "prev.bin", "--out-config", "prev.cfg"}, 4, "is empty"},
        {{"image", "--out-bin", "same.bin", "--out-config", "./same.bin"}, 4, "name the same file"},
        // Outputs over inputs, by device and inode.
        {{"--journal", "j.sqlite", "journal", "export", "--csv", "--out", "j.sqlite"}, 4,
         "--out j.sqlite is the same file as --journal j.sqlite"},
        {{"--journal", "j.sqlite", "journal", "report", "--html", "./j.sqlite"}, 4, "is the same file as --journal"},
        {{"--simulate", "--journal", "j.sqlite", "--trace", "j.sqlite", "id", "read"}, 4, "is the same file as --journal"},
        {{"--simulate", "--trace", "good.hex", "program", "--image", "good.hex"}, 4,
         "--trace good.hex is the same file as --image good.hex"},
        {{"image", "--crp", "good.crp", "--out-bin", "good.crp", "--out-config", "prev.cfg"}, 4,
         "--out-bin good.crp is the same file as --crp good.crp"},
        {{"--simulate", "--sim-state", "chip.txt", "read", "--out", "link.hex"}, 4, "is the same file as --sim-state chip.txt"},
        {{"--simulate", "--ini", "serial.ini", "read", "--out", "serial.ini"}, 4, "is the same file as the settings file"},
        // Empty and non-finite values.
        {{"--simulate", "read", "--out", "r.hex", "--regions", ""}, 4, "--regions"},
        {{"--simulate", "--ini", "", "id", "read"}, 4, "--ini"},
        {{"--simulate", "--lpt", "", "id", "read"}, 4, "--lpt"},
        {{"--simulate", "--sim-echo-us", "nan", "id", "read"}, 4, "not a finite number: nan"},
        {{"--simulate", "--sim-port-us", "inf", "id", "read"}, 4, "not a finite number: inf"},
        // Settings values: reported with file, line, key, value read and value used; a port
        // address that cannot be read drives no port unless --lpt names one.
        {{"--simulate", "--ini", "zzz.ini", "id", "read"}, 3,
         "settings file zzz.ini, line 2: [Form_Param] AdrLpt=zzz is not a number"},
        {{"--simulate", "--ini", "big.ini", "id", "read"}, 3, "[Form_Param] AdrLpt=$10378 is outside 0..65535"},
        {{"--simulate", "--ini", "utf16.ini", "id", "read"}, 3, "line 3: [Form_Param] AdrLpt=zzz is not a number"},
        {{"--simulate", "--ini", "zzz.ini", "--lpt", "378", "id", "read"}, 0, "AdrLpt=zzz is not a number"},
        {{"--simulate", "--ini", "turbo.ini", "id", "read"}, 0,
         "line 2: [Timing] Profile=turbo is none of station, fast; using station"},
        {{"--simulate", "--ini", "serial.ini", "id", "read"}, 0, "[Form_Param] ByteZavN1=300 is outside 0..255; using 44"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += " '" + a + "'";
        SCOPED_TRACE(line);
        const auto before = snapshot();
        const Ended e = run(c.args);
        EXPECT_EQ(e.code, c.code) << e.err;
        EXPECT_NE(e.err.find(c.says), std::string::npos) << e.err;
        EXPECT_EQ(snapshot(), before);
    }
}

// read --out into a place that takes no file: the command ends before the port is touched (no trace
// is opened, no module file saved, no run recorded) with the message the write would give after
// the whole chip was read. Folders are given from outside the working folder, which holds files only.
TEST_F(BadInputs, ReadIntoAPlaceThatTakesNoFileEndsBeforeThePort) {
    Write(work_ / "afile", "a file, not a folder");
    {
        SimModule chip;
        std::string error;
        ASSERT_TRUE(chip.saveState((work_ / "chip.txt").string(), error)) << error;
    }
    ASSERT_EQ(run({"--simulate", "--journal", "j.sqlite", "-q", "id", "read"}).code, 0);
    const std::string folder = (dir_ / "folder").string(), readOnly = (dir_ / "ro").string();
    fs::create_directories(folder);
    fs::create_directories(readOnly);
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::owner_exec);
    struct Case {
        std::string out;
        std::string says;
    };
    std::vector<Case> cases = {
        {"missing/chip.hex", "cannot create 'missing/chip.hex': No such file or directory"},
        {"afile/chip.hex", "cannot create 'afile/chip.hex': Not a directory"},
        {folder, "cannot create '" + folder + "': it is a folder; give a file"},
    };
    // Root writes into any folder: the permission case needs an ordinary user.
    if (::geteuid() != 0) cases.push_back({readOnly + "/chip.hex", "cannot create '" + readOnly + "/chip.hex': Permission denied"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        const auto before = snapshot();
        const Ended e = run({"--simulate", "--sim-state", "chip.txt", "--trace", "t.vcd", "--journal", "j.sqlite", "read",
                             "--out", c.out});
        EXPECT_EQ(e.code, 4) << e.err;
        EXPECT_NE(e.err.find(c.says), std::string::npos) << e.err;
        EXPECT_EQ(snapshot(), before);
    }
    fs::permissions(readOnly, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(folder));

    // A folder that takes the file: the read goes on, and nothing but the file is left there.
    const Ended good = run({"--simulate", "--sim-state", "chip.txt", "-q", "read", "--out", folder + "/chip.hex"});
    EXPECT_EQ(good.code, 0) << good.err;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"chip.hex"});
}

// Profile names are read without regard to case, and an unknown one is named, not run silently.
TEST_F(BadInputs, ProfileNamesIgnoreCase) {
    Write(work_ / "fast.ini", "[Timing]\nProfile=Fast\n");
    const Ended e = run({"--simulate", "--ini", "fast.ini", "--json", "id", "read"});
    EXPECT_EQ(e.code, 0) << e.err;
    EXPECT_NE(e.out.find("\"profile\":\"fast\""), std::string::npos) << e.out;
    EXPECT_EQ(e.err, "");
}

// An output replaced only on success: the earlier file keeps its bytes and its mode until the new
// one is complete, and a link to it stays a link.
TEST_F(BadInputs, OutputsReplaceEarlierFilesWholeAndKeepLinks) {
    Write(work_ / "prev.bin", "earlier");
    fs::permissions(work_ / "prev.bin", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("prev.bin", work_ / "link.bin");
    const Ended e = run({"image", "--out-bin", "link.bin", "--out-config", "c.bin"});
    ASSERT_EQ(e.code, 0) << e.err;
    EXPECT_TRUE(fs::is_symlink(work_ / "link.bin"));
    EXPECT_EQ(fs::file_size(work_ / "prev.bin"), 32769u);
    EXPECT_EQ(fs::status(work_ / "prev.bin").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Nothing but the outputs is left in the folder (no temporary file).
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"c.bin", "link.bin", "prev.bin"}));
}

} // namespace
} // namespace telvir
