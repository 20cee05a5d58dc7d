#pragma once
// The adapter's wiring as the simulator models it: which register bit carries which line.
//
// Deliberately independent of icsp/lines.h, the station's own copy. The simulator is the ground
// truth the station is tested against: a bit the station gets wrong must show up as a failed run
// against the model, not be shared into it. tests/sim/adapter_wiring_test.cpp pins both copies to
// the adapter's wiring, so neither can drift alone.
#include <cstdint>

namespace telvir::adapter_wiring {

// Register offsets from the port's base address.
inline constexpr std::uint16_t StatusOffset = 1;
inline constexpr std::uint16_t ControlOffset = 2;

// Data register (base).
inline constexpr std::uint8_t DataOut = 0x01;  // inverted: 1 pulls the data line to logic 0
inline constexpr std::uint8_t Strobe = 0x02;   // 1: delay strobe raised
inline constexpr std::uint8_t Vpp = 0x10;      // 1: programming voltage on MCLR

// Control register (base + 2).
inline constexpr std::uint8_t Clock = 0x01;  // 1: programming clock high

// Status register (base + 1).
inline constexpr std::uint8_t DataIn = 0x10;  // NOT (logic level of the data line)
inline constexpr std::uint8_t Echo = 0x40;    // the delay element's echo has arrived
// Inputs the adapter leaves unconnected read 1 (bits 0-3, 5); BUSY (bit 7) reads 0.
inline constexpr std::uint8_t StatusIdle = 0x2F;
// Nothing attached: every input floats high, the echo input included (BUSY reads 0, inverted).
inline constexpr std::uint8_t StatusNoAdapter = 0x7F;

} // namespace telvir::adapter_wiring
