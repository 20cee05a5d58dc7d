// The journal file: schema and migrations, writing and completing rows, interrupted rows,
// filters, import, and the files it refuses.
#include "journal/journal.h"
#include "journal/process_identity.h"
#include "journal/sha256.h"
#include "tests/support/journal_samples.h"
#include "tests/support/prog_run.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace telvir::journal {
namespace {

namespace fs = std::filesystem;

// Each test gets its own scratch folder. file() is a shorter name for the base fixture's path(),
// so every journal a test makes lies inside that folder.
class JournalFile : public telvir::test::ScratchFolderTest {
protected:
    JournalFile() : ScratchFolderTest("telvir-journal-test") {}
    fs::path file(const std::string& name) const { return path(name); }
};

using telvir::test::ReadText;
using telvir::test::SampleRun;

// A writer string of a process that has ended.
std::string deadWriter() {
    // The child writes its own ThisWriter string into the pipe and exits. The parent reads the
    // string and reaps the child, so the writer it returns names a process that has already ended.
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    // Only the child takes this branch. It must leave with _exit so that it never returns into the
    // test runner's code.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const std::string w = ThisWriter();
        (void)!::write(fds[1], w.data(), w.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent closes its copy of the write end before reading. Otherwise read would never see
    // end of file and this loop would block once the child had exited.
    std::string w;
    char buf[256];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) w.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    // The child is waited for after its string is read, so the process is gone before the writer
    // string is used.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The result is empty if the child wrote nothing; the test that uses it asserts that it is
    // not.
    return w;
}

// A journal of 300 runs with a few bytes of one of its b-tree pages flipped: the file still opens
// and its header reads well, but SQLite's quick check fails.
void damagedJournal(const fs::path& path) {
    {
        // The 300 rows make the file larger than eight pages, so page 5 holds b-tree data. The
        // block closes the Journal before ReadText reads the file.
        Journal j = Journal::Open(path, Journal::Mode::ReadWrite);
        for (int i = 0; i < 300; ++i) j.Put(SampleRun("u-" + std::to_string(i), "2026-12-13T08:00:00.000Z", "OK"));
    }
    std::string bytes = ReadText(path);
    // Offsets are counted in 4096-byte pages numbered from 1, so page 5 begins at byte 4 * 4096 =
    // 16384.
    const std::size_t page = 4096;
    ASSERT_GT(bytes.size(), 8 * page);
    // Page 5's b-tree header and its first cell pointers.
    for (std::size_t i = 4 * page + 1; i < 4 * page + 13; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    // The whole file is rewritten with the damaged bytes; trunc drops the old contents first.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST_F(JournalFile, ANewJournalIsWalWithTheLatestSchemaAndRowsRoundTripEveryColumn) {
    const fs::path path = file("j.sqlite");
    {
        Journal j = Journal::Open(path, Journal::Mode::ReadWrite);
        // A new file receives every migration, so its version equals that of the last entry in
        // JournalMigrations.
        EXPECT_EQ(j.SchemaVersion(), JournalMigrations().back().version);
        // An empty result means the run is not yet completed.
        RunRecord full = SampleRun("u-1", "2026-12-13T08:00:00.000Z", "");
        j.Put(full);
        // Completing the run replaces its row, it does not add one.
        full.result = "X";
        full.failedStep = "step 6: verify";
        full.endedUtc = "2026-12-13T08:01:00.000Z";
        // This is the same uuid "u-1" again. The test then expects two rows, not three, so Put
        // replaces the row.
        j.Put(full);
        // Only the four fields set below are given; the optional numbers stay empty and must come
        // back empty.
        RunRecord sparse;  // only what a port error row has
        sparse.uuid = "u-2";
        sparse.command = "erase";
        sparse.startedUtc = "2026-12-13T09:00:00.000Z";
        sparse.result = "port error";
        j.Put(sparse);

        // Here the rows come back in start order: full at 08:00 comes before sparse at 09:00.
        const auto runs = j.Runs();
        ASSERT_EQ(runs.size(), 2u);
        // Comparing whole records checks that every column round-trips, not only the fields set
        // above.
        EXPECT_EQ(runs[0], full);
        EXPECT_EQ(runs[1], sparse);
        EXPECT_FALSE(runs[1].serial.has_value());
        EXPECT_FALSE(runs[1].tickMicroseconds.has_value());
        EXPECT_EQ(j.IntegrityCheck(), "ok");
    }
    // A raw read-only connection, opened after the Journal is closed, sees the file-level settings
    // that Open stored.
    SQLite::Database raw(path, SQLite::OPEN_READONLY);
    EXPECT_EQ(raw.execAndGet("PRAGMA journal_mode").getString(), "wal");
    EXPECT_EQ(raw.execAndGet("PRAGMA application_id").getInt(), ApplicationId);
    // Opening again runs no migration twice and keeps the rows.
    Journal again = Journal::Open(path, Journal::Mode::ReadWrite);
    // Two rows, not four: reopening kept the rows, and no migration ran a second time over them.
    EXPECT_EQ(again.Runs().size(), 2u);
}

// Each case must throw a JournalError whose message names both the cause and the path. Any file
// that exists must keep its exact bytes.
TEST_F(JournalFile, FilesThatAreNoJournalAreRefusedAndLeftAsTheyAre) {
    fs::create_directories(file("folder"));
    std::ofstream(file("notes.txt")) << "not a database at all, just some text that is long enough\n";
    {
        SQLite::Database other(file("other.sqlite"), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        other.exec("CREATE TABLE t(x); INSERT INTO t VALUES(1)");
    }
    {
        // newer.sqlite starts as a real journal with one row, so only its version will mark it as
        // foreign.
        Journal j = Journal::Open(file("newer.sqlite"), Journal::Mode::ReadWrite);
        j.Put(SampleRun("u-1", "2026-12-13T08:00:00.000Z", "OK"));
    }
    {
        SQLite::Database newer(file("newer.sqlite"), SQLite::OPEN_READWRITE);
        // 99 is above any migration version, so the file passes every other check but is newer
        // than the program.
        newer.exec("PRAGMA user_version = 99");
    }
    damagedJournal(file("damaged.sqlite"));
    // One case per refusal: the path, the mode it is opened in, and a phrase its error must
    // contain.
    struct Case {
        fs::path path;
        Journal::Mode mode;
        std::string says;
    } cases[] = {
        {file("folder"), Journal::Mode::ReadWrite, "is a folder"},
        {file("missing/j.sqlite"), Journal::Mode::ReadWrite, "does not exist"},
        {file("absent.sqlite"), Journal::Mode::ReadOnly, "no such file"},
        {file("notes.txt"), Journal::Mode::ReadWrite, "is not an SQLite database"},
        {file("other.sqlite"), Journal::Mode::ReadWrite, "not a station journal"},
        {file("other.sqlite"), Journal::Mode::ReadOnly, "not a station journal"},
        {file("newer.sqlite"), Journal::Mode::ReadWrite, "newer than this program"},
        {file("damaged.sqlite"), Journal::Mode::ReadWrite, "is damaged"},
        {file("damaged.sqlite"), Journal::Mode::ReadOnly, "is damaged"},
    };
    // A snapshot is taken only for regular files. The folder and the missing paths have no bytes
    // to compare.
    for (const Case& c : cases) {
        const std::string before = fs::is_regular_file(c.path) ? ReadText(c.path) : "";
        try {
            // Open must throw. Reaching ADD_FAILURE means the file was accepted.
            Journal::Open(c.path, c.mode);
            ADD_FAILURE() << c.path << " was opened";
        } catch (const JournalError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.path << ": " << e.what();
            // The message must also contain the full path, so a user can tell which file was
            // refused.
            EXPECT_NE(std::string(e.what()).find(c.path.string()), std::string::npos) << e.what();
        }
        // newer.sqlite is left out of the byte comparison, so the test does not fix what a
        // read-write attempt may do to it.
        if (fs::is_regular_file(c.path) && c.path != file("newer.sqlite")) {
            EXPECT_EQ(ReadText(c.path), before) << c.path;
        }
    }
    // A read-only open of a missing file must not create it.
    EXPECT_FALSE(fs::exists(file("absent.sqlite")));
    // A newer journal can still be read: migrations only ever add.
    EXPECT_EQ(Journal::Open(file("newer.sqlite"), Journal::Mode::ReadOnly).Runs().size(), 1u);
}

// Several stations start on one new journal at the same moment: each one opens it as a journal
// and records its run, none takes the half-made file for another program's database.
TEST_F(JournalFile, EightProcessesMakingOneNewJournalAllRecordTheirRun) {
    // Eight processes race to create one new file. Five fresh files per run give the race more
    // than one chance to show.
    constexpr int Processes = 8;
    for (int trial = 0; trial < 5; ++trial) {
        const fs::path path = file("new-" + std::to_string(trial) + ".sqlite");
        // The gate pipe holds every child at its read until all write ends are closed. The parent
        // closes its own only after forking all eight, so all reads return together.
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> children;
        for (int p = 0; p < Processes; ++p) {
            const pid_t pid = ::fork();
            // A failed fork would leave fewer children than the row count below expects.
            ASSERT_GE(pid, 0);
            // Each child closes its copy of the write end; otherwise its own copy would keep its
            // read from ever returning.
            if (pid == 0) {
                ::close(gate[1]);
                char go;
                (void)!::read(gate[0], &go, 1);  // all start together when the gate closes
                // Any exception, including a refusal of the half-made file, is printed and turned
                // into exit status 1.
                try {
                    Journal j = Journal::Open(path, Journal::Mode::ReadWrite);
                    j.Put(SampleRun("p-" + std::to_string(p), "2026-12-13T08:00:00.000Z", "OK"));
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "process %d: %s\n", p, e.what());
                    ::_exit(1);
                }
                ::_exit(0);
            }
            // Only the parent reaches this line; each child has left through _exit above.
            children.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        // refused counts every child that did not exit normally with status 0, a crash included.
        int refused = 0;
        for (const pid_t pid : children) {
            int status = 0;
            ::waitpid(pid, &status, 0);
            refused += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(refused, 0) << "trial " << trial;
        // Every child used its own uuid p-0 to p-7, so all eight rows must be in the file.
        EXPECT_EQ(Journal::Open(path, Journal::Mode::ReadOnly).Runs().size(), static_cast<std::size_t>(Processes));
    }
}

// A journal on a read-only stick, or a copy from another station, is listed and imported from
// without a file appearing beside it and without a byte of it changing.
TEST_F(JournalFile, AReadOnlyJournalIsReadAndImportedFromLeavingNothingBehind) {
    // The stick folder holds the other station's journal and will be made read-only, like a locked
    // stick.
    const fs::path stick = file("stick");
    fs::create_directories(stick);
    const fs::path theirs = stick / "line2.sqlite";
    {
        Journal j = Journal::Open(theirs, Journal::Mode::ReadWrite);
        j.Put(SampleRun("t-1", "2026-12-13T08:00:00.000Z", "OK"));
        j.Put(SampleRun("t-2", "2026-12-13T09:00:00.000Z", "X"));
    }
    const std::string before = ReadText(theirs);
    // The file becomes read-only for everyone. Its bytes are saved just before, for the comparison
    // at the end.
    fs::permissions(theirs, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // The folder keeps read and exec but loses write, so no new file can be made beside the
    // journal.
    fs::permissions(stick, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                               fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    // Lists the file names in the stick, to prove that opening left nothing beside the journal.
    auto listing = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(stick)) names.push_back(entry.path().filename().string());
        return names;
    };
    // A read-only open must still list both runs.
    EXPECT_EQ(Journal::Open(theirs, Journal::Mode::ReadOnly).Runs().size(), 2u);
    EXPECT_EQ(listing(), std::vector<std::string>{"line2.sqlite"});
    {
        Journal mine = Journal::Open(file("mine.sqlite"), Journal::Mode::ReadWrite);
        // Both rows are new to mine.sqlite, so both count as added.
        const ImportCounts n = mine.Import(theirs);
        EXPECT_EQ(n.added, 2);
        // Still open, and still nothing beside the other journal.
        EXPECT_EQ(listing(), std::vector<std::string>{"line2.sqlite"});
    }
    // Neither the read nor the import changed a byte of the other journal.
    EXPECT_EQ(ReadText(theirs), before);
    // Write permission is given back; without it nothing inside the stick could be deleted
    // afterwards.
    fs::permissions(stick, fs::perms::owner_all);
    fs::permissions(theirs, fs::perms::owner_read | fs::perms::owner_write);
}

// v2 repeats step 1 of v1 unchanged, so a migration list only grows. Migrate runs just the steps
// above the file's user_version and then stores the new version.
TEST_F(JournalFile, MigrationsRunInOrderAndAFailedStepLeavesTheVersionBeforeIt) {
    const Migration v1[] = {{1, "CREATE TABLE t(a INTEGER); INSERT INTO t VALUES (7);"}};
    const Migration v2[] = {{1, "CREATE TABLE t(a INTEGER); INSERT INTO t VALUES (7);"},
                            {2, "ALTER TABLE t ADD COLUMN b TEXT; UPDATE t SET b = 'x';"}};
    const Migration broken[] = {{1, "CREATE TABLE t(a INTEGER); INSERT INTO t VALUES (7);"},
                                {2, "ALTER TABLE t ADD COLUMN b TEXT; UPDATE t SET b = 'x';"},
                                {3, "ALTER TABLE t ADD COLUMN c TEXT; SELECT * FROM no_such_table;"}};
    SQLite::Database db(file("m.sqlite"), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    // A fresh database is at version 0, so step 1 runs: the table is created and gets one row.
    Migrate(db, v1);
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 1);
    Migrate(db, v2);
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 2);
    // Step 2 added column b and filled it, so a || b is "7x".
    EXPECT_EQ(db.execAndGet("SELECT a || b FROM t").getString(), "7x");
    // The file is already at version 2, so no step runs. The row count stays 1, and step 1's
    // CREATE TABLE is not repeated.
    Migrate(db, v2);  // nothing left to do
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM t").getInt(), 1);

    // The ALTER in step 3 succeeds, but the SELECT from a missing table fails, so the whole step
    // must be undone.
    EXPECT_THROW(Migrate(db, broken), SQLite::Exception);
    // Both the version and the schema are back to step 2: column c is gone along with the failed
    // step.
    EXPECT_EQ(db.execAndGet("PRAGMA user_version").getInt(), 2);
    EXPECT_EQ(db.execAndGet("SELECT count(*) FROM pragma_table_info('t') WHERE name = 'c'").getInt(), 0);
    // An older program meeting version 2 refuses instead of writing into a schema it does not know.
    EXPECT_THROW(Migrate(db, v1), JournalError);
}

// A row with an empty result is shown from its writer string: running while that process lives,
// interrupted otherwise.
TEST_F(JournalFile, ARowNeverCompletedIsRunningWhileItsWriterLivesAndInterruptedAfter) {
    Journal j = Journal::Open(file("j.sqlite"), Journal::Mode::ReadWrite);
    RunRecord live = SampleRun("live", "2026-12-13T08:00:00.000Z", "");
    RunRecord dead = SampleRun("dead", "2026-12-13T08:01:00.000Z", "");
    dead.writer = deadWriter();
    RunRecord otherBoot = SampleRun("boot", "2026-12-13T08:02:00.000Z", "");
    // This writer has this live process's pid but a different first field, so a matching pid alone
    // does not keep a row running.
    otherBoot.writer = "00000000-0000-0000-0000-000000000000:" + std::to_string(::getpid()) + ":1";
    RunRecord garbage = SampleRun("junk", "2026-12-13T08:03:00.000Z", "");
    // A writer string with three empty fields cannot name a live process; it gives interrupted,
    // not an error.
    garbage.writer = "::";
    for (const auto& r : {live, dead, otherBoot, garbage}) j.Put(r);

    // An empty writer string would make this test pass for the wrong reason.
    ASSERT_FALSE(dead.writer.empty());
    EXPECT_NE(dead.writer, live.writer);
    std::vector<std::string> shown;
    // ShownResult turns the stored empty result into the derived one.
    for (const auto& r : j.Runs()) shown.push_back(r.uuid + " " + ShownResult(r));
    EXPECT_EQ(shown, (std::vector<std::string>{"live running", "dead interrupted", "boot interrupted",
                                               "junk interrupted"}));
    // The result filter matches the derived value. It finds three rows even though every stored
    // result is empty.
    Filter f;
    f.result = results::Interrupted;
    EXPECT_EQ(j.Runs(f).size(), 3u);
}

TEST_F(JournalFile, FiltersBySinceSerialAndResult) {
    Journal j = Journal::Open(file("j.sqlite"), Journal::Mode::ReadWrite);
    // Row a is one millisecond before midnight, and row b is exactly at midnight, to test the day
    // boundary.
    RunRecord a = SampleRun("a", "2026-12-12T23:59:59.999Z", "OK");
    RunRecord b = SampleRun("b", "2026-12-13T00:00:00.000Z", "X");
    RunRecord c = SampleRun("c", "2026-12-13T08:30:00.000Z", "OK");
    c.serial = 42;
    for (const auto& r : {a, b, c}) j.Put(r);
    auto uuids = [&](const Filter& f) {
        std::string s;
        for (const auto& r : j.Runs(f)) s += r.uuid;
        return s;
    };
    std::string error;
    Filter f;
    // A date alone means the start of that day, inclusive: b at 00:00:00.000 is in and a is out.
    f.since = *ParseSince("2026-12-13", error);
    EXPECT_EQ(uuids(f), "bc");
    // The bound is inclusive at minute precision, so c at exactly 08:30:00 is in.
    f.since = *ParseSince("2026-12-13T08:30", error);
    EXPECT_EQ(uuids(f), "c");
    // One second later excludes c as well.
    f.since = *ParseSince("2026-12-13T08:30:01Z", error);
    EXPECT_EQ(uuids(f), "");
    f = {};
    // SampleRun's rows carry this serial, so a and b match and c, at 42, does not.
    f.serial = 0x123456;
    EXPECT_EQ(uuids(f), "ab");
    // Lower-case "x" is stored as "X". The result filter and the serial filter apply together,
    // leaving only b.
    f.result = *ParseResult("x", error);
    EXPECT_EQ(uuids(f), "b");
}

TEST(JournalParse, DatesAndResults) {
    struct DateCase {
        const char* text;
        // A null bound marks input that ParseSince must refuse.
        const char* bound;  // nullptr: refused
    } dates[] = {
        {"2026-12-13", "2026-12-13"},        {"2026-12-13T08:05", "2026-12-13T08:05"},
        {"2026-12-13T08:05:09Z", "2026-12-13T08:05:09"}, {"2026-12-13 08:05", "2026-12-13T08:05"},
        {"2024-02-29", "2024-02-29"},        {"2026-02-29", nullptr},  {"2100-02-29", nullptr},
        {"2026-13-01", nullptr},             {"2026-04-31", nullptr},  {"2026-12-13T24:00", nullptr},
        {"2026-12-13T08:60", nullptr},       {"2026-12-13T08", nullptr}, {"2026-12-13x", nullptr},
        {"13.12.2026", nullptr},             {"", nullptr},            {"2026-1-13", nullptr},
        {"2026-12-13T08:05:09.5", nullptr},  {"yesterday", nullptr},
    };
    // An accepted date must give its normalised bound. A refused one gives no value and an error
    // that quotes the input.
    for (const auto& c : dates) {
        std::string error;
        const auto bound = ParseSince(c.text, error);
        if (c.bound) {
            // value_or puts the error text into the failure message when a valid date was refused.
            EXPECT_EQ(bound.value_or("<refused: " + error + ">"), c.bound) << c.text;
        } else {
            EXPECT_FALSE(bound.has_value()) << c.text << " gave " << *bound;
            // The error must quote the text the user typed.
            EXPECT_NE(error.find(c.text), std::string::npos) << error;
        }
    }
    // The result names accept any case and treat hyphens and underscores as spaces. Names outside
    // the known set, such as "failed", are refused.
    struct ResultCase {
        const char* text;
        const char* stored;
    } names[] = {{"ok", "OK"}, {"X", "X"}, {"Wrong-Connection", "wrong connection"}, {"wrong connection", "wrong connection"},
                 {"port_error", "port error"}, {"INTERRUPTED", "interrupted"}, {"stopped", "stopped"},
                 {"failed", nullptr}, {"", nullptr}};
    for (const auto& c : names) {
        std::string error;
        const auto r = ParseResult(c.text, error);
        if (c.stored) {
            EXPECT_EQ(r.value_or("<refused>"), c.stored) << c.text;
        } else {
            EXPECT_FALSE(r.has_value()) << c.text;
        }
    }
}

// Import matches rows by uuid. It adds unknown rows, completes a row left open, and leaves alone
// any row it already has.
TEST_F(JournalFile, ImportAddsByUuidOnceAndCompletesRowsLeftOpen) {
    {
        Journal mine = Journal::Open(file("mine.sqlite"), Journal::Mode::ReadWrite);
        mine.Put(SampleRun("shared-open", "2026-12-13T08:00:00.000Z", ""));
        mine.Put(SampleRun("mine-only", "2026-12-13T08:01:00.000Z", "OK"));
    }
    {
        Journal theirs = Journal::Open(file("theirs.sqlite"), Journal::Mode::ReadWrite);
        // Their copy of shared-open is completed as X and comes from host-2, which shows the
        // import takes their row.
        RunRecord closed = SampleRun("shared-open", "2026-12-13T08:00:00.000Z", "X");
        closed.host = "host-2";
        theirs.Put(closed);
        theirs.Put(SampleRun("theirs-1", "2026-12-13T07:00:00.000Z", "OK"));
        // theirs-2 has no result; it is still added as an open row.
        theirs.Put(SampleRun("theirs-2", "2026-12-13T09:00:00.000Z", ""));
    }
    const std::string theirsBefore = ReadText(file("theirs.sqlite"));
    Journal mine = Journal::Open(file("mine.sqlite"), Journal::Mode::ReadWrite);
    // The first import adds theirs-1 and theirs-2 and completes shared-open, whose result in mine
    // was empty.
    const ImportCounts first = mine.Import(file("theirs.sqlite"));
    EXPECT_EQ(first.added, 2);
    EXPECT_EQ(first.completed, 1);
    EXPECT_EQ(first.present, 0);
    // The second import finds all three rows already there and changes nothing.
    const ImportCounts second = mine.Import(file("theirs.sqlite"));
    EXPECT_EQ(second.added, 0);
    EXPECT_EQ(second.completed, 0);
    EXPECT_EQ(second.present, 3);
    // Importing never writes to the source file.
    EXPECT_EQ(ReadText(file("theirs.sqlite")), theirsBefore);

    std::vector<std::string> rows;
    // A row's host shows which journal supplied it.
    for (const auto& r : mine.Runs()) rows.push_back(r.uuid + " " + r.result + " " + r.host);
    EXPECT_EQ(rows, (std::vector<std::string>{"theirs-1 OK host-1", "shared-open X host-2",
                                              "mine-only OK host-1", "theirs-2  host-1"}));
    // Importing a journal into itself is refused with an error that says so.
    try {
        mine.Import(file("mine.sqlite"));
        ADD_FAILURE() << "a journal imported itself";
    } catch (const JournalError& e) {
        EXPECT_NE(std::string(e.what()).find("into itself"), std::string::npos) << e.what();
    }
    // A missing source throws, and the refused imports leave the four rows as they were.
    EXPECT_THROW(mine.Import(file("nothing.sqlite")), JournalError);
    EXPECT_EQ(mine.Runs().size(), 4u);
}

// The runs table is written raw, bypassing Put, to give columns unexpected types and empty
// identity fields.
TEST_F(JournalFile, ImportReadsColumnsOfAnyTypeAndSkipsRowsWithoutIdentity) {
    {
        Journal theirs = Journal::Open(file("theirs.sqlite"), Journal::Mode::ReadWrite);
    }
    {
        SQLite::Database raw(file("theirs.sqlite"), SQLite::OPEN_READWRITE);
        // Row a has text where a number belongs, a blob in ticks and a log with a bad byte. The
        // other two rows lack a uuid or a command.
        raw.exec("INSERT INTO runs (uuid, command, started_utc, serial, ticks, log, result) VALUES "
                 "('a', 'auto', '2026-12-13T08:00:00Z', 'not a number', x'00ff', x'c328', 'OK'),"
                 "('', 'auto', '2026-12-13T08:00:00Z', 1, 1, '', 'OK'),"
                 "('b', '', '2026-12-13T08:00:00Z', 1, 1, '', 'OK')");
    }
    Journal mine = Journal::Open(file("mine.sqlite"), Journal::Mode::ReadWrite);
    const ImportCounts n = mine.Import(file("theirs.sqlite"));
    // Only a is taken. A row with an empty uuid or an empty command is skipped, not added.
    EXPECT_EQ(n.added, 1);
    const auto runs = mine.Runs();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].uuid, "a");
    // The odd types from the source left the target file intact.
    EXPECT_EQ(mine.IntegrityCheck(), "ok");
}

// The known digests of empty input and of "abc" check the hash itself before it is tried on a
// file.
TEST(JournalSha256, KnownDigestsAndFiles) {
    EXPECT_EQ(Sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string abc = "abc";
    EXPECT_EQ(Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size())),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Larger than one read buffer, so the pieces must add up to the whole.
    std::string big(200000, '\0');
    // The conversion to char keeps the low byte of i * 31 + 7: for example, i = 1 gives 38 and i =
    // 9 gives 38 + 256 = 294, which wraps to 38.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
    // The pid in the name keeps test runs that share the same temporary folder apart.
    const fs::path p = fs::temp_directory_path() / ("telvir-sha-" + std::to_string(::getpid()));
    std::ofstream(p, std::ios::binary) << big;
    // A 200000-byte file is read in several pieces, and its digest must equal the digest of the
    // same bytes in memory.
    EXPECT_EQ(Sha256OfFile(p).value_or(""),
              Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(big.data()), big.size())));
    fs::remove(p);
    // A missing file gives no value, not the digest of an empty file.
    EXPECT_FALSE(Sha256OfFile(p).has_value());
}

TEST(JournalIdentity, UuidsAndTimes) {
    const std::string a = NewUuid(), b = NewUuid();
    EXPECT_NE(a, b);
    // 36 characters is the 8-4-4-4-12 hex form with four hyphens.
    ASSERT_EQ(a.size(), 36u);
    // Index 14 is the version digit, 4, and index 19 holds the variant, one of 8, 9, a or b.
    EXPECT_EQ(a[14], '4');
    EXPECT_NE(std::string("89ab").find(a[19]), std::string::npos);
    const std::string now = UtcNow();
    // 24 characters fit the form 2026-12-13T08:00:00.000Z: ten for the date, "T", twelve for the
    // time and "Z".
    ASSERT_EQ(now.size(), 24u);
    EXPECT_EQ(now.back(), 'Z');
    std::string error;
    // The first 19 characters, to the whole second, are a form that ParseSince accepts.
    EXPECT_TRUE(ParseSince(now.substr(0, 19), error).has_value()) << now;
    // The writer string of the running process must count as alive.
    EXPECT_TRUE(WriterAlive(ThisWriter()));
}

} // namespace
} // namespace telvir::journal
