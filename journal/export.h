#pragma once
// The journal's runs as CSV, as JSON, and as a one-page HTML report with an inline SVG chart.
#include "journal/run_record.h"

#include <string>
#include <vector>

namespace telvir::journal {

// One header line, then one line per run (RFC 4180 quoting; the log keeps its line breaks
// inside its quoted field). The result column holds the shown result.
std::string ToCsv(const std::vector<RunRecord>& runs);
// An array of objects, one per run, keys as the CSV header; absent values are null. Bytes that
// are not UTF-8 become U+FFFD.
std::string ToJson(const std::vector<RunRecord>& runs);

// A self-contained page: automatic runs and their failure rate per UTC day as an inline SVG
// chart, counts by result, and the last failures with their log. No script, no link outside.
struct ReportOptions {
    std::string title = "Production journal";
    std::string generatedUtc;   // shown at the top
    int lastFailures = 20;
    int maxDays = 60;           // the chart shows the last days that had runs
};
std::string HtmlReport(const std::vector<RunRecord>& runs, const ReportOptions& options);

} // namespace telvir::journal
