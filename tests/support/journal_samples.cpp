/*
 * Test fixtures for the journal: a run record with every column filled, and a reader that splits
 * CSV text back into records of fields. SampleRun sets the end time only when a result is given
 * and a failed step only for the "X" result. ParseCsv walks the text once, switching between
 * quoted and unquoted states.
 */
#include "tests/support/journal_samples.h"

#include "journal/process_identity.h"

namespace telvir::test {

journal::RunRecord SampleRun(const std::string& uuid, const std::string& started, const std::string& result) {
    journal::RunRecord r;
    r.uuid = uuid;
    r.command = "auto";
    r.source = "cli";
    r.startedUtc = started;
    // An empty result leaves the run open, with no end time.
    r.endedUtc = result.empty() ? "" : "2026-12-13T08:00:05.125Z";
    r.station = "line-1";
    r.host = "host-1";
    r.user = "operator";
    r.programVersion = "3.1";
    r.writer = journal::ThisWriter();
    r.portBackend = "ppdev:/dev/parport0";
    r.portBase = 0x378;
    r.profile = "station";
    // A fraction with many binary digits, so a column stored or printed with too little precision
    // shows.
    r.tickMicroseconds = 10.251953125;
    r.imageName = "built-in DATAARRAY";
    r.imageSha256 = std::string(64, 'a');
    r.idWords = "FFFF 1234 0056 FFFF";
    r.serial = 0x123456;
    r.deviceId = "0420";
    r.revision = 4;
    r.result = result;
    r.failedStep = result == "X" ? "step 6: verify" : "";
    // A count larger than 32 bits can hold.
    r.ticks = 123456789012LL;
    r.rowsWritten = 0;
    r.erases = 1;
    // A Cyrillic line, a line break, a comma and both kinds of quote, to exercise CSV quoting.
    r.log = "Прогр. OK\nline, with \"quotes\" and a 'quote'";
    return r;
}

std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    // Starts with one record holding one empty field: each comma adds a field and each CRLF a
    // record.
    std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            // Inside quotes, a doubled quote stands for one literal quote; a single quote ends the
            // quoted part.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                rows.back().back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                rows.back().back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            rows.back().emplace_back();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            rows.emplace_back(1);
        } else {
            rows.back().back() += c;
        }
    }
    // A trailing CRLF leaves an empty last record, which is dropped; empty text therefore yields
    // no records.
    if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
    return rows;
}

} // namespace telvir::test
