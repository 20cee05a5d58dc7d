/*
 * Turns chip image regions into Intel HEX text. ChipImageToHex creates a HexWriter and feeds each
 * chosen region to data(). data() splits the wanted bytes into runs that never cross a 16-byte
 * line or a 64 KB segment, and puts a type 04 record in front of a run whenever the upper address
 * half changes. record() formats one line, with its checksum, into out_. finish() appends the end
 * record, hands back the text and resets the writer, so one writer can build several files in
 * turn.
 */
#include "image/hex_writer.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace telvir {

// The checksum is the two's complement of the low byte of the sum over count, offset high, offset
// low, type and data. For the end record that sum is 1, and (100h − 1) & FFh gives FF. The count
// is written as two digits, so callers keep bytes to at most 255; data() passes at most 16.
void HexWriter::record(std::uint8_t type, std::uint16_t offset, std::span<const std::uint8_t> bytes) {
    char buf[8];
    unsigned sum = static_cast<unsigned>(bytes.size()) + (offset >> 8) + (offset & 0xFF) + type;
    std::snprintf(buf, sizeof buf, ":%02X", static_cast<unsigned>(bytes.size()));
    out_ += buf;
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(offset));
    out_ += buf;
    std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(type));
    out_ += buf;
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X", static_cast<unsigned>(b));
        out_ += buf;
        sum += b;
    }
    // The outer & FFh maps a sum whose low byte is 00 to checksum 00 instead of 100h.
    std::snprintf(buf, sizeof buf, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out_ += buf;
}

void HexWriter::data(std::uint32_t address, std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> mask) {
    // A mask shorter than the bytes leaves the rest out.
    auto wanted = [&](std::size_t k) { return mask.empty() || (k < mask.size() && mask[k] != 0); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (!wanted(i)) {
            ++i;
            continue;
        }
        // A run of wanted bytes, cut at 16-byte lines and at segment ends.
        const std::uint32_t at = address + static_cast<std::uint32_t>(i);
        std::size_t n = 0;
        // The run stops at the next 16-byte boundary, so records stay aligned. For at = 1234h:
        // 1234h & 15 = 4, so lineRoom is 12 and the run ends at 123Fh.
        const std::size_t lineRoom = 16 - (at & 15);
        // The 16-bit offset of a record would wrap past FFFFh, so a run also stops at a segment
        // end.
        const std::size_t segmentRoom = 0x10000 - (at & 0xFFFF);
        while (i + n < bytes.size() && n < lineRoom && n < segmentRoom && wanted(i + n)) ++n;
        const auto upper = static_cast<std::uint16_t>(at >> 16);
        // haveUpper_ is false at the start and after finish(), which forces a type 04 record
        // before the first data record.
        if (!haveUpper_ || upper != upper_) {
            const std::array<std::uint8_t, 2> u = {static_cast<std::uint8_t>(upper >> 8), static_cast<std::uint8_t>(upper)};
            record(0x04, 0, u);
            haveUpper_ = true;
            upper_ = upper;
        }
        record(0x00, static_cast<std::uint16_t>(at & 0xFFFF), bytes.subspan(i, n));
        i += n;
    }
}

std::string HexWriter::finish() {
    out_ += ":00000001FF\n";
    std::string text = std::move(out_);
    // A moved-from string has an unspecified value, so it is cleared before the writer is used
    // again.
    out_.clear();
    haveUpper_ = false;
    return text;
}

std::string ChipImageToHex(const ChipImage& image, HexRegions regions) {
    HexWriter w;
    if (regions.code) {
        const auto bytes = image.bytes(Region::Code);
        const auto held = image.present(Region::Code);
        std::vector<std::uint8_t> mask(held.begin(), held.end());
        // Each 16-byte line of all-FFh bytes gets its mask zeroed, so data() skips it.
        for (std::size_t line = 0; line < bytes.size(); line += 16) {
            const auto chunk = bytes.subspan(line, 16);
            if (std::all_of(chunk.begin(), chunk.end(), [](std::uint8_t b) { return b == 0xFF; }))
                std::fill_n(mask.begin() + static_cast<std::ptrdiff_t>(line), 16, 0);
        }
        // A blank program memory still leaves its first line, so the file says it holds the region
        // (writing it back then erases the chip's program memory instead of leaving it alone).
        if (image.holds(Region::Code) && std::none_of(mask.begin(), mask.end(), [](std::uint8_t m) { return m != 0; }))
            std::fill_n(mask.begin(), std::min<std::size_t>(16, mask.size()), 1);
        w.data(Info(Region::Code).begin, bytes, mask);
    }
    // The other regions use present() as their mask unchanged, so their FFh bytes are still
    // written.
    if (regions.id) w.data(Info(Region::Id).begin, image.bytes(Region::Id), image.present(Region::Id));
    if (regions.config) w.data(Info(Region::Config).begin, image.bytes(Region::Config), image.present(Region::Config));
    if (regions.eeprom) w.data(Info(Region::Eeprom).begin, image.bytes(Region::Eeprom), image.present(Region::Eeprom));
    return w.finish();
}

} // namespace telvir
