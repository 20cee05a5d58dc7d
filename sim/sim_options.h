#pragma once
// What the simulated module is built with: the modelled port's timing and the faults
// (`--sim-fault FAULT`, parsed in sim_faults.cpp) that make the adapter or the chip misbehave.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telvir {

// Points the chip's documents leave open, each read one of two ways (`--sim-silicon KEY=VALUE`).
// 0 is the first reading, the default; 1 the second; `strict` sets every one to 1.
struct SiliconReadings {
    // row-erase: self-timed (the row erases for 5 ms after BSF WR whatever the clock does) |
    // clock-high (it erases only while the 4th clock of the next NOP is held high, 1 ms at least;
    // a shorter hold leaves the row partly programmed).
    std::uint8_t rowErase = 0;
    // eecon1: zero (EECON1 reads 00h after entry, and the 3C0006h write selects the panel mode
    // on its own) | unknown (EEPGD and CFGS take a seeded value at each entry, the chip starts in
    // multi-panel mode, and a 3C0006h write made with CFGS = 0 leaves the mode unchanged).
    std::uint8_t eecon1 = 0;
    // buffer: erased (the holding registers are FFh after entry and after each write) | stale
    // (they keep the last write's bytes, and hold seeded values after entry).
    std::uint8_t buffer = 0;
    // config-goto: not-needed | needed (once a configuration write code-protects the block the
    // program counter is in, every later table write of that session is refused; GOTO 100000h
    // moves the counter out of program memory first).
    std::uint8_t configGoto = 0;
    // bulk-erase-config: reset (erase code 80h returns all fourteen configuration bytes to their
    // erased values) | keep (only the protection bytes 300008h-30000Dh; the others stay).
    std::uint8_t bulkEraseConfig = 0;
    bool operator==(const SiliconReadings&) const = default;
};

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
    // The chip's open points, and the seed of the values the second readings leave undefined
    // (EECON1 and the holding registers after entry): one seed, one run, every time.
    SiliconReadings silicon;
    std::uint64_t seed = 1;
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

// Parses one `--sim-silicon KEY=VALUE` (or `strict`) into `options.silicon`:
//   row-erase=self-timed|clock-high  eecon1=zero|unknown  buffer=erased|stale
//   config-goto=not-needed|needed    bulk-erase-config=reset|keep
// False and a message naming the accepted values on anything else.
bool ParseSimSilicon(const std::string& text, SimOptions& options, std::string& error);
// "row-erase=self-timed eecon1=zero ..." for logs and --stats.
std::string DescribeSilicon(const SiliconReadings& readings);

} // namespace telvir
