// CSV, JSON and the HTML report of the journal's runs.
#include "journal/export.h"
#include "journal/process_identity.h"
#include "tests/support/journal_samples.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace telvir::journal {
namespace {

RunRecord run(const std::string& uuid, const std::string& started, const std::string& result,
              const std::string& command = "auto") {
    RunRecord r;
    r.uuid = uuid;
    r.command = command;
    r.startedUtc = started;
    r.result = result;
    r.writer = ThisWriter();
    return r;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

using telvir::test::ParseCsv;

TEST(JournalExport, CsvQuotesWhatNeedsItAndShowsDerivedResults) {
    RunRecord a = run("a", "2026-12-13T08:00:00.000Z", "OK");
    a.serial = 4660;
    a.imageSha256 = "ab12";
    a.log = "line 1, with a comma\n\"quoted\" line 2";
    a.portBase = 0x378;
    RunRecord b = run("b", "2026-12-13T08:05:00.000Z", "");
    b.writer = "gone:1:1";
    const auto rows = ParseCsv(ToCsv({a, b}));
    ASSERT_EQ(rows.size(), 3u);
    const auto& header = rows[0];
    auto col = [&](const std::string& name) {
        return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
    };
    for (const auto& r : rows) ASSERT_EQ(r.size(), header.size());
    EXPECT_EQ(rows[1][col("log")], a.log);
    EXPECT_EQ(rows[1][col("serial")], "4660");
    EXPECT_EQ(rows[1][col("result")], "OK");
    EXPECT_EQ(rows[1][col("port_base")], "378h");
    EXPECT_EQ(rows[1][col("image_sha256")], "ab12");
    EXPECT_EQ(rows[2][col("result")], "interrupted");
    EXPECT_EQ(rows[2][col("serial")], "");
}

TEST(JournalExport, JsonIsValidEvenForBytesThatAreNotUtf8) {
    RunRecord a = run("a", "2026-12-13T08:00:00.000Z", "X");
    a.log = std::string("bad \xC3\x28 byte, кириллица");
    a.serial = 7;
    a.tickMicroseconds = 9.5;
    const auto j = nlohmann::json::parse(ToJson({a}));
    ASSERT_EQ(j.size(), 1u);
    EXPECT_EQ(j[0]["serial"], 7);
    EXPECT_EQ(j[0]["tick_us"], 9.5);
    EXPECT_TRUE(j[0]["revision"].is_null());
    EXPECT_EQ(j[0]["result"], "X");
    const std::string log = j[0]["log"];
    EXPECT_NE(log.find("кириллица"), std::string::npos);
    EXPECT_NE(log.find("\xEF\xBF\xBD"), std::string::npos);  // U+FFFD in place of the bad byte
}

TEST(JournalExport, ReportChartsAutomaticRunsPerDayAndListsTheLastFailures) {
    std::vector<RunRecord> runs = {
        run("1", "2026-12-12T08:00:00.000Z", "OK"), run("2", "2026-12-12T09:00:00.000Z", "X"),
        run("3", "2026-12-13T08:00:00.000Z", "OK"), run("4", "2026-12-13T08:10:00.000Z", "OK"),
        run("5", "2026-12-13T08:20:00.000Z", "stopped"),
        run("6", "2026-12-13T08:30:00.000Z", "X", "verify"),  // a manual command: not in the chart
        // Faults of the station or its operator say nothing about the module: counted apart from X.
        run("7", "2027-01-02T10:00:00.000Z", "wrong connection"), run("8", "2027-01-02T10:05:00.000Z", "adapter check"),
        run("9", "2027-01-02T10:10:00.000Z", "X"), run("10", "2027-01-02T10:20:00.000Z", ""),
    };
    runs[9].writer = "no-such-boot:1:1";  // never completed, its writer gone: interrupted
    runs[1].log = "Запись невозможна\n<script>alert(1)</script>";
    runs[1].failedStep = "step 6: verify";
    runs[1].serial = 99;
    // Local times beside UTC, in the zone of the computer that makes the report.
    const char* zoneBefore = std::getenv("TZ");
    const std::string savedZone = zoneBefore ? zoneBefore : "";
    setenv("TZ", "Europe/Moscow", 1);
    tzset();
    const std::string page = HtmlReport(runs, {});
    if (zoneBefore) setenv("TZ", savedZone.c_str(), 1); else unsetenv("TZ");
    tzset();
    EXPECT_EQ(count(page, "<svg"), 1u);
    // Day 12: OK and X bars; day 13: OK and stopped bars; 2 January: X and station faults.
    EXPECT_EQ(count(page, "<rect class=\"bar\""), 6u);
    EXPECT_NE(page.find("2026-12-12: 1 X"), std::string::npos);
    EXPECT_NE(page.find("2026-12-13: 2 OK"), std::string::npos);
    EXPECT_NE(page.find("2026-12-12: 50.0 % X"), std::string::npos);
    EXPECT_NE(page.find("2026-12-13: 0.0 % X"), std::string::npos);
    // Wrong connection, adapter check and the interrupted run: three station or operator faults,
    // and only the one X counts against the modules: 1 of 4 runs.
    EXPECT_NE(page.find("2027-01-02: 3 station or operator fault"), std::string::npos);
    EXPECT_NE(page.find("2027-01-02: 1 X"), std::string::npos);
    EXPECT_NE(page.find("2027-01-02: 25.0 % X"), std::string::npos);
    EXPECT_NE(page.find("<td>25.0 %</td><td>75.0 %</td>"), std::string::npos);
    // The day axis names the year: the chart spans a new year.
    EXPECT_NE(page.find(">2026-12-12</text>"), std::string::npos);
    EXPECT_NE(page.find(">2027-01-02</text>"), std::string::npos);
    EXPECT_NE(page.find("2026-12-12T09:00:00.000Z (2026-12-12 12:00:00 MSK (UTC+0300))"), std::string::npos);
    // The failed run, the failed verify, and the four faults of 2 January.
    EXPECT_EQ(count(page, "<section>"), 6u);
    EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("Запись невозможна"), std::string::npos);
    EXPECT_NE(page.find("serial 99"), std::string::npos);
    // Self-contained: nothing to run, nothing to fetch.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("src="), std::string::npos);
    EXPECT_EQ(page.find("href="), std::string::npos);
    EXPECT_EQ(page.find("@import"), std::string::npos);

    const std::string empty = HtmlReport({}, {});
    EXPECT_NE(empty.find("No automatic run"), std::string::npos);
    EXPECT_EQ(count(empty, "<svg"), 0u);
}

} // namespace
} // namespace telvir::journal
