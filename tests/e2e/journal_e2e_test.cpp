// telvir-prog with a production journal, against the simulated module: three runs exported, a
// run killed in the middle, the report, import, and a journal that cannot be written.
#include "image/builtin_image.h"
#include "common/file_io.h"
#include "journal/journal.h"
#include "journal/sha256.h"
#include "tests/support/journal_samples.h"
#include "tests/support/prog_run.h"

#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace telvir {
namespace {

namespace fs = std::filesystem;
using journal::Journal;
using test::ProgRun;

class JournalE2e : public test::ProgFolderTest {
protected:
    JournalE2e() : ProgFolderTest("telvir-journal-e2e") {}
};

// Hex SHA-256 of the built-in block; each auto run without --image is expected to export exactly
// this value as image_sha256, and the 64-character length check confirms the hex form.
std::string builtInHash() { return journal::Sha256Hex(FindBuiltInBlock(kBuiltInBlockName)); }

// Each module gets serial 1000+i first, with no journal, so the three later auto runs can be told
// apart by serial in the export.
TEST_F(JournalE2e, ThreeRunsExportAsOkOkXWithTheirSerialsAndImageHash) {
    for (int m = 1; m <= 3; ++m)
        ASSERT_EQ(run("--simulate --sim-state m" + std::to_string(m) + ".txt -q serial set " + std::to_string(1000 + m)).code, 0);
    // The serial set runs had no --journal, so no journal file may exist before the first
    // journaled run.
    EXPECT_FALSE(fs::exists(path("j.sqlite")));  // no --journal, nothing written
    EXPECT_EQ(run("--simulate --sim-state m1.txt --journal j.sqlite -q auto").code, 0);
    EXPECT_EQ(run("--simulate --sim-state m2.txt --journal j.sqlite -q auto").code, 0);
    // The injected fault makes the third run fail at verify, giving exit 1, result X and failed
    // step "step 6: verify" below.
    EXPECT_EQ(run("--simulate --sim-state m3.txt --sim-fault leaky-bits=0:01 --journal j.sqlite -q auto").code, 1);

    const ProgRun e = run("--journal j.sqlite journal export --csv");
    ASSERT_EQ(e.code, 0) << e.err;
    // Row 0 is the header; rows 1 to 3 are the three auto runs in the order they ran.
    const auto rows = test::ParseCsv(e.out);
    ASSERT_EQ(rows.size(), 4u) << e.out;
    const auto& h = rows[0];
    // Maps a header name to its column index; a name missing from the header yields h.size().
    auto col = [&](const char* name) { return static_cast<std::size_t>(std::find(h.begin(), h.end(), name) - h.begin()); };
    const std::string hash = builtInHash();
    ASSERT_EQ(hash.size(), 64u);
    const char* expected[] = {"OK", "OK", "X"};
    for (int i = 1; i <= 3; ++i) {
        const auto& r = rows[i];
        // Every data row has the header's width, so the indices from col fit it.
        ASSERT_EQ(r.size(), h.size());
        EXPECT_EQ(r[col("command")], "auto");
        EXPECT_EQ(r[col("result")], expected[i - 1]);
        EXPECT_EQ(r[col("serial")], std::to_string(1000 + i));
        EXPECT_EQ(r[col("image_sha256")], hash);
        EXPECT_EQ(r[col("source")], "cli");
        // A simulated module is named by its state file, as a ppdev port by its node.
        EXPECT_EQ(r[col("port_backend")], "sim:m" + std::to_string(i) + ".txt");
        EXPECT_FALSE(r[col("ended_utc")].empty());
        EXPECT_NE(r[col("ticks")], "");
    }
    // Only the third, failed run names a step; rows[3] is that run.
    EXPECT_EQ(rows[3][col("failed_step")], "step 6: verify");
    // The log column keeps the program's own messages, which for the first run include the Russian
    // success text.
    EXPECT_NE(rows[1][col("log")].find("Прогр. OK"), std::string::npos);

    // Filters and the JSON export agree with the CSV.
    const ProgRun x = run("--journal j.sqlite journal export --json --result X");
    ASSERT_EQ(x.code, 0) << x.err;
    const auto j = nlohmann::json::parse(x.out);
    ASSERT_EQ(j.size(), 1u);
    // The JSON export gives serial as a number, here the third module's 1003, the only run with
    // result X.
    EXPECT_EQ(j[0]["serial"], 1003);
    // The text listing ends with a count of matched runs; only the second module has serial 1002.
    EXPECT_EQ(run("--journal j.sqlite journal list --serial 1002").out.find("1 run\n") != std::string::npos, true);

    // The HTML report is checked for an SVG element and for the failed run's step.
    const ProgRun rep = run("--journal j.sqlite journal report --html report.html");
    ASSERT_EQ(rep.code, 0) << rep.err;
    const std::string page = ReadWholeFile(path("report.html"));
    EXPECT_NE(page.find("<svg"), std::string::npos);
    EXPECT_NE(page.find("step 6: verify"), std::string::npos);

    // Importing into another journal is idempotent.
    EXPECT_EQ(run("--simulate --journal other.sqlite -q id read").code, 0);
    // other.sqlite already holds its own id read row; the first import adds all three rows of
    // j.sqlite, the second finds each present, leaving 1 + 3 = 4 rows.
    EXPECT_NE(run("--journal other.sqlite journal import j.sqlite").out.find("3 runs added, 0 completed, 0 already present"),
              std::string::npos);
    EXPECT_NE(run("--journal other.sqlite journal import j.sqlite").out.find("0 runs added, 0 completed, 3 already present"),
              std::string::npos);
    EXPECT_EQ(Journal::Open(path("other.sqlite"), Journal::Mode::ReadOnly).Runs().size(), 4u);
}

// The child becomes the program in the test folder with stdout discarded; --sim-realtime keeps the
// operation slow enough to catch it in the middle.
TEST_F(JournalE2e, ARunKilledInTheMiddleLeavesAnInterruptedRowInASoundFile) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Exit codes 126 and 127 mark a failed chdir or exec; the poll below then sees no trace
        // and the test fails at ASSERT_TRUE(running).
        if (::chdir(dir_.c_str()) != 0) ::_exit(126);
        std::freopen("/dev/null", "w", stdout);
        ::execl(TELVIR_PROG, TELVIR_PROG, "--simulate", "--sim-realtime", "--trace", "t.vcd", "--journal", "j.sqlite",
                "-q", "auto", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // Killed once its row is written (after the connection check) and the chip has been under
    // way for a while.
    bool running = false;
    // Polls every 5 ms, at most 4000 times (about 20 s), until the trace has 20000 bytes and the
    // journal holds a row.
    for (int i = 0; i < 4000 && !running; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::error_code ec;
        // Before the trace exists, file_size returns its error value, which is not below 20000, so
        // it is ec that makes the loop wait.
        if (fs::file_size(path("t.vcd"), ec) < 20000 || ec || !fs::exists(path("j.sqlite"))) continue;
        try {
            // A JournalError while opening the file the program is writing is swallowed and the
            // poll tried again.
            running = !Journal::Open(path("j.sqlite"), Journal::Mode::ReadOnly).Runs().empty();
        } catch (const journal::JournalError&) {
        }
    }
    ASSERT_TRUE(running);
    const auto during = Journal::Open(path("j.sqlite"), Journal::Mode::ReadOnly).Runs();
    ASSERT_EQ(during.size(), 1u);
    // The row is written before the run ends and shows as running while the program lives.
    EXPECT_EQ(journal::ShownResult(during[0]), "running");
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // SIGKILL cannot be caught, so the program never closes its row; WIFSIGNALED confirms it died
    // by the signal.
    ASSERT_TRUE(WIFSIGNALED(status));

    // The row left as running is listed as interrupted once its program is gone, and the file
    // passes SQLite's integrity check.
    const ProgRun list = run("--journal j.sqlite journal list --result interrupted");
    ASSERT_EQ(list.code, 0) << list.err;
    EXPECT_NE(list.out.find("auto         interrupted"), std::string::npos) << list.out;
    EXPECT_NE(list.out.find("1 run\n"), std::string::npos);
    EXPECT_EQ(Journal::Open(path("j.sqlite"), Journal::Mode::ReadWrite).IntegrityCheck(), "ok");
    // The next run on the same journal is recorded beside it.
    EXPECT_EQ(run("--simulate --journal j.sqlite -q erase").code, 0);
    // Rows come back in run order: the killed auto first, the erase second.
    const auto after = Journal::Open(path("j.sqlite"), Journal::Mode::ReadOnly).Runs();
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(journal::ShownResult(after[0]), "interrupted");
    EXPECT_EQ(after[1].result, "OK");
}

// The journal's folder does not exist. Without --journal-required the run still succeeds; with it
// the exit is 6; with a verify failure as well, the module's exit 1 is reported instead.
TEST_F(JournalE2e, AJournalThatCannotBeWrittenStopsNothingAndCountsOnlyWhenRequired) {
    struct Case {
        std::string args;
        int code;
    } cases[] = {
        {"--simulate --journal missing/j.sqlite -q auto", 0},
        {"--simulate --journal missing/j.sqlite --journal-required -q auto", 6},
        {"--simulate --sim-fault leaky-bits=0:01 --journal missing/j.sqlite --journal-required -q auto", 1},
    };
    for (const Case& c : cases) {
        const ProgRun r = run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
        // Reported once, saying where and what.
        std::size_t n = 0;
        // Counts every mention of the journal path in stderr; the problem must be reported exactly
        // once.
        for (std::size_t at = r.err.find("journal missing/j.sqlite"); at != std::string::npos;
             at = r.err.find("journal missing/j.sqlite", at + 1))
            ++n;
        EXPECT_EQ(n, 1u) << r.err;
        EXPECT_NE(r.err.find("does not exist"), std::string::npos) << r.err;
    }
    // In JSON the module result stays OK and autoStep reaches 12, while exitCode carries the
    // journal failure, 6.
    const ProgRun j = run("--simulate --journal missing/j.sqlite --journal-required --json -q auto");
    const auto reply = nlohmann::json::parse(j.out);
    EXPECT_EQ(reply["exitCode"], 6);
    EXPECT_EQ(reply["result"], "OK");  // the module is fine; the record is what is missing
    EXPECT_TRUE(reply["data"].contains("journalError"));
    EXPECT_EQ(reply["data"]["autoStep"], 12);

    // A port that cannot be opened is recorded as a port error.
    const ProgRun port = run("--port ppdev:/dev/telvir-no-such-port --journal j.sqlite -q blank-check");
    EXPECT_EQ(port.code, 3) << port.err;
    const auto runs = Journal::Open(path("j.sqlite"), Journal::Mode::ReadOnly).Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].result, "port error");
    EXPECT_EQ(runs[0].command, "blank-check");
    EXPECT_NE(runs[0].failedStep, "");

    // Commands that never touch the chip record nothing; bad filters are usage errors.
    EXPECT_EQ(run("--journal j.sqlite image --out-bin p.bin --out-config c.bin").code, 0);
    EXPECT_EQ(Journal::Open(path("j.sqlite"), Journal::Mode::ReadOnly).Runs().size(), 1u);
    // Each is a usage error, exit 4 with a message: an impossible date, an unknown result, a
    // negative serial, importing the journal into itself, and export with no format.
    for (const char* bad : {"journal list --since 2026-02-30", "journal list --result maybe", "journal list --serial -1",
                            "journal import j.sqlite", "journal export"}) {
        const ProgRun r = run(std::string("--journal j.sqlite ") + bad);
        EXPECT_EQ(r.code, 4) << bad;
        EXPECT_NE(r.err, "") << bad;
    }
    // Journal commands need --journal, and listing a journal that does not exist neither succeeds
    // nor creates the file.
    EXPECT_EQ(run("journal list").code, 4);
    EXPECT_EQ(run("--journal absent.sqlite journal list").code, 4);
    EXPECT_FALSE(fs::exists(path("absent.sqlite")));
}

