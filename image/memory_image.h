#pragma once
// The process-wide memory image of the chip: one instance created in main and handed down.
#include <array>
#include <cstdint>

namespace telvir {

class MemoryImage {
public:
    static constexpr int ProgSize = 16384;               // program memory in 16-bit words
    static constexpr int ProgBytes = 2 * ProgSize + 1;   // 32769: index 8000h is filled, never used
    static constexpr int ConfigCount = 14;               // 300000h..30000Dh
    static constexpr std::array<std::uint8_t, ConfigCount> ConfigMasks = {
        0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};

    std::array<std::uint8_t, ProgBytes> ProgBuf{};       // image to program, byte address = index
    std::array<std::uint8_t, ProgBytes> ChipBuf{};       // program memory read back from the chip
    std::array<std::uint8_t, ConfigCount> ConfigWrite{}; // configuration to write
    std::array<std::uint8_t, ConfigCount> ConfigRead{};  // configuration read back
    std::array<std::uint8_t, 2> DevIdBytes{};            // DEVID1 (3FFFFEh), DEVID2 (3FFFFFh)
    std::array<std::uint16_t, 4> IdWords{};              // ID locations 200000h..200007h
    std::uint8_t PageSource = 0;                         // page view: 0 ProgBuf, 1 ChipBuf

    // Erase fill: every byte of ProgBuf, index 8000h included, becomes FFh.
    void EraseFill() { ProgBuf.fill(0xFF); }

    // Little-endian word n (0..ProgSize-1) at byte address 2n.
    std::uint16_t ProgWord(int n) const { return word(ProgBuf, n); }
    std::uint16_t ChipWord(int n) const { return word(ChipBuf, n); }

    // Keep only the implemented bits of each configuration byte.
    void MaskConfigWrite() {
        for (int k = 0; k < ConfigCount; ++k) ConfigWrite[k] &= ConfigMasks[k];
    }

private:
    static std::uint16_t word(const std::array<std::uint8_t, ProgBytes>& b, int n) {
        return static_cast<std::uint16_t>(b[2 * n] | (b[2 * n + 1] << 8));
    }
};

} // namespace telvir
