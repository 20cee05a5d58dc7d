#include "cli/image_check.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace telvir::cli {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// What the station's reader takes from a record line: type, 16-bit offset, and how many data
// bytes it stores. Like the reader, the data are the digits between the type and the checksum,
// whatever the byte count says; an odd last digit still lands at one more address.
struct Record {
    int type = 0;
    std::uint32_t offset = 0;
    std::uint32_t dataBytes = 0;
    // The first two data bytes, for 02 and 04 records (a plain pair: g++ -O2 misreads an optional here).
    bool hasFirstWord = false;
    std::uint32_t firstWord = 0;
};

int field(std::string_view line, std::size_t pos, std::size_t digits) {
    int v = 0;
    for (std::size_t k = 0; k < digits; ++k) {
        const int d = hexValue(line[pos + k]);
        if (d < 0) return -1;
        v = v * 16 + d;
    }
    return v;
}

// False when the line is not a record at all (the loader itself reports such lines).
bool decodeRecord(std::string_view line, Record& rec) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    if (line.size() < 11) return false;
    const int offset = field(line, 3, 4), type = field(line, 7, 2);
    if (offset < 0 || type < 0) return false;
    rec.type = type;
    rec.offset = static_cast<std::uint32_t>(offset);
    rec.dataBytes = static_cast<std::uint32_t>(line.size() - 11 + 1) / 2;
    rec.hasFirstWord = false;
    if (line.size() >= 15) {
        if (const int w = field(line, 9, 4); w >= 0) {
            rec.hasFirstWord = true;
            rec.firstWord = static_cast<std::uint32_t>(w);
        }
    }
    return true;
}

} // namespace

std::optional<MisplacedData> FirstMisplacedData(std::string_view hexText) {
    std::uint32_t upper = 0;
    // The station's reader never leaves the configuration segment once it has been announced:
    // every later data record goes to the configuration bytes at its 16-bit offset.
    bool configSeen = false;
    // A type 02 segment moves the data for the file but not for the station's reader.
    bool segmentRecord = false;
    Record rec;
    while (!hexText.empty()) {
        const std::size_t end = hexText.find('\n');
        const std::string_view line = hexText.substr(0, end);
        hexText = end == std::string_view::npos ? std::string_view{} : hexText.substr(end + 1);
        if (!decodeRecord(line, rec)) continue;
        switch (rec.type) {
        case 0x00:
            for (std::uint32_t i = 0; i < rec.dataBytes; ++i) {
                // Offsets wrap within the 64 KB segment, as in the HEX format itself.
                const std::uint32_t address = upper + ((rec.offset + i) & 0xFFFF);
                using Reason = MisplacedData::Reason;
                if (configSeen && upper != ConfigBegin) return MisplacedData{address, Reason::AfterConfig};
                if (!AddressFitsChip(address)) return MisplacedData{address, Reason::OutsideChip};
                if (segmentRecord) return MisplacedData{address, Reason::SegmentRecord};
            }
            break;
        case 0x01: return std::nullopt;
        case 0x02:
            if (rec.hasFirstWord) upper = rec.firstWord << 4;
            segmentRecord = upper != 0;
            break;
        case 0x04:
            if (rec.hasFirstWord) upper = rec.firstWord << 16;
            segmentRecord = false;
            if (upper == ConfigBegin) configSeen = true;
            break;
        default: break;
        }
    }
    return std::nullopt;
}

std::string ProgramMemoryToHex(std::span<const std::uint8_t> bytes) {
    const std::size_t size = std::min<std::size_t>(bytes.size(), ProgramEnd);
    std::string out;
    char buf[8];
    for (std::size_t at = 0; at < size; at += 16) {
        const std::size_t n = std::min<std::size_t>(16, size - at);
        const auto chunk = bytes.subspan(at, n);
        if (std::all_of(chunk.begin(), chunk.end(), [](std::uint8_t b) { return b == 0xFF; })) continue;
        unsigned sum = static_cast<unsigned>(n) + ((at >> 8) & 0xFF) + (at & 0xFF);
        std::snprintf(buf, sizeof buf, ":%02X%04X", static_cast<unsigned>(n), static_cast<unsigned>(at));
        out += buf;
        out += "00";
        for (std::uint8_t b : chunk) {
            std::snprintf(buf, sizeof buf, "%02X", b);
            out += buf;
            sum += b;
        }
        std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
        out += buf;
    }
    out += ":00000001FF\n";
    return out;
}

} // namespace telvir::cli
