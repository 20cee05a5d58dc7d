/*
 * Parses Intel HEX text line by line into a ChipImage and stops at the first problem, returning a
 * ChipHexResult that describe() turns into one sentence. Each line is trimmed, decoded from hex
 * pairs into bytes, and checked for length and checksum before its record type is handled. Data
 * bytes go through RegionAt to a region and offset, adding the base that 02 and 04 records set. A
 * table of the line that gave each byte, laid out by kLineIndexBase, lets a conflicting second
 * write name both lines. The image is written while records are read, so a failed read leaves the
 * bytes given before the failure in place.
 */
#include "image/chip_hex.h"

#include "common/translation.h"

#include "image/hex_end.h"

#include <array>
#include <cstdio>
#include <vector>

namespace telvir {

namespace {

// Accepts both letter cases and returns -1 for anything else, so the caller can refuse a bad digit
// instead of reading it as a value.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Where region r's bytes start in one array over every region, for the line that gave each byte.
constexpr std::array<std::uint32_t, RegionCount + 1> kLineIndexBase = [] {
    std::array<std::uint32_t, RegionCount + 1> base{};
    // With the region table the running sums are 0, 8000h, 8008h, 8108h, 8116h and 8118h, so the
    // last entry is the total byte count and region r's byte at offset o sits at base[r] + o.
    for (int r = 0; r < RegionCount; ++r) base[r + 1] = base[r] + Regions[r].size;
    return base;
}();

// Zero-padded upper-case hex of at least six digits, which fits the region addresses such as
// 300000h; a larger value prints in full.
std::string hex6(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06X", static_cast<unsigned>(v));
    return buf;
}

} // namespace

// Uses only the fields its status sets: line for all but NoEndRecord, address for OutsideChip and
// Overlap, firstLine for Overlap, and detail for BadRecord.
std::string ChipHexResult::describe() const {
    const std::string at = std::to_string(line);
    switch (status) {
    case Status::Ok: return "read";
    case Status::BadRecord: return Tr("line {1} is not a valid record ({2})", {at, Tr(detail.c_str())});
    case Status::OutsideChip:
        return Tr("line {1} puts data at address {2}h, outside every region of the chip ({3})",
                  {at, hex6(address), RegionRanges()});
    case Status::NoEndRecord: return Tr("the file ends without its end-of-file record (:00000001FF), so it was cut short");
    case Status::RecordAfterEnd: return RecordsAfterEndMessage(line);
    case Status::Overlap:
        return Tr("line {1} and line {2} give different data for address {3}h (overlapping records)",
                  {std::to_string(firstLine), at, hex6(address)});
    }
    return {};
}

ChipHexResult ReadChipHex(std::string_view text, ChipImage& image) {
    ChipHexResult result;
    // Added to the offset of every data record; it stays 0 until a 02 or 04 record sets it.
    std::uint32_t base = 0;
    // Counts every line, blank ones included, so reported numbers match an editor's numbering.
    std::size_t number = 0;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(64);
    // The line that gave each byte (0: none yet), so that a second record giving the byte another
    // value can name both lines.
    std::vector<std::uint32_t> givenAt(kLineIndexBase.back(), 0);
    // Fills in a BadRecord result for the current line and returns a copy, which the caller
    // returns at once.
    auto bad = [&](std::string detail) {
        result.status = ChipHexResult::Status::BadRecord;
        result.line = number;
        result.detail = std::move(detail);
        return result;
    };
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++number;
        // Strips trailing CR, spaces and tabs, so CRLF files and padded lines parse; a line left
        // empty is skipped.
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        if (line.empty()) continue;
        if (line[0] != ':') return bad(N_("it does not start with ':'"));
        const std::string_view digits = line.substr(1);
        // Each byte takes two digits, so an odd count cannot be split; for example ":0" fails
        // here.
        if (digits.size() % 2 != 0) return bad(N_("an odd number of hex digits"));
        bytes.clear();
        for (std::size_t i = 0; i < digits.size(); i += 2) {
            const int hi = hexValue(digits[i]), lo = hexValue(digits[i + 1]);
            if (hi < 0 || lo < 0) return bad(N_("a character that is not a hex digit"));
            bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
        // Five bytes is the least a record can hold: the count, two offset bytes, the type and the
        // checksum.
        if (bytes.size() < 5) return bad(N_("too short for a record"));
        const std::size_t count = bytes[0];
        // Example: ":020000040030CA" gives 02 00 00 04 00 30 CA. That is seven bytes, which is
        // count 2 plus 5.
        if (bytes.size() != count + 5) return bad(N_("its byte count does not match its length"));
        unsigned sum = 0;
        for (std::uint8_t b : bytes) sum += b;
        // The checksum byte brings the low byte of the sum of every byte to zero; for the example
        // above, 02+04+30+CA = 100h.
        if ((sum & 0xFF) != 0) return bad(N_("checksum error"));
        const std::uint32_t offset = (std::uint32_t{bytes[1]} << 8) | bytes[2];
        const std::uint8_t type = bytes[3];
        // data points at the count bytes after the type; the checksum byte follows them.
        const std::uint8_t* data = bytes.data() + 4;
        switch (type) {
        case 0x00:
            for (std::size_t i = 0; i < count; ++i) {
                // Offsets wrap within the 64 KB segment, as the format defines them.
                const std::uint32_t address = base + ((offset + i) & 0xFFFF);
                // Example: after a 04 record holding 0030, offset 0005 gives 300005h, which
                // RegionAt maps to the configuration region at offset 5.
                const RegionInfo* region = RegionAt(address);
                if (!region) {
                    result.status = ChipHexResult::Status::OutsideChip;
                    result.line = number;
                    result.address = address;
                    return result;
                }
                const std::uint32_t regionOffset = address - region->begin;
                std::uint32_t& given = givenAt[kLineIndexBase[static_cast<int>(region->region)] + regionOffset];
                // A byte conflicts only when this text gave it earlier and the value differs. A
                // repeat with the same value passes, and bytes already in the image before the
                // call never conflict.
                if (given != 0 && image.bytes(region->region)[regionOffset] != data[i]) {
                    result.status = ChipHexResult::Status::Overlap;
                    result.line = number;
                    result.firstLine = given;
                    result.address = address;
                    return result;
                }
                // number starts at 1, so a stored line is never 0, and 0 in givenAt keeps meaning
                // "not given yet".
                given = static_cast<std::uint32_t>(number);
                image.set(region->region, regionOffset, data[i]);
            }
            break;
        case 0x01:
            if (count != 0) return bad(N_("an end record with data"));
            // An Ok result keeps the end record's line here; only a record found further on
            // replaces it.
            result.line = number;
            // Text after the end line is scanned only for records, so comments and blank lines
            // there leave the status Ok.
            if (pos < text.size()) {
                if (const std::size_t after = FindRecordAfterEnd(text.substr(pos), number)) {
                    result.status = ChipHexResult::Status::RecordAfterEnd;
                    result.line = after;
                }
            }
            return result;
        case 0x02:
        case 0x04:
            if (count != 2 || offset != 0) return bad(N_("an address record needs two data bytes at offset 0000"));
            // 02 gives a segment base (value times 16) and 04 a linear base (value times 65536);
            // for example, 02 with 1000 gives 10000h and 04 with 0030 gives 300000h.
            base = ((std::uint32_t{data[0]} << 8) | data[1]) << (type == 0x02 ? 4 : 16);
            break;
        case 0x03:
        case 0x05:
            break;  // start addresses mean nothing to a programmer
        // The type is written in decimal, so type 06 appears as 6.
        default: return bad(Tr("unknown record type {1}", {std::to_string(type)}));
        }
    }
    // Running out of text before an 01 record means the file was cut short; the line points one
    // past the last line.
    result.status = ChipHexResult::Status::NoEndRecord;
    result.line = number + 1;
    return result;
}

} // namespace telvir
