// telvir-prog and the line's server journal, end to end against a real PostgreSQL server and
// simulated modules: eight stations at once, a server that goes away mid-way, a role without
// rights and a wrong password.
#include "pg_cluster.h"

#include "common/file_io.h"
#include "tests/support/prog_run.h"

#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace telvir {
namespace {

namespace fs = std::filesystem;
using testing::PgCluster;

using test::ProgRun;

class ServerJournalE2e : public test::ScratchFolderTest {
protected:
    ServerJournalE2e() : ScratchFolderTest("telvir-server-e2e") {}
    void SetUp() override {
        ScratchFolderTest::SetUp();
        tag_ = "e" + std::to_string(::getpid());
        passfile_ = (dir_ / "pgpass").string();
    }

    // A shell line run in the test's folder with the password file and a state folder per station.
    ProgRun shell(const std::string& line) {
        return test::RunShell("cd '" + dir_.string() + "' && export PGPASSFILE='" + passfile_ + "' && { " + line + "\n}",
                              dir_ / "stderr.txt");
    }
    // telvir-prog as station `station` (its own state folder and simulated module).
    static std::string prog(const std::string& station, const std::string& args) {
        return "XDG_STATE_HOME=\"$PWD/" + station + "\" '" TELVIR_PROG "' " + args;
    }
    static std::string autoRun(const std::string& station, const std::string& server) {
        return prog(station, "--simulate --sim-state " + station + ".sim --profile fast --journal-server '" + server +
                                 "' --station " + station + " auto");
    }