// Every command refused before it reached the chip is one row with its cause: no "running" row
// left behind to be listed as interrupted, no second row.
TEST_F(JournalE2e, ARefusedCommandIsOneRowWithItsCause) {
    struct Case {
        const char* args;
        int code;
        const char* result;
    } cases[] = {
        {"--simulate --sim-fault echo=stuck -q auto", 3, "adapter check"},
        {"--simulate --sim-fault echo=stuck -q erase", 3, "adapter check"},
        {"--simulate --sim-fault no-chip=low -q auto", 2, "no chip"},
        {"--simulate --sim-fault no-chip=high -q read --out x.hex", 2, "no chip"},
        {"--simulate --sim-fault id0=1234 -q auto", 2, "wrong connection"},
        {"--port ppdev:/nonexistent/parport9 -q auto", 3, "port error"},
    };
    for (const Case& c : cases) {
        // Each case starts from no journal, so the single row checked is that case's own.
        fs::remove(path("j.sqlite"));
        const ProgRun r = run(std::string("--journal j.sqlite ") + c.args);
        EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
        const auto rows = Journal::Open(path("j.sqlite"), Journal::Mode::ReadOnly).Runs();
        ASSERT_EQ(rows.size(), 1u) << c.args;
        EXPECT_EQ(rows[0].result, c.result) << c.args;
        EXPECT_FALSE(rows[0].endedUtc.empty()) << c.args;
        // An adapter check failure records the tick measurement it was based on.
        if (std::string(c.result) == "adapter check") {
            EXPECT_TRUE(rows[0].tickMicroseconds.has_value()) << c.args;
        }
    }
}

