// The line's journal on a real PostgreSQL server: schema steps, what a station's role may and may
// not do, exactly-once rows by UUID, store and forward from the local journal, back-off, and the
// background forwarder's hold while a module is programmed.
#include "pg_cluster.h"

#include "journal/forwarder.h"
#include "journal/journal.h"
#include "journal/process_identity.h"
#include "journal/server_journal.h"
#include "tests/support/journal_samples.h"
#include "tests/support/scratch_folder.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

namespace telvir::journal {
namespace {

namespace fs = std::filesystem;
using testing::PgCluster;
using Kind = ServerError::Kind;

using telvir::test::SampleRun;

std::string deadWriter() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // This boot, a pid that has ended, a start time no live process has.
    const std::string mine = ThisWriter();
    return mine.substr(0, mine.find(':')) + ":" + std::to_string(pid) + ":1";
}

class ServerJournalTest : public telvir::test::ScratchFolderTest {
protected:
    ServerJournalTest() : ScratchFolderTest("telvir-server-journal") {}
    void SetUp() override {
        ScratchFolderTest::SetUp();
        tag_ = "u" + std::to_string(::getpid()) + "_" + std::to_string(++counter_);
        passfile_ = (dir_ / "pgpass").string();
        db_ = "journal_" + tag_;
        owner_ = cluster_.freshDatabase(db_, passfile_);
        station_ = tag_ + "_line1";
        cluster_.loginRole(station_, "telvir_station", passfile_);
    }
    std::string url(const std::string& role) const { return cluster_.url(db_, role, passfile_); }
    ServerJournal connect(const std::string& role) const { return ServerJournal::Connect(url(role)); }
    std::string count(const std::string& where = "true") const {
        return cluster_.value("SELECT count(*) FROM telvir.runs WHERE " + where, db_);
    }
    ForwardTarget target(const std::string& role) const {
        ForwardTarget t;
        t.local = dir_ / "local.sqlite";
        t.server = url(role);
        return t;
    }

