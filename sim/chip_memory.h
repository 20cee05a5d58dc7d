#pragma once
// The simulated PIC18F452's memories as plain data: what the state file saves and loads, and
// what programming and erasing change (sim_flash.cpp, sim_eeprom.cpp).
#include <cstdint>
#include <vector>

namespace telvir {

struct ChipMemory {
    static constexpr std::uint32_t ProgramBytes = 0x8000;
    static constexpr int ConfigBytes = 14;
    static constexpr int IdWordCount = 4;
    static constexpr std::uint32_t EepromBytes = 256;

    std::vector<std::uint8_t> program;           // ProgramBytes, byte address = index
    std::uint8_t config[ConfigBytes] = {};       // 300000h..30000Dh
    std::uint16_t id[IdWordCount] = {};          // 200000h..200007h, little-endian words
    std::uint8_t eeprom[EepromBytes] = {};       // data EEPROM
    std::uint8_t devid1 = 0;                     // 3FFFFEh
    std::uint8_t devid2 = 0;                     // 3FFFFFh
};

} // namespace telvir
