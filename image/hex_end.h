#pragma once
// What may follow an Intel HEX end record. Compilers and editors put comments and blank lines
// there; a record there means two files were joined (`cat boot.hex app.hex`), and a reader that
// stopped at the first end record would load only the first file.
#include <cstddef>
#include <string>
#include <string_view>

namespace telvir {

// The 1-based line number of the first record (a line whose first non-blank character is ':')
// in `rest`, the text after the end record's line; `endLine` is the end record's own line number.
// 0 when `rest` holds no record.
std::size_t FindRecordAfterEnd(std::string_view rest, std::size_t endLine);

// "records after the end record at line N (two files joined?)"
std::string RecordsAfterEndMessage(std::size_t line);

} // namespace telvir