    PgCluster cluster_;
    std::string tag_, db_, owner_, station_, passfile_;
    static inline int counter_ = 0;
};

TEST_F(ServerJournalTest, ServerInitIsVersionedRepeatableAndRefusesANewerSchema) {
    ServerJournal owner = connect(owner_);
    EXPECT_EQ(owner.SchemaVersion(), ServerMigrations().back().version);
    EXPECT_EQ(owner.Migrate(), ServerMigrations().back().version);  // nothing left to do
    EXPECT_EQ(cluster_.value("SELECT count(*) FROM telvir.schema_version", db_),
              std::to_string(ServerMigrations().size()));

    // Two administrators at once on a new database: one applies each step, the other finds it done.
    const std::string second = db_ + "_b";
    const std::string secondOwner = cluster_.freshDatabase(second, passfile_, false);
    std::atomic<int> failures = 0;
    std::vector<std::thread> admins;
    for (int i = 0; i < 2; ++i)
        admins.emplace_back([&] {
            try {
                ServerJournal::Connect(cluster_.url(second, secondOwner, passfile_)).Migrate();
            } catch (const std::exception&) {
                ++failures;
            }
        });
    for (auto& t : admins) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(cluster_.value("SELECT count(*) FROM telvir.schema_version", second),
              std::to_string(ServerMigrations().size()));
    cluster_.admin("DROP DATABASE " + second + " WITH (FORCE)");

    // A schema from a newer program: stations do not write into it, server-init does not touch it.
    cluster_.admin("INSERT INTO telvir.schema_version (version) VALUES (99)", db_);
    ServerJournal station = connect(station_);
    try {
        station.RequireSchema();
        ADD_FAILURE() << "a newer schema was accepted";
    } catch (const ServerError& e) {
        EXPECT_EQ(e.kind, Kind::NoSchema);
        EXPECT_NE(std::string(e.what()).find("newer"), std::string::npos) << e.what();
    }
    EXPECT_THROW(owner.Migrate(), ServerError);
}

TEST_F(ServerJournalTest, AStationRoleAddsAndCompletesItsOwnRowsAndNothingMore) {
    ServerJournal station = connect(station_);
    station.RequireSchema();
    station.Put(SampleRun("r1", "2026-12-13T08:00:00.000Z", ""), results::Running);
    EXPECT_EQ(count("sent_by = '" + station_ + "' AND result IS NULL"), "1");

    const std::string other = tag_ + "_line2";
    cluster_.loginRole(other, "telvir_station", passfile_);
    const std::string reader = tag_ + "_quality";
    cluster_.loginRole(reader, "telvir_reader", passfile_);
    const std::string stranger = tag_ + "_guest";
    cluster_.loginRole(stranger, "", passfile_);

    struct Case {
        std::string role, sql;
    };
    // Each must be refused with a rights error; the table is unchanged after all of them.
    const Case refused[] = {
        {station_, "DELETE FROM telvir.runs"},
        {station_, "TRUNCATE telvir.runs"},
        {station_, "CREATE TABLE telvir.mine (x int)"},
        {station_, "ALTER TABLE telvir.runs ADD COLUMN x int"},
        {station_, "DROP TABLE telvir.runs"},
        {station_, "UPDATE telvir.runs SET sent_by = 'someone'"},
        {station_, "INSERT INTO telvir.runs (uuid, station, command, started_utc, sent_by) "
                   "VALUES ('forged', 's', 'auto', now(), 'someone')"},
        {station_, "INSERT INTO telvir.schema_version (version) VALUES (2)"},
        {other, "UPDATE telvir.runs SET result = 'OK' WHERE uuid = 'r1' RETURNING uuid"},
        {reader, "INSERT INTO telvir.runs (uuid, station, command, started_utc) VALUES ('q', 's', 'auto', now())"},
        {reader, "DELETE FROM telvir.runs"},
        {stranger, "SELECT count(*) FROM telvir.runs"},
    };
    for (const Case& c : refused) {
        PGconn* conn = PQconnectdb(url(c.role).c_str());
        ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
        PGresult* r = PQexec(conn, c.sql.c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        // Row security hides another station's row: its UPDATE finds nothing rather than failing.
        const bool hidden = ok && PQntuples(r) == 0 && c.role == other;
        EXPECT_TRUE(!ok || hidden) << c.role << ": " << c.sql;
        PQclear(r);
        PQfinish(conn);
    }
    EXPECT_EQ(count(), "1");
    EXPECT_EQ(count("result IS NULL AND sent_by = '" + station_ + "'"), "1");

    // Another station sending the same UUID cannot change this station's row.
    try {
        connect(other).Put(SampleRun("r1", "2026-12-13T08:00:00.000Z", "X"), "X");
        ADD_FAILURE() << "another station completed this station's row";
    } catch (const ServerError& e) {
        EXPECT_EQ(e.kind, Kind::OtherStation) << e.what();
    }
    EXPECT_EQ(count("result IS NULL AND uuid = 'r1'"), "1");
    // A role that may not write at all is told so, with the group it needs.
    try {
        connect(reader).Put(SampleRun("r9", "2026-12-13T08:00:00.000Z", "X"), "X");
        ADD_FAILURE() << "a reader wrote a row";
    } catch (const ServerError& e) {
        EXPECT_EQ(e.kind, Kind::Rights) << e.what();
        EXPECT_NE(std::string(e.what()).find("telvir_station"), std::string::npos) << e.what();
    }
    // The reader sees every station; the station only its own rows.
    connect(other).Put(SampleRun("r2", "2026-12-13T08:01:00.000Z", "OK"), "OK");
    EXPECT_EQ(connect(reader).Runs().size(), 2u);
    EXPECT_EQ(connect(station_).Runs().size(), 1u);
}

TEST_F(ServerJournalTest, RowsArriveOnceCompletedRowsStayCompletedAndEveryColumnRoundTrips) {
    ServerJournal station = connect(station_);
    RunRecord run = SampleRun("11111111-2222-4333-8444-555555555555", "2026-12-13T08:00:00.007Z", "");
    station.Put(run, results::Running);
    station.Put(run, results::Running);
    RunRecord done = run;
    done.result = results::Failed;
    done.failedStep = "step 6: verify";
    done.endedUtc = "2026-12-13T08:00:09.999Z";
    station.Put(done, done.result);
    // A late copy of the running row (from an imported journal, say) must not undo the ending.
    station.Put(run, results::Running);
    station.Put(done, done.result);

    const std::vector<RunRecord> rows = connect(owner_).Runs();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], done);
    EXPECT_EQ(ShownResult(rows[0]), "X");

