/*
 * Scans the text after an end record for another record, and words the message for that case.
 */
#include "image/hex_end.h"

#include "common/translation.h"

namespace telvir {

std::size_t FindRecordAfterEnd(std::string_view rest, std::size_t endLine) {
    // Numbering continues from endLine, so the first line of rest is endLine + 1; endLine 10 with
    // rest "\n:00000001FF" returns 12.
    std::size_t number = endLine;
    std::size_t pos = 0;
    while (pos < rest.size()) {
        std::size_t eol = rest.find('\n', pos);
        if (eol == std::string_view::npos) eol = rest.size();
        const std::string_view line = rest.substr(pos, eol - pos);
        pos = eol + 1;
        ++number;
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first != std::string_view::npos && line[first] == ':') return number;
    }
    // 0 never names a real line here, since every counted line is above endLine.
    return 0;
}

std::string RecordsAfterEndMessage(std::size_t line) {
    return Tr("records after the end record at line {1} (two files joined?)", {std::to_string(line)});
}

} // namespace telvir
