#pragma once
// The simulated PIC18F452's registers and address map, shared by the parts of sim/ that model
// the chip (the ICSP protocol and the memory). Not part of SimModule's interface.
#include <cstddef>
#include <cstdint>

namespace telvir::chip {

// EECON1 bits.
inline constexpr std::uint8_t EEPGD = 0x80;
inline constexpr std::uint8_t CFGS = 0x40;
inline constexpr std::uint8_t FREE = 0x10;
inline constexpr std::uint8_t WREN = 0x04;
inline constexpr std::uint8_t WR = 0x02;
inline constexpr std::uint8_t RD = 0x01;

// Table pointer and address map.
inline constexpr std::uint32_t PointerMask = 0x3FFFFF;  // 22 bits
inline constexpr std::uint32_t IdBase = 0x200000;
inline constexpr std::uint32_t ConfigBase = 0x300000;
inline constexpr std::uint32_t EraseControl = 0x3C0004;
inline constexpr std::uint32_t WriteModeControl = 0x3C0006;
inline constexpr std::uint32_t DevId1Address = 0x3FFFFE;
inline constexpr std::uint32_t DevId2Address = 0x3FFFFF;

// Configuration byte indexes of the protection registers.
inline constexpr int Config5L = 8;   // CP3..CP0
inline constexpr int Config5H = 9;   // CPD b7, CPB b6
inline constexpr int Config6L = 10;  // WRT3..WRT0
inline constexpr int Config6H = 11;  // WRTD b7, WRTB b6, WRTC b5
inline constexpr int Config7L = 12;  // EBTR3..EBTR0
inline constexpr int Config7H = 13;  // EBTRB b6
inline constexpr std::uint8_t DataEepromBit = 0x80;  // CPD, WRTD
inline constexpr std::uint8_t BootBit = 0x40;        // CPB, WRTB, EBTRB
inline constexpr std::uint8_t WrtcBit = 0x20;

// Erased value of each configuration byte (300000h-30000Dh): its implemented bits.
inline constexpr std::uint8_t ConfigMask[14] = {0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85,
                                                0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};

// Protection blocks: the boot block, then one per aligned 8 KB panel (the first starts after boot).
inline constexpr std::uint32_t BootEnd = 0x200;
inline constexpr std::uint32_t PanelBytes = 0x2000;

// The decoded log keeps at most this many transactions and events each.
inline constexpr std::size_t MaxLogEntries = std::size_t{1} << 22;

// Table read commands: 0010 (shift out TABLAT) and 1000-1011.
inline bool isTableRead(std::uint8_t command) { return command == 2 || (command >= 8 && command <= 11); }

} // namespace telvir::chip