    // Filters, as the local journal has them, plus the station.
    RunRecord other = SampleRun("b", "2026-12-14T09:00:00.000Z", "OK");
    other.station = "line-2";
    other.serial = 77;
    station.Put(other, "OK");
    RunRecord left = SampleRun("c", "2026-12-14T10:00:00.000Z", "");
    left.station = "line-2";
    station.Put(left, results::Interrupted);
    std::string error;
    struct Case {
        Filter filter;
        std::vector<std::string> uuids;
    };
    Filter since, serial, byStation, interrupted, both;
    since.since = *ParseSince("2026-12-14T09:00", error);
    serial.serial = 77;
    byStation.station = "line-2";
    interrupted.result = results::Interrupted;
    both.station = "line-1";
    both.result = "X";
    for (const Case& c : {Case{since, {"b", "c"}}, Case{serial, {"b"}}, Case{byStation, {"b", "c"}},
                          Case{interrupted, {"c"}}, Case{both, {run.uuid}}, Case{{}, {run.uuid, "b", "c"}}}) {
        std::vector<std::string> got;
        for (const auto& r : connect(owner_).Runs(c.filter)) got.push_back(r.uuid);
        EXPECT_EQ(got, c.uuids);
    }
}

TEST_F(ServerJournalTest, ForwardingSendsWhatWaitsOnceAndSendsRunningRowsAgainWhenTheyEnd) {
    const ForwardTarget t = target(station_);
    {
        Journal local = Journal::Open(t.local, Journal::Mode::ReadWrite);
        local.Put(SampleRun("done", "2026-12-13T08:00:00.000Z", "OK"));
        local.Put(SampleRun("live", "2026-12-13T08:01:00.000Z", ""));
        RunRecord dead = SampleRun("dead", "2026-12-13T08:02:00.000Z", "");
        dead.writer = deadWriter();
        local.Put(dead);
        // A row from a foreign journal with a start time the server cannot read: it waits alone.
        local.Put(SampleRun("bad-date", "not a date", "OK"));
        // A run imported from another station that has sent it already: not this station's to send.
        local.Put(SampleRun("theirs", "2026-12-13T08:04:00.000Z", "OK"));
    }
    const std::string other = tag_ + "_line2";
    cluster_.loginRole(other, "telvir_station", passfile_);
    connect(other).Put(SampleRun("theirs", "2026-12-13T08:04:00.000Z", "OK"), "OK");
    ForwardReport r = ForwardPending(t, Backoff::Honour);
    EXPECT_TRUE(r.attempted);
    EXPECT_EQ(r.sent, 3);
    EXPECT_EQ(r.waiting, 1);
    EXPECT_NE(r.problem.find("bad-date"), std::string::npos) << r.problem;
    // The bad row does not make the station back off: the next command's rows go at once.
    EXPECT_TRUE(r.retryAfterUtc.empty());
    EXPECT_EQ(count("sent_by = '" + station_ + "'"), "3");
    EXPECT_EQ(count("uuid = 'theirs' AND sent_by = '" + other + "'"), "1");
    EXPECT_EQ(count("uuid = 'live' AND open_state = 'running'"), "1");
    EXPECT_EQ(count("uuid = 'dead' AND open_state = 'interrupted'"), "1");

    // The running row ends: it waits again, and its second sending completes the server's row.
    {
        Journal local = Journal::Open(t.local, Journal::Mode::ReadWrite);
        local.Put(SampleRun("live", "2026-12-13T08:01:00.000Z", "OK"));
        Filter pending;
        pending.pending = true;
        std::vector<std::string> waiting;
        for (const auto& row : local.Runs(pending)) waiting.push_back(row.uuid);
        EXPECT_EQ(waiting, (std::vector<std::string>{"live", "bad-date"}));
    }
    r = ForwardPending(t, Backoff::Ignore);
    EXPECT_EQ(r.sent, 1);
    EXPECT_EQ(count(), "4");
    EXPECT_EQ(count("uuid = 'live' AND result = 'OK' AND open_state IS NULL"), "1");

    // Nothing is sent twice: with the bad row gone there is nothing to do.
    {
        Journal local = Journal::Open(t.local, Journal::Mode::ReadWrite);
        local.database().exec("DELETE FROM runs WHERE uuid = 'bad-date'");
    }
    r = ForwardPending(t, Backoff::Ignore);
    EXPECT_FALSE(r.attempted);
    EXPECT_EQ(r.waiting, 0);
    EXPECT_EQ(count(), "4");
}

