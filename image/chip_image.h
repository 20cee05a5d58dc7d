#pragma once
// Everything an image file can hold for a PIC18F452, region by region, with a mark on every byte
// the file gave: program memory, ID locations, data EEPROM, configuration and the device ID.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/translation.h"

namespace telvir {

enum class Region : std::uint8_t { Code, Id, Eeprom, Config, DevId };
inline constexpr int RegionCount = 5;

struct RegionInfo {
    Region region;
    const char* key;    // command-line name (--regions)
    const char* title;  // for messages, English; Tr(title) in the user's language
    std::uint32_t begin;  // address in a HEX file
    std::uint32_t size;
};

inline constexpr std::array<RegionInfo, RegionCount> Regions = {{
    {Region::Code, "code", N_("program memory"), 0x000000, 0x8000},
    {Region::Id, "id", N_("ID locations"), 0x200000, 8},
    {Region::Eeprom, "eeprom", N_("data EEPROM"), 0xF00000, 256},
    {Region::Config, "config", N_("configuration"), 0x300000, 14},
    {Region::DevId, "devid", N_("device ID"), 0x3FFFFE, 2},
}};

constexpr const RegionInfo& Info(Region r) { return Regions[static_cast<int>(r)]; }

// The region holding a file address, if any.
constexpr const RegionInfo* RegionAt(std::uint32_t address) {
    for (const RegionInfo& r : Regions)
        if (address - r.begin < r.size) return &r;
    return nullptr;
}

// "program memory 000000h-007FFFh, ID locations 200000h-200007h, ..." for messages.
std::string RegionRanges();

class ChipImage {
public:
    ChipImage();

    // Offsets past the region are ignored.
    void set(Region r, std::uint32_t offset, std::uint8_t value) {
        auto& reg = regions_[static_cast<int>(r)];
        if (offset >= reg.bytes.size()) return;
        reg.bytes[offset] = value;
        reg.present[offset] = 1;
    }
    std::span<const std::uint8_t> bytes(Region r) const { return regions_[static_cast<int>(r)].bytes; }
    std::span<const std::uint8_t> present(Region r) const { return regions_[static_cast<int>(r)].present; }
    bool has(Region r, std::uint32_t offset) const {
        const auto& p = regions_[static_cast<int>(r)].present;
        return offset < p.size() && p[offset] != 0;
    }
    // The file gave at least one byte of the region.
    bool holds(Region r) const;
    bool empty() const;
    // Every byte of the region, marked as given (the read command fills regions whole).
    void setAll(Region r, std::span<const std::uint8_t> values);

    bool operator==(const ChipImage&) const = default;

private:
    struct Data {
        std::vector<std::uint8_t> bytes;    // unset bytes hold the region's erased value
        std::vector<std::uint8_t> present;  // 1 where the file gave the byte
        bool operator==(const Data&) const = default;
    };
    std::array<Data, RegionCount> regions_;
};

} // namespace telvir
