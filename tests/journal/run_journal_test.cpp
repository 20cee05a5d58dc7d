// The journal observer around the station's commands on the simulated module: what a row holds
// after a good run, a failed one, a stop, a wrong connection, and when the journal is unusable.
#include "config/config_sequences.h"
#include "core/recording_view.h"
#include "core/run_journal.h"
#include "core/station.h"
#include "icsp/device_ops.h"
#include "icsp/icsp.h"
#include "icsp/id_sequences.h"
#include "icsp/lines.h"
#include "image/image_loading.h"
#include "journal/journal.h"
#include "port/port.h"
#include "sim/sim_module.h"
#include "tests/support/sim_options.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/station_bench.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

namespace telvir {
namespace {

namespace fs = std::filesystem;
namespace results = journal::results;

// taps() hands the journal this bench's image, lines, ICSP layer and station, from which it reads
// its counts and ID words.
struct Bench : test::StationBench {
    using StationBench::StationBench;
    JournalTaps taps() const { return {image.get(), &lines, &icsp, &station}; }
};

using test::WithFault;

// Each test runs inside its own scratch folder, which also holds j.sqlite.
class RunJournalTest : public test::ScratchFolderTest {
protected:
    RunJournalTest() : ScratchFolderTest("telvir-run-journal") {}
    void SetUp() override {
        // The base SetUp runs first so that dir_ exists before it becomes the working folder.
        ScratchFolderTest::SetUp();
        previous_ = fs::current_path();
        fs::current_path(dir_);  // the built-in loader's temporary file goes here
    }
    void TearDown() override {
        // The old working folder is restored before the base TearDown handles the scratch folder.
        fs::current_path(previous_);
        ScratchFolderTest::TearDown();
    }
    // Each call opens the file read-only again, so it sees exactly what RunJournal has committed
    // so far.
    std::vector<journal::RunRecord> rows() {
        return journal::Journal::Open(dir_ / "j.sqlite", journal::Journal::Mode::ReadOnly).Runs();
    }
    // One automatic run on `b` recorded in j.sqlite; the row as written while the run ran.
    journal::RunRecord autoRun(Bench& b, RunJournal& rj) {
        // The row is captured after step 1, while the run is still going.
        journal::RunRecord during;
        b.station.onAutoStepDone = [&](int step) {
            if (step == 1) during = rows().back();
        };
        // As the session wires it: the row is written as running once the run reaches the chip.
        b.station.onChipReached = [&rj] { rj.chipReached(); };
        // The order is begin, then log lines, the run and completeAuto. The three lines are
        // expected joined with "\n" in the row's log.
        rj.begin("auto", b.taps());
        for (int i = 0; i < 3; ++i) rj.logLine("line " + std::to_string(i));
        b.station.autoRun();
        rj.completeAuto();
        return during;
    }