TEST_F(ServerJournalTest, AServerThatCannotTakeRowsLeavesThemWaitingAndBacksOff) {
    {
        Journal local = Journal::Open(dir_ / "local.sqlite", Journal::Mode::ReadWrite);
        local.Put(SampleRun("a", "2026-12-13T08:00:00.000Z", "OK"));
    }
    const std::string stranger = tag_ + "_norights";
    cluster_.loginRole(stranger, "", passfile_);
    struct Case {
        const char* what;
        std::string server;
        std::string words;  // in the problem
    };
    const Case cases[] = {
        {"no server on that socket", "host=" + dir_.string() + " dbname=x user=y connect_timeout=2", "not reached"},
        {"a role without rights", url(stranger), "lacks the rights"},
        {"a database without the schema", cluster_.url("postgres", owner_, passfile_), "server-init"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ForwardTarget t = target(station_);
        t.server = c.server;
        t.firstBackoffSeconds = 600;
        ForwardReport r = ForwardPending(t, Backoff::Honour);
        EXPECT_TRUE(r.attempted);
        EXPECT_EQ(r.sent, 0);
        EXPECT_EQ(r.waiting, 1);
        EXPECT_NE(r.problem.find(c.words), std::string::npos) << r.problem;
        EXPECT_FALSE(r.retryAfterUtc.empty());
        // Backing off: the next command does not ask the server again, and says why rows wait.
        const ForwardReport again = ForwardPending(t, Backoff::Honour);
        EXPECT_FALSE(again.attempted);
        EXPECT_EQ(again.problem, r.problem);
        // By hand the server is asked at once; with a good role the row goes and the back-off ends.
        t.server = url(station_);
        const ForwardReport sync = ForwardPending(t, Backoff::Ignore);
        EXPECT_EQ(sync.sent, 1) << sync.problem;
        EXPECT_TRUE(sync.problem.empty());
        cluster_.admin("DELETE FROM telvir.runs", db_);
        Journal::Open(t.local, Journal::Mode::ReadWrite).database().exec("UPDATE runs SET forwarded = NULL");
    }
}

TEST(ServerUrl, PasswordsAreRefusedWithoutRepeatingThem) {
    struct Case {
        std::string url;
        bool refused;
    };
    const Case cases[] = {
        {"host=db.line dbname=telvir user=line1", false},
        {"postgresql://line1@db.line/telvir?sslmode=verify-full", false},
        {"service=telvir", false},
        {"host=db.line user=line1 password=S3cret-4711", true},
        {"postgresql://line1:S3cret-4711@db.line/telvir", true},
        {"postgresql://line1@db.line/telvir?password=S3cret-4711", true},
        {"host=db.line user='line1' password = 'S3cret-4711'", true},
        {"host=db.line password=", false},
        {"", true},
        {"postgresql://[bad", true},
        {"host=db.line nonsense=1", true},
    };
    for (const Case& c : cases) {
        const auto problem = ServerUrlProblem(c.url);
        EXPECT_EQ(problem.has_value(), c.refused) << c.url;
        if (problem) {
            EXPECT_EQ(problem->find("S3cret"), std::string::npos) << *problem;
        }
    }
}

TEST_F(ServerJournalTest, TheBackgroundForwarderSendsNothingWhileHeld) {
    const ForwardTarget t = target(station_);
    Journal::Open(t.local, Journal::Mode::ReadWrite);
    std::atomic<int> passes = 0, lastWaiting = -1;
    BackgroundForwarder forwarder(t, [&](const ForwardReport& r) {
        lastWaiting = r.waiting;
        ++passes;
    });
    auto waitFor = [](const std::function<bool()>& done) {
        for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return done();
    };

    // A command starts: the station holds the forwarder before the row is written and the chip touched.
    forwarder.hold();
    EXPECT_FALSE(forwarder.sending());
    Journal::Open(t.local, Journal::Mode::ReadWrite).Put(SampleRun("a", "2026-12-13T08:00:00.000Z", ""));
    forwarder.wake();
    const int passesBefore = passes;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(count(), "0");
    EXPECT_EQ(passes, passesBefore);
    Journal::Open(t.local, Journal::Mode::ReadWrite).Put(SampleRun("a", "2026-12-13T08:00:00.000Z", "OK"));
    forwarder.release();

    ASSERT_TRUE(waitFor([&] { return count("result = 'OK'") == "1"; }));
    ASSERT_TRUE(waitFor([&] { return lastWaiting == 0; }));

    // Holds nest (the debug window open while a command runs), and a hold waits out a pass.
    for (int i = 0; i < 20; ++i) {
        Journal::Open(t.local, Journal::Mode::ReadWrite)
            .Put(SampleRun("b" + std::to_string(i), "2026-12-13T09:00:00.000Z", "OK"));
        forwarder.wake();
        forwarder.hold();
        EXPECT_FALSE(forwarder.sending());
        forwarder.hold();
        forwarder.release();
        EXPECT_FALSE(forwarder.sending());
        forwarder.release();
    }
    ASSERT_TRUE(waitFor([&] { return count() == "21"; }));
}

} // namespace
} // namespace telvir::journal
