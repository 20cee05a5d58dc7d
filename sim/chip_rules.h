#pragma once
// The rules the simulated PIC18F452 holds a programmer to, in modelled time. Each broken rule is
// counted apart (SimModule::Counters::rules) and named in the trace. To add a rule: append it to
// ChipRule before Count, give it a row in ChipRules (same order), and call SimModule::violation()
// where the chip would notice it.
#include <cstddef>
#include <cstdint>

#include "common/translation.h"  // N_: the rules' texts are shown translated in the CLI's summary

namespace telvir {

enum class ChipRule : std::uint8_t {
    ProgramHold,       // P9: the programming clock held high too briefly; cells take part of their bits
    RowEraseTime,      // a row erase cut short (self-timed: 5 ms; clock-high: the held clock, 1 ms)
    CodeEraseTime,     // P11: an erase by code cut short
    CodeEraseDataLow,  // P11: the data line rose while an erase by code ran
    EntryToClock,      // P12: a clock edge too soon after the programming voltage rose
    VppDuringCycle,    // the programming voltage fell while a write or erase ran
    FlashWriteSetup,   // flash/ID write without EEPGD or without a panel mode selected
    ConfigWriteSetup,  // configuration write without EEPGD and CFGS
    RowEraseSetup,     // row erase without EEPGD, FREE, or with CFGS set
    RowEraseWren,      // row erase without WREN
    EraseCode,         // an unknown code written to 3C0004h
    WriteBuffer,       // a write whose buffer held bytes left over from an earlier write
    ClockPeriod,       // P2: a clock period (rise to rise) shorter than 100 ns
    ClockPhase,        // P2A/P2B: a clock phase (high or low) shorter than 40 ns; covers P5/P6's 20 ns too
    DataSetup,         // P3: the data line changed less than 15 ns before a falling clock edge
    DataHold,          // P4: the data line changed less than 15 ns after a falling clock edge
    Discharge,         // P10: the clock rose less than 5 us after a programming hold ended
    ProtectedCounter,  // a table write after code protection was programmed under the program counter
    Count
};

struct ChipRuleInfo {
    const char* id;    // short name for the trace and the stats
    const char* what;  // what was broken
};

inline constexpr ChipRuleInfo ChipRules[] = {
    {"P9", N_("program hold shorter than 1 ms")},
    {"row-erase", N_("row erase cut short (5 ms self-timed, or its clock held high under 1 ms)")},
    {"P11", N_("erase by code shorter than 5 ms")},
    {"P11-data", N_("data line not held low during an erase by code")},
    {"P12", N_("clock less than 2 us after Vpp rose")},
    {"vpp-drop", N_("Vpp removed during a write or erase")},
    {"flash-setup", N_("flash write without EEPGD or a panel mode")},
    {"config-setup", N_("configuration write without EEPGD and CFGS")},
    {"row-setup", N_("row erase without EEPGD and FREE, or with CFGS")},
    {"wren", N_("row erase without WREN")},
    {"erase-code", N_("unknown erase code written to 3C0004h")},
    {"buffer", N_("write buffer bytes not loaded since the last write")},
    {"P2", N_("clock period shorter than 100 ns")},
    {"P2A/P2B", N_("clock phase shorter than 40 ns")},
    {"P3", N_("data set-up before the falling clock edge shorter than 15 ns")},
    {"P4", N_("data hold after the falling clock edge shorter than 15 ns")},
    {"P10", N_("clock less than 5 us low after a programming hold (discharge)")},
    {"config-goto", N_("table write refused: code protection programmed with the program counter in the block")},
};
static_assert(sizeof ChipRules / sizeof ChipRules[0] == static_cast<std::size_t>(ChipRule::Count));

// Minimum times in nanoseconds. Source: Microchip DS39576B, the PIC18FXX2/XX8 flash programming
// document, its AC/DC characteristics table (parameter numbers as given).
namespace chip_timing {
// P9, TDLY5: PGC held high for the programming time, 1 ms minimum.
inline constexpr std::uint64_t ProgramHoldNs = 1'000'000;
// Row erase: self-timed, about 5 ms at most, so a programmer waits at least that long; where
// the erase is timed by the clock held high (the data sheet's "externally timed" cycle), 1 ms.
inline constexpr std::uint64_t RowEraseNs = 5'000'000;
inline constexpr std::uint64_t RowEraseHeldNs = 1'000'000;
// P11, TDLY7: bulk erase (erase by code) takes 5 ms minimum (5-10 ms), PGD held low meanwhile.
inline constexpr std::uint64_t CodeEraseNs = 5'000'000;
// P12, THLD2: PGC/PGD held low at least 2 us after MCLR/VPP rises, before the first clock.
inline constexpr std::uint64_t EntryToClockNs = 2'000;
// P2, TSCLK: clock period, 100 ns minimum.
inline constexpr std::uint64_t ClockPeriodNs = 100;
// P2A/P2B, TSCLKL/TSCLKH: clock low and high time, 40 ns minimum (P5/P6, 20 ns between command
// and operand, are inside that).
inline constexpr std::uint64_t ClockPhaseNs = 40;
// P3, TSET1 / P4, THLD1: input data set-up to and hold from the falling clock edge, 15 ns minimum.
inline constexpr std::uint64_t DataSetupNs = 15;
inline constexpr std::uint64_t DataHoldNs = 15;
// P10, high-voltage discharge: the clock stays low at least 5 us after a programming hold.
inline constexpr std::uint64_t DischargeNs = 5'000;
} // namespace chip_timing

} // namespace telvir
