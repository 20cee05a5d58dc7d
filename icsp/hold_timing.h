#pragma once
// The chip's write and erase holds: how many ticks each one waits, and the datasheet minimum
// each count stands for. The one place where hold lengths live, so a tick check (or a timing
// profile) can swap the counts as a whole.
#include <cstdint>

namespace telvir {

struct HoldTicks {
    // The counts of a normal adapter (a tick of about 10 us); never shorten them.
    int program = 121;      // programming clock held high
    int rowErase = 602;     // row erase: the NOP's 4th clock held high
    int eraseByCode = 5002; // erase by code wait
    bool operator==(const HoldTicks&) const = default;
};

struct HoldRule {
    const char* name;
    double minimumUs;  // the chip's minimum
    int HoldTicks::*ticks;
};

// Minimums from Microchip's flash programming document for the PIC18FXX2/XX8, DS39576B.
inline constexpr HoldRule HoldRules[] = {
    {"program hold (P9)", 1000.0, &HoldTicks::program},       // P9: 1 ms minimum
    {"row erase", 5000.0, &HoldTicks::rowErase},              // self-timed, about 5 ms at most
    {"erase by code (P11)", 5000.0, &HoldTicks::eraseByCode}, // P11: 5 ms minimum (5-10 ms)
};

// Every hold keeps its minimum with this margin.
inline constexpr double HoldMargin = 1.10;

// An erase by code takes 5 to 10 ms; a hold cut to the chip's own time waits for the longest.
inline constexpr double EraseByCodeLongestUs = 10000.0;

// The counts for a measured tick: today's counts where they already cover minimum x margin,
// longer ones where they do not. A tick of 10 us or more keeps every count as it is.
HoldTicks HoldsForTick(double tickUs) noexcept;

// The fast profile's counts: each hold the chip's own time x margin at the measured tick (an
// erase by code its longest time), instead of the station's counts, which run ten times P11.
// Every write or erase of the fast profile is read back afterwards, so a hold the chip needed
// longer ends in a failed compare, never in a module taken for good.
HoldTicks FastHoldsForTick(double tickUs) noexcept;

} // namespace telvir
