/*
 * Keeps a byte array and a given-mark array for each region of the chip, and formats the region
 * table for messages.
 */
#include "image/chip_image.h"

#include "common/translation.h"

#include "image/memory_image.h"

#include <algorithm>
#include <cstdio>

namespace telvir {

// Each range ends at begin + size - 1, so program memory gives 000000h-007FFFh; the entries are
// joined with commas.
std::string RegionRanges() {
    std::string text;
    char buf[192];
    for (const RegionInfo& r : Regions) {
        std::snprintf(buf, sizeof buf, "%s %06Xh-%06Xh", Tr(r.title), static_cast<unsigned>(r.begin),
                      static_cast<unsigned>(r.begin + r.size - 1));
        if (!text.empty()) text += ", ";
        text += buf;
    }
    return text;
}

ChipImage::ChipImage() {
    for (const RegionInfo& r : Regions) {
        Data& d = regions_[static_cast<int>(r.region)];
        // Bytes start at FFh and unmarked, so a byte counts as given only after set or setAll.
        d.bytes.assign(r.size, 0xFF);
        d.present.assign(r.size, 0);
    }
    auto& config = regions_[static_cast<int>(Region::Config)].bytes;
    // Configuration bytes instead start from MemoryImage's masks but stay unmarked, so
    // holds(Config) is false until the file gives one.
    std::copy(MemoryImage::ConfigMasks.begin(), MemoryImage::ConfigMasks.end(), config.begin());
}

bool ChipImage::holds(Region r) const {
    const auto& p = regions_[static_cast<int>(r)].present;
    return std::any_of(p.begin(), p.end(), [](std::uint8_t b) { return b != 0; });
}

bool ChipImage::empty() const {
    // True when no region has any given byte, whatever values the bytes hold.
    return std::none_of(Regions.begin(), Regions.end(), [this](const RegionInfo& r) { return holds(r.region); });
}

void ChipImage::setAll(Region r, std::span<const std::uint8_t> values) {
    Data& d = regions_[static_cast<int>(r)];
    // Copies only as many bytes as both sides have; a shorter span leaves the region's tail with
    // its old values and marks.
    const std::size_t n = std::min(values.size(), d.bytes.size());
    std::copy_n(values.begin(), n, d.bytes.begin());
    std::fill_n(d.present.begin(), n, 1);
}

} // namespace telvir