// A damaged journal is refused and left exactly as it was; a read-only one is listed from a
// read-only folder with nothing left beside it.
TEST_F(JournalE2e, DamagedJournalsAreRefusedAndReadOnlyOnesListed) {
    // Two runs, so the read-only copy must list "2 runs".
    ASSERT_EQ(run("--simulate --journal j.sqlite -q id read").code, 0);
    ASSERT_EQ(run("--simulate --journal j.sqlite -q id read").code, 0);
    fs::create_directories(path("ro"));
    fs::copy_file(path("j.sqlite"), path("ro/j.sqlite"));
    // With the file and its folder read-only, nothing can be created beside the journal; the loop
    // checks that each read command leaves j.sqlite alone in the folder.
    fs::permissions(path("ro/j.sqlite"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(path("ro"), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    for (const char* command : {"journal list", "journal export --json", "journal report --html report.html"}) {
        const ProgRun r = run(std::string("--journal ro/j.sqlite ") + command);
        EXPECT_EQ(r.code, 0) << command << "\n" << r.err;
        std::vector<std::string> beside;
        for (const auto& e : fs::directory_iterator(path("ro"))) beside.push_back(e.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"j.sqlite"}) << command;
    }
    EXPECT_NE(run("--journal ro/j.sqlite journal list").out.find("2 runs"), std::string::npos);
    // Gives the folder back its write permission so the scratch folder can be removed.
    fs::permissions(path("ro"), fs::perms::owner_all);

    // The same journal with a few bytes of its schema page flipped.
    std::string bytes = ReadWholeFile(path("j.sqlite"));
    // The file must be larger than two 4096-byte pages; eight bytes just past the 4096 mark are
    // XORed with 0x5A.
    ASSERT_GT(bytes.size(), 2 * 4096u);
    for (std::size_t i = 4096 + 1; i < 4096 + 9; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    std::ofstream(path("j.sqlite"), std::ios::binary | std::ios::trunc) << bytes;
    // A damaged journal with --journal-required is exit 6 with "is damaged", and the file stays
    // byte for byte as written, with no WAL file made.
    const ProgRun r = run("--simulate --journal j.sqlite --journal-required -q id read");
    EXPECT_EQ(r.code, 6) << r.err;
    EXPECT_NE(r.err.find("is damaged"), std::string::npos) << r.err;
    EXPECT_EQ(ReadWholeFile(path("j.sqlite")), bytes);
    EXPECT_FALSE(fs::exists(path("j.sqlite-wal")));
    // Listing a damaged journal is refused as exit 4.
    EXPECT_EQ(run("--journal j.sqlite journal list").code, 4);
}

} // namespace
} // namespace telvir