    fs::path previous_;
    std::vector<std::string> reports_;
    // Collects every message RunJournal reports, so a test can count the reports.
    RunJournal::Reporter reporter() {
        return [this](const std::string& m) { reports_.push_back(m); };
    }
};

TEST_F(RunJournalTest, AGoodRunIsRunningWhileItRunsAndOkWithItsSerialAndCountsAfter) {
    Bench b;
    // The module's serial as "Установить" wrote it: 123456h.
    b.sim->setIdWord(1, 0x1234);
    b.sim->setIdWord(2, 0x0056);
    b.sim->setIdWord(3, 0xFFFF);
    RunJournal rj("window", reporter());
    rj.setPath(dir_ / "j.sqlite");
    rj.setPort("sim", 0x378);
    rj.setImage("built-in DATAARRAY", std::string(64, 'c'));
    const journal::RunRecord during = autoRun(b, rj);

    // While running, the stored result is empty and ShownResult derives running from the live
    // writer.
    EXPECT_EQ(during.result, "");
    EXPECT_EQ(journal::ShownResult(during), results::Running);
    EXPECT_EQ(during.endedUtc, "");
    const auto all = rows();
    ASSERT_EQ(all.size(), 1u);
    const auto& r = all[0];
    EXPECT_EQ(r.uuid, during.uuid);
    EXPECT_EQ(r.result, results::Ok);
    EXPECT_EQ(r.source, "window");
    EXPECT_EQ(r.idWords, "FFFF 1234 0056 FFFF");
    EXPECT_EQ(r.serial, 0x123456);
    EXPECT_EQ(r.imageSha256, std::string(64, 'c'));
    EXPECT_EQ(r.portBackend, "sim");
    EXPECT_EQ(r.portBase, 0x378);
    // The bench is new, so the first command's ticks are all the ticks its lines have counted.
    EXPECT_EQ(r.ticks, static_cast<std::int64_t>(b.lines.tickCount()));
    EXPECT_EQ(r.erases, static_cast<std::int64_t>(b.sim->counters().codeErases));
    EXPECT_GT(*r.rowsWritten, 0);
    EXPECT_EQ(r.log, "line 0\nline 1\nline 2");
    EXPECT_FALSE(r.endedUtc.empty());
    EXPECT_GE(r.endedUtc, r.startedUtc);
    EXPECT_TRUE(reports_.empty());

    // A second command on the same station counts only its own ticks and writes.
    const std::uint64_t before = b.lines.tickCount();
    // A second command on the same bench must count only its own work.
    rj.begin("verify", b.taps());
    b.station.verify();
    rj.complete(CommandResult::Ok);
    const auto second = rows().back();
    EXPECT_EQ(second.command, "verify");
    // The row's ticks are the difference from before this command began.
    EXPECT_EQ(second.ticks, static_cast<std::int64_t>(b.lines.tickCount() - before));
    // verify writes no rows, so the count is 0 here, not left empty.
    EXPECT_EQ(second.rowsWritten, 0);
    EXPECT_EQ(second.idWords, "");  // verify reads no ID words
}

TEST_F(RunJournalTest, FailuresStopsAndWrongConnectionsNameWhatEndedTheRun) {
    struct Case {
        const char* fault;
        int stopAfter;
        const char* result;
        const char* step;
    } cases[] = {
        {"leaky-bits=0:01", 0, results::Failed, "step 6: verify"},
        {"stuck-bits=0:01", 0, results::Failed, "step 4: programming"},
        {"config-stuck=1", 0, results::Failed, "step 2: configuration write (unprotected)"},
        {"id0=1234", 0, results::WrongConnection, "connection check: ID word 0 is not FFFF"},
        {"revision=4", 4, results::Stopped, "stopped after step 4"},
    };
    // One RunJournal records all five cases in turn; each case's row is read back as the last row.
    RunJournal rj("cli", reporter());
    rj.setPath(dir_ / "j.sqlite");
    for (const Case& c : cases) {
        // Each case gets a new bench whose simulated module carries one fault.
        Bench b(WithFault(c.fault));
        RecordingView& ui = b.ui;
        // The stop flag is set once the run reaches step stopAfter. A stopAfter of 0 never stops
        // the run.
        ui.onProcessMessages = [&] {
            if (c.stopAfter && b.station.AutoStep() == c.stopAfter) ui.stop = true;
        };
        rj.begin("auto", b.taps());
        b.station.autoRun();
        rj.completeAuto();
        const auto r = rows().back();
        EXPECT_EQ(r.result, c.result) << c.fault;
        EXPECT_EQ(r.failedStep, c.step) << c.fault;
    }
    // The last row is the stopped run, which read the normal ID words.
    EXPECT_EQ(rows().back().idWords.substr(0, 4), "FFFF");
    // Row 3 is the wrong connection, and it records the word that was actually read, 1234.
    EXPECT_EQ(rows()[3].idWords.substr(0, 4), "1234");
    // The failed runs are results in the journal, not reports of a journal fault.
    EXPECT_TRUE(reports_.empty());
}

TEST_F(RunJournalTest, AnUnusableJournalIsReportedOnceAndStopsNothing) {
    RunJournal rj("window", reporter());
    // The folder is missing, so setPath reports at once, before any run begins.
    rj.setPath(dir_ / "no-such-folder" / "j.sqlite");
    ASSERT_EQ(reports_.size(), 1u);
    EXPECT_NE(reports_[0].find("does not exist"), std::string::npos) << reports_[0];
    EXPECT_TRUE(rj.failed());
    // The runs go on unaffected, and the fault is not reported a second time.
    for (int i = 0; i < 2; ++i) {
        Bench b;
        rj.begin("auto", b.taps());
        EXPECT_EQ(b.station.autoRun(), AutoResult::Ok);
        rj.completeAuto();
    }
    EXPECT_EQ(reports_.size(), 1u);
    // Once the folder is there, the next command is recorded again.
    fs::create_directories(dir_ / "no-such-folder");
    Bench b;
    rj.begin("id read", b.taps());
    b.station.readIds();
    rj.complete(CommandResult::Ok);
    EXPECT_EQ(journal::Journal::Open(dir_ / "no-such-folder" / "j.sqlite", journal::Journal::Mode::ReadOnly).Runs().size(),
              1u);
    EXPECT_EQ(reports_.size(), 1u);

    // Without a path nothing is written and nothing is reported.
    RunJournal off("cli", reporter());
    // An empty path turns the journal off: begin starts no row and nothing is reported.
    off.setPath({});
    off.begin("auto", b.taps());
    EXPECT_FALSE(off.running());
    off.complete(CommandResult::Ok);
    EXPECT_EQ(reports_.size(), 1u);
}

// Words 0 and 3 must be FFFF, and only then do words 1 and 2 give a serial.
TEST(SerialFromIdWords, OnlyTheFormThatSettingTheSerialWrites) {
    EXPECT_EQ(SerialFromIdWords({0xFFFF, 0x1234, 0x0056, 0xFFFF}), 0x123456u);
    EXPECT_EQ(SerialFromIdWords({0xFFFF, 0x0000, 0x0000, 0xFFFF}), 0u);
    // A blank module, all FFFF, gives no serial, whereas 0000 0000 gives serial 0.
    EXPECT_FALSE(SerialFromIdWords({0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));  // blank
    EXPECT_FALSE(SerialFromIdWords({0xFFFF, 0x0000, 0x1455, 0xFFFF}));  // the run's pattern
    EXPECT_FALSE(SerialFromIdWords({0xFFFF, 0x1234, 0x0056, 0xBEEF}));
}

} // namespace
} // namespace telvir
