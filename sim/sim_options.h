#pragma once
// What the simulated module is built with: the modelled port's timing and the faults
// (`--sim-fault FAULT`, parsed in sim_faults.cpp) that make the adapter or the chip misbehave.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telvir {

struct SimOptions {
    // Modelled cost of one port access (an LPC/ISA-class port takes about 1 us).
    std::uint32_t portAccessNs = 1000;
    // The delay element: the echo shows this long after the strobe rose.
    std::uint32_t echoDelayNs = 10000;
    // A broken delay element: the echo input always reads "arrived" (Stuck: what a real port's
    // floating input shows with the adapter unplugged) or never changes (None).
    enum class Echo { Delayed, Stuck, None };
    Echo echo = Echo::Delayed;
    // Besides the delay, the echo shows no earlier than the N-th status read after the rise.
    int echoReads = 1;
    // Wait on the host so that modelled time also passes on the wall clock.
    bool realtime = false;
    // Nothing on the port: every input floats high, so the echo reads "arrived" at once and the
    // chip is never reached.
    bool noAdapter = false;
    // Adapter present but no chip: the data line reads stuck at this level.
    enum class DataStuck { None, High, Low };
    DataStuck noChip = DataStuck::None;
    // Program-memory bits that do not take when programmed: at byte `address`, the bits set in
    // `mask` keep their value through every programming cycle (erases still set them).
    struct StuckBits {
        std::uint32_t address = 0;
        std::uint8_t mask = 0;
    };
    std::vector<StuckBits> stuckBits;
    // Weak program-memory cells: at byte `address` the bits set in `mask` take when programmed and
    // read back right while that programming session lasts, but are lost (read as 1 again) once
    // programming mode is left.
    std::vector<StuckBits> leakyBits;
    // Erases by code do not take on program memory: it keeps its contents (configuration, ID
    // locations and data EEPROM still erase). What a worn or failing flash array looks like.
    bool eraseFails = false;
    // Configuration bytes (bit i = byte 300000h + i) whose writes do not take.
    std::uint16_t configStuckMask = 0;
    // ID words (bit n = word n at 200000h + 2n) whose writes do not take.
    std::uint8_t idStuckMask = 0;
    // ID word 0 holds this value at start instead of FFFFh.
    std::optional<std::uint16_t> id0;
    // The chip starts code protected: CP0..CP3 and CPB cleared.
    bool codeProtected = false;
    // Silicon revision in DEVID1 bits 4..0 (DEVID1 = 20h + revision).
    std::uint8_t revision = 4;
    bool revisionGiven = false;  // set by revision=N: it then wins over a state file's devid
    // Slow line drivers or a long cable: the data input shows a change of the data line only this
    // long after it (a read sooner sees the old level). 0: at once.
    std::uint32_t slowEdgesNs = 0;
};

// Parses one `--sim-fault FAULT` and adds it to `options`. Accepted faults:
//   no-adapter | no-chip=high | no-chip=low | slow-echo=N (1..1000000) | echo=stuck | echo=none |
//   stuck-bits=ADDR:MASK (hex byte address 0..7FFF, hex mask) | leaky-bits=ADDR:MASK (the same) |
//   erase-fails | config-stuck=IDX (0..13) |
//   id-stuck=N (0..3) | id0=VALUE (hex word) | protected | revision=N (0..31) |
//   slow-edges=US (1..1000 microseconds)
// Numbers take an optional 0x prefix or h suffix where hexadecimal. On bad text returns false
// and leaves a message saying what is wrong in `error`.
bool ParseSimFault(const std::string& fault, SimOptions& options, std::string& error);

} // namespace telvir
