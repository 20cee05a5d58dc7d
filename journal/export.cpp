/*
 * Turns journal run records into CSV, JSON and an HTML report. fields() alone maps a RunRecord
 * onto Header's column order; ToCsv and ToJson both use it, so they keep the same columns, and
 * ToJson then puts numbers back over the numeric columns. HtmlReport sorts each finished automatic
 * run by its shown result into OK, module failure, station fault or other, counts these per UTC
 * day and per station in Day, draws the daily counts with chart(), and lists the latest failures.
 * Journal text placed in the page passes through validUtf8 and then html.
 */
#include "journal/export.h"

#include "common/translation.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <optional>

namespace telvir::journal {
namespace {

using json = nlohmann::json;

// The column names, in output order. fields() must return exactly this many values in this order,
// because ToJson pairs them by index.
constexpr const char* Header[] = {"uuid",        "command",    "source",       "started_utc",  "ended_utc",
                                  "station",     "host",        "user",       "program_version", "port_backend", "port_base",
                                  "profile",     "tick_us",    "image_name",   "image_sha256", "id_words",
                                  "serial",      "device_id",  "revision",     "result",       "failed_step",
                                  "ticks",       "rows_written", "erases",     "log"};

// Hex with a trailing "h": 888 gives "378h". No base gives an empty text, which fields() then
// turns into an absent value.
std::string portBase(const std::optional<std::int64_t>& base) {
    if (!base) return {};
    char text[24];
    std::snprintf(text, sizeof text, "%llXh", static_cast<unsigned long long>(*base));
    return text;
}

// Three decimals: 4.5 gives "4.500".
std::string tick(const std::optional<double>& us) {
    if (!us) return {};
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", *us);
    return text;
}

// The values of one run in Header's order, as text; nullopt where the run has none.
std::vector<std::optional<std::string>> fields(const RunRecord& r) {
    // Empty text counts as absent, so it becomes an empty CSV field and a JSON null.
    auto t = [](const std::string& s) { return s.empty() ? std::nullopt : std::optional<std::string>(s); };
    auto n = [](const std::optional<std::int64_t>& v) {
        return v ? std::optional<std::string>(std::to_string(*v)) : std::nullopt;
    };
    // The order here must follow Header entry by entry.
    return {t(r.uuid),        t(r.command),      t(r.source),         t(r.startedUtc),  t(r.endedUtc),
            t(r.station),     t(r.host),        t(r.user),         t(r.programVersion), t(r.portBackend), t(portBase(r.portBase)),
            t(r.profile),     t(tick(r.tickMicroseconds)), t(r.imageName), t(r.imageSha256), t(r.idWords),
            n(r.serial),      t(r.deviceId),     n(r.revision),       ShownResult(r),   t(r.failedStep),
            n(r.ticks),       n(r.rowsWritten),  n(r.erases),         t(r.log)};
}

// Quotes a field only when it holds a comma, a quote, CR or LF, and doubles each inner quote:
// a"b,c becomes "a""b,c".
std::string csvField(const std::string& s) {
    if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
    std::string q = "\"";
    for (const char c : s) {
        if (c == '"') q += '"';
        q += c;
    }
    return q + "\"";
}

// Escapes the five characters that are special in HTML text and attribute values: a<"b" becomes
// a&lt;&quot;b&quot;.
std::string html(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Text that is not valid UTF-8 (a log line from a damaged journal) must not break the page's
// encoding: the JSON library's replacing dump gives valid UTF-8 back.
std::string validUtf8(const std::string& s) {
    // Dumping with the replace handler turns invalid bytes into U+FFFD inside a quoted JSON
    // string; parsing it back removes the quotes and escapes again.
    const std::string quoted = json(s).dump(-1, ' ', false, json::error_handler_t::replace);
    return json::parse(quoted).get<std::string>();
}

// Formats a single double. Output longer than 63 characters is cut short.
std::string fmt(const char* format, double a) {
    char text[64];
    std::snprintf(text, sizeof text, format, a);
    return text;
}

// A fault of the station or of its operator: the module was not (or not wholly) worked on, and
// says nothing about the module itself.
bool isStationFault(const std::string& shown) {
    // A result that is not in this list and is neither Ok nor Failed is counted as "other"
    // (stopped) in a Day.
    for (const char* r : {results::WrongConnection, results::PortError, results::AdapterCheck, results::NoChip,
                          results::NoImage, results::Error, results::Interrupted})
        if (shown == r) return true;
    return false;
}

// Rows shown under "Last failures" are module failures and station faults, never "other" results.
bool isFailure(const std::string& shown) { return shown == results::Failed || isStationFault(shown); }

struct Day {
    int ok = 0, failed = 0, station = 0, other = 0;  // failed: the module's own faults (X)
    int runs() const { return ok + failed + station + other; }
    // A Day with no runs gives a rate of 0 rather than a division by zero. With 3 failed out of 12
    // runs the rate is 25.0.
    double failureRate() const { return runs() ? 100.0 * failed / runs() : 0.0; }
    double stationRate() const { return runs() ? 100.0 * station / runs() : 0.0; }
};

// "2026-12-13T03:41:07.215Z" in the local time of the machine making the report, with its offset
// from UTC; empty for a text that is no such time.
std::string localTime(const std::string& utc) {
    // Needs at least the 19 characters of date and time; fractional seconds and the zone letter
    // are not read.
    std::tm t{};
    if (utc.size() < 19 || std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &t.tm_year, &t.tm_mon, &t.tm_mday,
                                       &t.tm_hour, &t.tm_min, &t.tm_sec) != 6)
        return {};
    // struct tm counts years from 1900 and months from 0.
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    // timegm reads the fields as UTC, where mktime would read them as local time.
    const std::time_t when = timegm(&t);
    std::tm local{};
    if (when == static_cast<std::time_t>(-1) || !localtime_r(&when, &local)) return {};
    char text[64];
    // strftime returns 0 when the text does not fit the buffer, and that gives an empty result.
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z (UTC%z)", &local) == 0) return {};
    return text;
}

// A UTC time with the local time beside it.
std::string bothTimes(const std::string& utc) {
    const std::string local = localTime(utc);
    // The local time is added only when the conversion succeeded.
    return html(validUtf8(utc)) + (local.empty() ? std::string() : " (" + html(validUtf8(local)) + ")");
}

// The headings of a Day's columns, shared by the table per day and the one per station.
std::string countHeadings() {
    // The heading order must match the cell order of the day and station rows: runs, OK, X,
    // station, stopped, then the two rates.
    std::string s = "<th>" + std::string(Tr("runs")) + "</th><th>OK</th>";
    for (const char* name : {N_("X (module)"), N_("station or operator"), N_("stopped"), N_("module fault rate"),
                             N_("station or operator rate")})
        s += "<th>" + std::string(Tr(name)) + "</th>";
    return s + "</tr>\n";
}

std::string chart(const std::vector<std::pair<std::string, Day>>& days) {
    // Canvas size and the left, right, top and bottom margins, which leave a plot area of 840 ×
    // 238.
    constexpr double W = 960, H = 340, L = 56, R = 64, T = 24, B = 78;
    const double plotW = W - L - R, plotH = H - T - B;
    // maxRuns starts at 1, so top is never 0 and y() never divides by it.
    int maxRuns = 1;
    for (const auto& d : days) maxRuns = std::max(maxRuns, d.second.runs());
    // A round top for the count axis: 1, 2, 5 times a power of ten.
    double step = 1;
    // For maxRuns 37: 37/2 = 18.5 and 37/5 = 7.4 are both over 5, so step becomes 10, and 3.7 ends
    // the loop; top is 40. For maxRuns 12: 12/2 = 6 but 12/5 = 2.4, so step is 5 and top is 15.
    while (maxRuns / step > 5) {
        if (maxRuns / (step * 2) <= 5) { step *= 2; break; }
        if (maxRuns / (step * 5) <= 5) { step *= 5; break; }
        step *= 10;
    }
    const double top = std::ceil(maxRuns / step) * step;
    // Each day gets an equal slot. A bar fills 62 % of its slot and is never narrower than 1 px.
    const double slot = days.empty() ? plotW : plotW / static_cast<double>(days.size());
    const double barW = std::max(1.0, slot * 0.62);
    // Counts map from the plot bottom (T + plotH) up to T at top. Rates map 0–100 % onto the same
    // height for the right axis.
    auto y = [&](double runs) { return T + plotH - plotH * runs / top; };
    auto yRate = [&](double rate) { return T + plotH - plotH * rate / 100.0; };

    std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fmt("%.0f", W) + "\" height=\"" +
                    fmt("%.0f", H) + "\" viewBox=\"0 0 " + fmt("%.0f", W) + " " + fmt("%.0f", H) +
                    "\" role=\"img\" aria-label=\"" + Tr("Automatic runs and failure rate per day") + "\" "
                    "font-family=\"Liberation Sans, Arial, sans-serif\" font-size=\"12\">\n";
    // The 1e-9 allowance keeps floating-point additions from dropping the top grid line.
    for (double v = 0; v <= top + 1e-9; v += step) {
        s += "<line x1=\"" + fmt("%.1f", L) + "\" x2=\"" + fmt("%.1f", L + plotW) + "\" y1=\"" + fmt("%.1f", y(v)) +
             "\" y2=\"" + fmt("%.1f", y(v)) + "\" stroke=\"#ddd\"/>\n";
        s += "<text x=\"" + fmt("%.1f", L - 6) + "\" y=\"" + fmt("%.1f", y(v) + 4) + "\" text-anchor=\"end\">" +
             fmt("%.0f", v) + "</text>\n";
    }
    for (int rate = 0; rate <= 100; rate += 25)
        s += "<text x=\"" + fmt("%.1f", L + plotW + 6) + "\" y=\"" + fmt("%.1f", yRate(rate) + 4) +
             "\" fill=\"#1e3a8a\">" + std::to_string(rate) + " %</text>\n";
    s += "<text x=\"14\" y=\"" + fmt("%.1f", T + plotH / 2) + "\" transform=\"rotate(-90 14 " +
         fmt("%.1f", T + plotH / 2) + ")\" text-anchor=\"middle\">" + Tr("automatic runs") + "</text>\n";
    s += "<text x=\"" + fmt("%.1f", W - 8) + "\" y=\"" + fmt("%.1f", T + plotH / 2) + "\" transform=\"rotate(90 " +
         fmt("%.1f", W - 8) + " " + fmt("%.1f", T + plotH / 2) + ")\" text-anchor=\"middle\" fill=\"#1e3a8a\">" +
         Tr("failure rate") + "</text>\n";

    // Keeps to about 30 date labels: 61 days gives (61 + 29) / 30 = 3, so every third day is
    // labelled.
    const std::size_t labelEvery = std::max<std::size_t>(1, (days.size() + 29) / 30);
    std::string line;
    for (std::size_t i = 0; i < days.size(); ++i) {
        const Day& d = days[i].second;
        const double x = L + slot * (static_cast<double>(i) + 0.5);
        double base = 0;
        // Segments stack in a fixed order: OK, X, station, then stopped. Each starts where the one
        // before ended, and zero counts are skipped.
        for (const auto& [count, color, name] : {std::tuple{d.ok, "#43a047", "OK"}, std::tuple{d.failed, "#e53935", "X"},
                                                 std::tuple{d.station, "#fb8c00", N_("station or operator fault")},
                                                 std::tuple{d.other, "#9e9e9e", "stopped"}}) {
            if (count == 0) continue;
            s += "<rect class=\"bar\" x=\"" + fmt("%.1f", x - barW / 2) + "\" y=\"" + fmt("%.1f", y(base + count)) +
                 "\" width=\"" + fmt("%.1f", barW) + "\" height=\"" + fmt("%.1f", y(base) - y(base + count)) +
                 "\" fill=\"" + color + "\"><title>" + html(days[i].first) + ": " + std::to_string(count) + " " +
                 Tr(name) + "</title></rect>\n";
            base += count;
        }
        // Points of the rate line, as "x,y" pairs separated by spaces.
        line += (line.empty() ? "" : " ") + fmt("%.1f", x) + "," + fmt("%.1f", yRate(d.failureRate()));
        if (i % labelEvery == 0)
            s += "<text x=\"" + fmt("%.1f", x) + "\" y=\"" + fmt("%.1f", T + plotH + 14) + "\" transform=\"rotate(-45 " +
                 fmt("%.1f", x) + " " + fmt("%.1f", T + plotH + 14) + ")\" text-anchor=\"end\">" +
                 html(days[i].first) + "</text>\n";
    }
    s += "<line x1=\"" + fmt("%.1f", L) + "\" x2=\"" + fmt("%.1f", L + plotW) + "\" y1=\"" + fmt("%.1f", T + plotH) +
         "\" y2=\"" + fmt("%.1f", T + plotH) + "\" stroke=\"#444\"/>\n";
    if (!line.empty()) {
        s += "<polyline class=\"rate\" points=\"" + line + "\" fill=\"none\" stroke=\"#1e3a8a\" stroke-width=\"2\"/>\n";
        for (std::size_t i = 0; i < days.size(); ++i) {
            const double x = L + slot * (static_cast<double>(i) + 0.5);
            s += "<circle cx=\"" + fmt("%.1f", x) + "\" cy=\"" + fmt("%.1f", yRate(days[i].second.failureRate())) +
                 "\" r=\"3.5\" fill=\"#1e3a8a\"><title>" + html(days[i].first) + ": " +
                 Tr("{1} % X", {fmt("%.1f", days[i].second.failureRate())}) + "</title></circle>\n";
        }
    }
    // Legend items sit at fixed offsets from the left margin, along one row near the bottom.
    const double ly = H - 16;
    s += "<rect x=\"" + fmt("%.0f", L) + "\" y=\"" + fmt("%.0f", ly - 10) + "\" width=\"12\" height=\"12\" fill=\"#43a047\"/>"
         "<text x=\"" + fmt("%.0f", L + 16) + "\" y=\"" + fmt("%.0f", ly) + "\">OK</text>"
         "<rect x=\"" + fmt("%.0f", L + 60) + "\" y=\"" + fmt("%.0f", ly - 10) + "\" width=\"12\" height=\"12\" fill=\"#e53935\"/>"
         "<text x=\"" + fmt("%.0f", L + 76) + "\" y=\"" + fmt("%.0f", ly) + "\">" + Tr("X (module)") + "</text>"
         "<rect x=\"" + fmt("%.0f", L + 160) + "\" y=\"" + fmt("%.0f", ly - 10) + "\" width=\"12\" height=\"12\" fill=\"#fb8c00\"/>"
         "<text x=\"" + fmt("%.0f", L + 176) + "\" y=\"" + fmt("%.0f", ly) + "\">" + Tr("station or operator") + "</text>"
         "<rect x=\"" + fmt("%.0f", L + 330) + "\" y=\"" + fmt("%.0f", ly - 10) + "\" width=\"12\" height=\"12\" fill=\"#9e9e9e\"/>"
         "<text x=\"" + fmt("%.0f", L + 346) + "\" y=\"" + fmt("%.0f", ly) + "\">" + Tr("stopped") + "</text>"
         "<line x1=\"" + fmt("%.0f", L + 430) + "\" x2=\"" + fmt("%.0f", L + 456) + "\" y1=\"" + fmt("%.0f", ly - 4) +
         "\" y2=\"" + fmt("%.0f", ly - 4) + "\" stroke=\"#1e3a8a\" stroke-width=\"2\"/>"
         "<text x=\"" + fmt("%.0f", L + 462) + "\" y=\"" + fmt("%.0f", ly) + "\">" + Tr("module fault rate, X (right axis)") + "</text>\n";
    s += "</svg>\n";
    return s;
}

} // namespace

// Lines end in CRLF. Absent values leave nothing between the commas, and the header names are
// written without quoting.
std::string ToCsv(const std::vector<RunRecord>& runs) {
    std::string out;
    for (const char* h : Header) out += (out.empty() ? "" : ",") + std::string(h);
    out += "\r\n";
    for (const RunRecord& r : runs) {
        bool first = true;
        for (const auto& f : fields(r)) {
            if (!first) out += ',';
            first = false;
            if (f) out += csvField(*f);
        }
        out += "\r\n";
    }
    return out;
}

std::string ToJson(const std::vector<RunRecord>& runs) {
    // Keys in the order of the CSV's columns (ordered_json keeps the order they are set in).
    using ordered = nlohmann::ordered_json;
    ordered all = ordered::array();
    for (const RunRecord& r : runs) {
        ordered o = ordered::object();
        const auto f = fields(r);
        // Every column is set as text or null first; the loop below then puts numbers over the
        // numeric ones.
        for (std::size_t i = 0; i < f.size(); ++i) o[Header[i]] = f[i] ? ordered(*f[i]) : ordered(nullptr);
        // Numbers stay numbers for a script (the CSV's "378h" is 888 here).
        for (const auto& [key, value] : {std::pair{"serial", r.serial}, std::pair{"revision", r.revision},
                                         std::pair{"ticks", r.ticks}, std::pair{"rows_written", r.rowsWritten},
                                         std::pair{"erases", r.erases}, std::pair{"port_base", r.portBase}})
            o[key] = value ? ordered(*value) : ordered(nullptr);
        // tick_us becomes a number here, so 4.5 stays 4.5 instead of the CSV's "4.500".
        o["tick_us"] = r.tickMicroseconds ? ordered(*r.tickMicroseconds) : ordered(nullptr);
        all.push_back(std::move(o));
    }
    // The replace handler keeps invalid UTF-8 in journal text from making dump throw.
    return all.dump(2, ' ', false, ordered::error_handler_t::replace) + "\n";
}

std::string HtmlReport(const std::vector<RunRecord>& runs, const ReportOptions& options) {
    // byDay is keyed by the first 10 characters of startedUtc, the UTC date. byStation is keyed by
    // station, or by host when station is empty. Both maps keep their keys sorted, so days run
    // from oldest to newest.
    std::map<std::string, Day> byDay, byStation;
    std::map<std::string, int> byResult;
    int automatic = 0;
    for (const RunRecord& r : runs) {
        const std::string shown = ShownResult(r);
        // Every row is counted here, including manual commands and runs still going.
        ++byResult[r.command == "auto" ? Tr("automatic run: {1}", {shown}) : Tr("manual command: {1}", {shown})];
        // Only automatic runs that have finished and have a date reach the per-day and per-station
        // counts.
        if (r.command != "auto" || shown == results::Running || r.startedUtc.size() < 10) continue;
        ++automatic;
        // Each counted run adds to two Days: its date and its station.
        for (Day* d : {&byDay[r.startedUtc.substr(0, 10)], &byStation[r.station.empty() ? r.host : r.station]}) {
            if (shown == results::Ok)
                ++d->ok;
            else if (shown == results::Failed)
                ++d->failed;
            else if (isStationFault(shown))
                ++d->station;
            else
                ++d->other;
        }
    }
    std::vector<std::pair<std::string, Day>> days(byDay.begin(), byDay.end());
    // The days are sorted ascending, so erasing from the front keeps the newest maxDays. A maxDays
    // of 0 or less keeps them all.
    if (options.maxDays > 0 && days.size() > static_cast<std::size_t>(options.maxDays))
        days.erase(days.begin(), days.end() - options.maxDays);

    // TRANSLATORS: the language code of the report page.
    std::string s = "<!DOCTYPE html>\n<html lang=\"" + std::string(Tr("en")) + "\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
                    html(validUtf8(options.title)) + "</title>\n<style>\n"
                    "body{font-family:'Liberation Sans',Arial,sans-serif;margin:24px;color:#222;max-width:1000px}\n"
                    "h1{font-size:22px;margin:0 0 4px}h2{font-size:17px;margin:28px 0 8px}h3{font-size:14px;margin:0 0 6px}\n"
                    "table{border-collapse:collapse;font-size:13px}td,th{border:1px solid #ccc;padding:3px 8px;text-align:right}\n"
                    "th{background:#f2f2f2}td.l,th.l{text-align:left}.fail{color:#c62828;font-weight:bold}\n"
                    "section{border:1px solid #e0b4b4;background:#fff8f8;padding:8px 12px;margin:10px 0}\n"
                    "pre{background:#fff;border:1px solid #ddd;padding:6px;font-size:12px;white-space:pre-wrap;margin:6px 0 0}\n"
                    ".meta{font-size:12px;color:#555}\n</style>\n</head>\n<body>\n";
    s += "<h1>" + html(validUtf8(options.title)) + "</h1>\n";
    s += "<p class=\"meta\">" + TrN("{1} row", "{1} rows", runs.size(), {std::to_string(runs.size())}) + ", " +
         TrN("{1} automatic run", "{1} automatic runs", static_cast<unsigned long>(automatic), {std::to_string(automatic)});
    // The range is taken from the first and last rows as they are ordered in runs.
    if (!runs.empty())
        s += Tr(", from {1} to {2}", {bothTimes(runs.front().startedUtc), bothTimes(runs.back().startedUtc)});
    if (!options.generatedUtc.empty()) s += Tr(". Made {1}", {bothTimes(options.generatedUtc)});
    s += std::string(Tr(". Days are UTC days; local times are this computer's.")) + "</p>\n";

    s += "<h2>" + std::string(Tr("Automatic runs per day")) + "</h2>\n";
    if (days.empty())
        s += "<p>" + std::string(Tr("No automatic run in the journal.")) + "</p>\n";
    else
        s += chart(days);
    if (!days.empty()) {
        s += "<table>\n<tr><th class=\"l\">" + std::string(Tr("day")) + "</th>" + countHeadings();
        // The table lists the newest day first, the reverse of the chart.
        for (auto it = days.rbegin(); it != days.rend(); ++it) {
            const Day& d = it->second;
            s += "<tr><td class=\"l\">" + html(validUtf8(it->first)) + "</td><td>" + std::to_string(d.runs()) +
                 "</td><td>" + std::to_string(d.ok) + "</td><td>" + std::to_string(d.failed) + "</td><td>" +
                 std::to_string(d.station) + "</td><td>" + std::to_string(d.other) + "</td><td>" +
                 fmt("%.1f %%", d.failureRate()) + "</td><td>" + fmt("%.1f %%", d.stationRate()) + "</td></tr>\n";
        }
        s += "</table>\n<p class=\"meta\">" +
             std::string(Tr("X: the module failed a step. Station or operator: wrong connection, port error, adapter"
                            " check, no chip, no image, error, interrupted &mdash; the module was not worked on to its"
                            " end and its X says nothing about it.")) +
             "</p>\n";
    }

    // A journal gathered from a line of stations: the same counts per station.
    if (byStation.size() > 1) {
        // The per-station table appears only when the journal holds more than one station.
        s += "<h2>" + std::string(Tr("Automatic runs per station")) + "</h2>\n<table>\n<tr><th class=\"l\">" +
             Tr("station") + "</th>" + countHeadings();
        for (const auto& [name, d] : byStation)
            s += "<tr><td class=\"l\">" + html(validUtf8(name)) + "</td><td>" + std::to_string(d.runs()) + "</td><td>" +
                 std::to_string(d.ok) + "</td><td>" + std::to_string(d.failed) + "</td><td>" + std::to_string(d.station) +
                 "</td><td>" + std::to_string(d.other) + "</td><td>" + fmt("%.1f %%", d.failureRate()) + "</td><td>" +
                 fmt("%.1f %%", d.stationRate()) + "</td></tr>\n";
        s += "</table>\n";
    }

    s += "<h2>" + std::string(Tr("All rows by result")) + "</h2>\n<table>\n<tr><th class=\"l\">" + Tr("kind and result") +
         "</th><th>" + Tr("rows") + "</th></tr>\n";
    // Rows come in the map's key order, which is the sort order of the translated texts.
    for (const auto& [name, count] : byResult)
        s += "<tr><td class=\"l\">" + html(validUtf8(name)) + "</td><td>" + std::to_string(count) + "</td></tr>\n";
    s += "</table>\n";

    s += "<h2>" + std::string(Tr("Last failures")) + "</h2>\n";
    int shown = 0;
    // Walks from the end of runs, so the latest failures come first, and stops after lastFailures
    // sections.
    for (auto it = runs.rbegin(); it != runs.rend() && shown < options.lastFailures; ++it) {
        const RunRecord& r = *it;
        const std::string result = ShownResult(r);
        if (!isFailure(result)) continue;
        ++shown;
        s += "<section>\n<h3>" + bothTimes(r.startedUtc) + " &mdash; " + html(validUtf8(r.command)) +
             " &mdash; <span class=\"fail\">" + html(result) + "</span>";
        if (r.serial) s += " &mdash; " + Tr("serial {1}", {std::to_string(*r.serial)});
        s += "</h3>\n<div class=\"meta\">";
        std::string meta;
        // Skips empty values and joins the rest with a middle dot.
        auto add = [&](const char* name, const std::string& value) {
            if (!value.empty()) meta += (meta.empty() ? "" : " &middot; ") + std::string(Tr(name)) + " " + html(validUtf8(value));
        };
        add(N_("failed step:"), r.failedStep);
        add(N_("ID words:"), r.idWords);
        add(N_("station:"), r.station.empty() ? r.host : r.station);
        // The host is listed on its own only when a station name is set and differs from it.
        if (!r.station.empty() && r.station != r.host) add(N_("host:"), r.host);
        add(N_("user:"), r.user);
        add(N_("port:"), r.portBackend);
        add(N_("image:"), r.imageName);
        // Only the first 16 hex digits of the hash are shown.
        add("SHA-256:", r.imageSha256.substr(0, 16));
        add(N_("ended:"), r.endedUtc);
        s += meta + "</div>\n";
        s += "<pre>" + (r.log.empty() ? std::string(Tr("(no log lines)")) : html(validUtf8(r.log))) + "</pre>\n</section>\n";
    }
    // shown counts failure sections, so the note appears only when none was written.
    if (shown == 0) s += "<p>" + std::string(Tr("No failures.")) + "</p>\n";
    s += "</body>\n</html>\n";
    return s;
}

} // namespace telvir::journal
