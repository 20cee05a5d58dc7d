#pragma once
// Journal rows for the tests of the local and the server journal, and a reader of the CSV export.
#include "journal/run_record.h"

#include <string>
#include <vector>

namespace telvir::test {

// A run with every column filled, written by this process: `result` empty leaves it open
// (no end time), "X" gives it a failed step. The log holds a line break, a comma and both
// kinds of quote, the tick a value with many binary digits, so a column that is stored or
// exported loosely shows.
journal::RunRecord SampleRun(const std::string& uuid, const std::string& started, const std::string& result);

// CSV text as records of fields: quoted fields may hold commas, quotes and line breaks; records
// end in CRLF, as the export writes them.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text);

} // namespace telvir::test
