// LIBS: telvir_sim
// Any sequence of port accesses must leave the simulated module sane, the same whether its waits
// for a status bit are answered at once or read by read, and any file must be either loaded or
// refused as a state file.
//
// Input: first byte selects the mode. Mode 0: the rest is a list of 3-byte operations
// (op, selector, value). Mode 1: the rest is a state file.
#include "sim/sim_module.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

using telvir::SimModule;
using telvir::SimOptions;

namespace {

void check(bool ok) {
    if (!ok) __builtin_trap();
}

void checkChip(const SimModule& sim) {
    for (int i = 0; i < SimModule::ConfigBytes; ++i)
        check((sim.configByte(i) & ~SimModule::ConfigMask[i]) == 0);
    check(sim.tablePointer() <= 0x3FFFFF);
}

SimOptions portOptions(std::uint8_t o) {
    SimOptions options;
    // A few option bits from the input so faults get exercised too.
    options.echoReads = 1 + (o & 3);
    options.noAdapter = (o & 0x1C) == 0x1C;
    if ((o & 0x60) == 0x20) options.noChip = SimOptions::DataStuck::High;
    if ((o & 0x60) == 0x40) options.noChip = SimOptions::DataStuck::Low;
    options.codeProtected = o & 0x80;
    options.stuckBits.push_back({0x100, 0x0F});
    // Weak cells: one in the stuck cell's block, one alone at the start of memory.
    options.leakyBits.push_back({0x101, 0x81});
    options.leakyBits.push_back({0x000, 0x01});
    options.configStuckMask = 0x0004;
    options.idStuckMask = 0x02;
    return options;
}

// A wait for a status bit answered by the module at once, or made read by read as a backend
// without its own wait does it.
int waitFor(SimModule& sim, bool atOnce, std::uint16_t address, std::uint8_t mask, int maxReads) {
    if (atOnce) return sim.waitIn(address, mask, maxReads);
    int reads = 0;
    while (reads < maxReads) {
        ++reads;
        if (sim.in(address) & mask) break;
    }
    return reads;
}

void runOps(SimModule& sim, const SimOptions& options, const std::uint8_t* data, std::size_t size, bool atOnce) {
    sim.setLogging(true);
    std::uint16_t base = 0x378;
    std::uint64_t reads = 0, writes = 0;
    std::uint8_t shadow = 0x0C;
    for (std::size_t i = 0; i + 3 <= size; i += 3) {
        const std::uint8_t op = data[i], sel = data[i + 1], value = data[i + 2];
        switch (op % 8) {
        case 0: sim.out(base, value); ++writes; break;
        case 1: sim.out(base + 2, value); ++writes; break;
        case 2: sim.in(base + 1); ++reads; break;
        case 3: sim.out(static_cast<std::uint16_t>(sel << 8 | value), value); ++writes; break;
        case 4:
            if (op & 8) {
                // A wait on any address and bits, as many reads as the input says.
                const auto address = static_cast<std::uint16_t>(base + (sel & 3));
                reads += static_cast<std::uint64_t>(waitFor(sim, atOnce, address, value, (sel >> 2) * 8));
            } else {
                sim.in(static_cast<std::uint16_t>(sel << 8 | value));
                ++reads;
            }
            break;
        case 5:  // one line bit change, as the station makes them, then some ticks
            shadow = static_cast<std::uint8_t>(shadow ^ (1u << (sel & 7)));
            sim.out(base, shadow);
            ++writes;
            for (int t = 0; t < value % 16; ++t) {
                sim.out(base, static_cast<std::uint8_t>(shadow | 0x02));
                reads += static_cast<std::uint64_t>(waitFor(sim, atOnce, base + 1, 0x40, 1 + (sel >> 3)));
                sim.out(base, static_cast<std::uint8_t>(shadow & ~0x02));
                writes += 2;
            }
            break;
        case 6: sim.out(base + 2, sel & 1); ++writes; break;
        case 7:
            if (sel == 0xB5) {
                base = static_cast<std::uint16_t>(value << 4);
                sim.setBase(base);
            } else if (sel == 0x5B) {
                sim.clearLog();
            }
            break;
        }
        // The chip starts erased, and a weak cell's bits read 1 again once programming mode is left.
        if (!sim.lines().programming) {
            for (const auto& leaky : options.leakyBits)
                check((sim.programByte(leaky.address) & leaky.mask) == leaky.mask);
        }
    }
    check(sim.counters().portReads == reads);
    check(sim.counters().portWrites == writes);
    checkChip(sim);
}

// The same accesses with every wait answered at once and made read by read: the model must end
// in the same state either way.
void runPort(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    const SimOptions options = portOptions(data[0]);
    SimModule atOnce(options);
    SimModule readByRead(options);
    runOps(atOnce, options, data + 1, size - 1, true);
    runOps(readByRead, options, data + 1, size - 1, false);
    check(atOnce.modelledNs() == readByRead.modelledNs());
    check(atOnce.counters().ticks == readByRead.counters().ticks);
    check(atOnce.counters().violations == readByRead.counters().violations);
    check(atOnce.transactions().size() == readByRead.transactions().size());
    check(atOnce.events().size() == readByRead.events().size());
    check(atOnce.dataRegister() == readByRead.dataRegister());
    for (std::uint32_t a = 0; a < SimModule::ProgramBytes; ++a) check(atOnce.programByte(a) == readByRead.programByte(a));
    for (int i = 0; i < SimModule::ConfigBytes; ++i) check(atOnce.configByte(i) == readByRead.configByte(i));
}

void runStateFile(const std::uint8_t* data, std::size_t size) {
    char path[] = "/tmp/telvir-sim-fuzz-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    close(fd);
    SimModule sim;
    sim.setProgramWord(0, 0x1234);
    std::string error;
    if (sim.loadState(path, error)) {
        check(error.empty());
        checkChip(sim);
        // What was accepted must save and load back to the same chip.
        if (sim.saveState(path, error)) {
            SimModule again;
            check(again.loadState(path, error));
            for (std::uint32_t w = 0; w < SimModule::ProgramBytes / 2; ++w) check(again.programWord(w) == sim.programWord(w));
            for (int k = 0; k < SimModule::IdWordCount; ++k) check(again.idWord(k) == sim.idWord(k));
        }
    } else {
        check(!error.empty());
        check(sim.programWord(0) == 0x1234);
    }
    std::remove(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    if (data[0] & 1) {
        runStateFile(data + 1, size - 1);
    } else {
        runPort(data + 1, size - 1);
    }
    return 0;
}