    std::string tag_, passfile_;
};

TEST_F(ServerJournalE2e, EightStationsAtOnceEveryRowArrivesExactlyOnce) {
    PgCluster cluster;
    const std::string db = "line_" + tag_;
    cluster.freshDatabase(db, passfile_);
    constexpr int Stations = 8, Runs = 25;
    std::string all;
    for (int s = 1; s <= Stations; ++s) {
        const std::string station = "st" + std::to_string(s);
        cluster.loginRole(tag_ + "_" + station, "telvir_station", passfile_);
        // One process per station, its runs one after the other, every station at the same time.
        all += "(for i in $(seq " + std::to_string(Runs) + "); do " +
               autoRun(station, cluster.url(db, tag_ + "_" + station)) + " >/dev/null 2>>" + station +
               ".err || echo \"" + station + " run $i: $?\"; done) & ";
    }
    const ProgRun line = shell(all + "wait");
    ASSERT_EQ(line.out, "") << "runs that failed";
    const std::string reader = tag_ + "_quality";
    cluster.loginRole(reader, "telvir_reader", passfile_);
    const std::string readerUrl = cluster.url(db, reader);

    EXPECT_EQ(cluster.value("SELECT count(*) FROM telvir.runs", db), std::to_string(Stations * Runs));
    EXPECT_EQ(cluster.value("SELECT count(DISTINCT uuid) FROM telvir.runs WHERE result = 'OK'", db),
              std::to_string(Stations * Runs));
    for (int s = 1; s <= Stations; ++s) {
        const std::string station = "st" + std::to_string(s);
        SCOPED_TRACE(station);
        EXPECT_EQ(ReadWholeFile(dir_ / (station + ".err")), "");
        // The station's own journal and the server hold the same runs, and nothing waits.
        const ProgRun local = shell(prog(station, "--journal '" + station + "/telvir/journal.sqlite' journal export --json"));
        const ProgRun server = shell(prog(station, "--journal-server '" + readerUrl + "' journal export --json --station " + station));
        ASSERT_EQ(local.code, 0) << local.err;
        ASSERT_EQ(server.code, 0) << server.err;
        // Every column as the station wrote it, on both sides.
        const auto localRows = nlohmann::json::parse(local.out), serverRows = nlohmann::json::parse(server.out);
        EXPECT_EQ(localRows.size(), static_cast<std::size_t>(Runs));
        EXPECT_EQ(localRows, serverRows);
        const ProgRun pending = shell(prog(station, "--journal-server '" + readerUrl + "' journal list --pending"));
        EXPECT_NE(pending.out.find("0 runs wait to be sent"), std::string::npos) << pending.out;
    }

    // One report for the line: a column and a count per station, a filter for one.
    const ProgRun report = shell(prog("st1", "--journal-server '" + readerUrl + "' journal report --html line.html"));
    ASSERT_EQ(report.code, 0) << report.err;
    const std::string page = ReadWholeFile(dir_ / "line.html");
    EXPECT_NE(page.find("Automatic runs per station"), std::string::npos);
    for (int s = 1; s <= Stations; ++s)
        EXPECT_NE(page.find("<td class=\"l\">st" + std::to_string(s) + "</td><td>25</td><td>25</td>"), std::string::npos);
    const ProgRun one = shell(prog("st1", "--journal-server '" + readerUrl + "' journal list --station st3"));
    EXPECT_NE(one.out.find("\n25 runs\n"), std::string::npos) << one.out;
    EXPECT_EQ(one.out.find(" st1 "), std::string::npos);
}

TEST_F(ServerJournalE2e, AServerStoppedMidwayLosesNothingAndDoublesNothing) {
    // Its own cluster: the shared one must not go away under the other tests.
    const std::string pathFile = (dir_ / "cluster.path").string();
    ASSERT_EQ(shell("'" TELVIR_PG_SCRIPT "' start '" + pathFile + "' -c fsync=off").code, 0);
    PgCluster cluster(pathFile);
    const std::string db = "line";
    cluster.freshDatabase(db, passfile_);
    cluster.loginRole("st1", "telvir_station", passfile_);
    const std::string url = cluster.url(db, "st1");

    std::vector<int> codes;
    std::string downMessages;
    for (int i = 0; i < 12; ++i) {
        if (i == 4) {
            ASSERT_EQ(shell("'" TELVIR_PG_SCRIPT "' pause '" + pathFile + "'").code, 0);
        }
        if (i == 8) {
            ASSERT_EQ(shell("'" TELVIR_PG_SCRIPT "' resume '" + pathFile + "'").code, 0);
        }
        const ProgRun r = shell(autoRun("st1", url));
        codes.push_back(r.code);
        if (i >= 4 && i < 8) downMessages += r.err;
    }
    // Each run ended as it would without a server; the runs made while it was down say they wait.
    EXPECT_EQ(codes, std::vector<int>(12, 0));
    EXPECT_NE(downMessages.find("wait in"), std::string::npos) << downMessages;
    EXPECT_EQ(cluster.value("SELECT count(*) FROM telvir.runs", db), "4");

    const ProgRun waiting = shell(prog("st1", "--journal-server '" + url + "' journal list --pending"));
    EXPECT_NE(waiting.out.find("8 runs wait to be sent"), std::string::npos) << waiting.out;
    const ProgRun sync = shell(prog("st1", "--journal-server '" + url + "' journal sync"));
    EXPECT_EQ(sync.code, 0) << sync.err;
    EXPECT_NE(sync.out.find("8 runs sent, 0 runs wait"), std::string::npos) << sync.out;
    EXPECT_EQ(cluster.value("SELECT count(*) FROM telvir.runs", db), "12");
    EXPECT_EQ(cluster.value("SELECT count(DISTINCT uuid) FROM telvir.runs WHERE result = 'OK'", db), "12");
    // Again: nothing more to send, nothing doubled.
    EXPECT_NE(shell(prog("st1", "--journal-server '" + url + "' journal sync")).out.find("0 runs sent, 0 runs wait"),
              std::string::npos);
    EXPECT_EQ(cluster.value("SELECT count(*) FROM telvir.runs", db), "12");
    shell("'" TELVIR_PG_SCRIPT "' stop '" + pathFile + "'");
}

TEST_F(ServerJournalE2e, ARoleWithoutRightsOrAWrongPasswordIsToldClearlyAndTheRowsWait) {
    PgCluster cluster;
    const std::string db = "refusals_" + tag_;
    cluster.freshDatabase(db, passfile_);
    const std::string stranger = tag_ + "_stranger", wrong = tag_ + "_wrongpw";
    cluster.loginRole(stranger, "", passfile_);
    // The role's real password is on the server; the station's password file holds another one.
    const std::string realPassword = PgCluster::randomPassword(), typo = "Typo" + PgCluster::randomPassword();
    cluster.admin("CREATE ROLE " + wrong + " LOGIN PASSWORD '" + realPassword + "' IN ROLE telvir_station");
    PgCluster::addPassword(passfile_, wrong, typo);

    struct Case {
        std::string station, server, words;
    };
    const Case cases[] = {
        {"norights", cluster.url(db, stranger), "lacks the rights"},
        {"badpassword", cluster.url(db, wrong), "refused the password of role " + wrong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.station);
        const ProgRun run = shell(autoRun(c.station, c.server));
        EXPECT_EQ(run.code, 0) << run.err;
        EXPECT_NE(run.out.find("result: OK"), std::string::npos);
        EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("1 run waits"), std::string::npos) << run.err;
        const ProgRun pending = shell(prog(c.station, "--journal-server '" + c.server + "' journal list --pending"));
        EXPECT_NE(pending.out.find("1 run waits to be sent"), std::string::npos) << pending.out;
        const ProgRun sync = shell(prog(c.station, "--journal-server '" + c.server + "' journal sync"));
        EXPECT_EQ(sync.code, 6);
        EXPECT_NE(sync.err.find(c.words), std::string::npos) << sync.err;
        for (const ProgRun* r : {&run, &pending, &sync})
            for (const std::string& secret : {realPassword, typo}) {
                EXPECT_EQ(r->out.find(secret), std::string::npos);
                EXPECT_EQ(r->err.find(secret), std::string::npos);
            }
    }
    EXPECT_EQ(cluster.value("SELECT count(*) FROM telvir.runs", db), "0");

    // A password on the command line is refused before anything runs, and not repeated.
    const ProgRun inline_ = shell(prog("inline", "--journal-server 'host=/nonexistent user=x password=Pass-In-Line-42' "
                                                 "journal list"));
    EXPECT_EQ(inline_.code, 4);
    EXPECT_NE(inline_.err.find("~/.pgpass"), std::string::npos) << inline_.err;
    EXPECT_EQ(inline_.err.find("Pass-In-Line-42"), std::string::npos) << inline_.err;
}

} // namespace
} // namespace telvir
