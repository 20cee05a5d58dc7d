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

// One record's bytes (count, address, type, data, checksum); false when the line is not one.
bool decodeRecord(std::string_view line, std::vector<std::uint8_t>& bytes) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    if (line.size() < 11 || line[0] != ':' || (line.size() - 1) % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
        const int hi = hexValue(line[i]), lo = hexValue(line[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return bytes.size() == static_cast<std::size_t>(bytes[0]) + 5;
}

} // namespace

std::optional<std::uint32_t> FirstAddressOutsideChip(std::string_view hexText) {
    std::uint32_t upper = 0;
    std::vector<std::uint8_t> rec;
    while (!hexText.empty()) {
        const std::size_t end = hexText.find('\n');
        const std::string_view line = hexText.substr(0, end);
        hexText = end == std::string_view::npos ? std::string_view{} : hexText.substr(end + 1);
        if (!decodeRecord(line, rec)) continue;
        const std::uint32_t count = rec[0];
        const std::uint32_t offset = (static_cast<std::uint32_t>(rec[1]) << 8) | rec[2];
        switch (rec[3]) {
        case 0x00:
            for (std::uint32_t i = 0; i < count; ++i) {
                // Offsets wrap within the 64 KB segment, as in the HEX format itself.
                const std::uint32_t address = upper + ((offset + i) & 0xFFFF);
                if (!AddressFitsChip(address)) return address;
            }
            break;
        case 0x01: return std::nullopt;
        case 0x02:
            if (count == 2) upper = ((static_cast<std::uint32_t>(rec[4]) << 8) | rec[5]) << 4;
            break;
        case 0x04:
            if (count == 2) upper = ((static_cast<std::uint32_t>(rec[4]) << 8) | rec[5]) << 16;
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
