// VCD waveform of the adapter lines in modelled time (1 ns units). Every port access costs at
// least a nanosecond, so every register write and status read has its own time stamp and no edge
// is merged with another. A broken chip rule is a comment and a step of `violations` at its time.
#include "sim/sim_module.h"
#include "common/translation.h"

#include "port/rest_state.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace telvir {

namespace {

struct Signal {
    char id;
    const char* name;
    bool SimLines::*member;
};

constexpr Signal Signals[] = {
    {'!', "clock", &SimLines::clock},
    {'"', "data_out", &SimLines::dataOut},
    {'#', "data_line", &SimLines::dataLine},
    {'$', "vpp", &SimLines::vpp},
    {'%', "strobe", &SimLines::strobe},
    {'&', "echo", &SimLines::echo},
    {'\'', "prog_mode", &SimLines::programming},
};

} // namespace

bool SimModule::startTrace(const std::string& path, std::string& error) {
    stopTrace();
    VcdWriter& vcd = record_.trace;
    if (!vcd.open(path, error)) return false;
    adapter_.refreshWatch();
    vcd.put("$version telvir simulated adapter $end\n"
               "$comment modelled time; each port access takes the simulated port's access time $end\n"
               "$timescale 1 ns $end\n"
               "$scope module adapter $end\n");
    for (const Signal& s : Signals) {
        vcd.put("$var wire 1 ");
        vcd.put(s.id);
        vcd.put(' ');
        vcd.put(s.name);
        vcd.put(" $end\n");
    }
    vcd.put("$var integer 32 ( violations $end\n");
    vcd.put("$upscope $end\n$enddefinitions $end\n");
    record_.tracedViolations = record_.counters.violations;
    adapter_.traced_ = lines();
    vcd.stamp(adapter_.now());
    vcd.put("$dumpvars\n");
    for (const Signal& s : Signals) {
        vcd.put((adapter_.traced_.*s.member) ? '1' : '0');
        vcd.put(s.id);
        vcd.put('\n');
    }
    vcd.put("b0 (\n$end\n");
    vcd.flush();
    if (vcd.failure() != 0) {
        error = Tr("cannot write the trace file {1}: {2}", {path, SystemReason(vcd.failure())});
        std::string ignored;
        vcd.close(ignored);
        adapter_.refreshWatch();
        return false;
    }
    return true;
}

bool SimModule::finishTrace(std::string& error) {
    VcdWriter& vcd = record_.trace;
    if (!vcd.isOpen()) return true;
    // A closing time stamp lets viewers show the last values up to the end of the run.
    if (adapter_.now() > vcd.time()) vcd.stamp(adapter_.now());
    const bool ok = vcd.close(error);
    adapter_.refreshWatch();
    return ok;
}

void SimModule::stopTrace() noexcept {
    std::string ignored;
    try {
        finishTrace(ignored);
    } catch (...) {
    }
}

void SimModule::restNow(std::uint16_t base) noexcept {
    // A signal may have come in the middle of a time step: drop its half-written tail, so the
    // rest state follows complete lines only.
    VcdWriter& vcd = record_.trace;
    if (vcd.isOpen()) vcd.dropUncommitted();
    out(base, RestDataRegister);
    out(static_cast<std::uint16_t>(base + 2), RestControlRegister);
    if (vcd.isOpen()) {
        if (adapter_.now() > vcd.time()) vcd.stamp(adapter_.now());
        vcd.commit();
        vcd.flushLast();
    }
}

void SimAdapter::traceChanges() noexcept {
    VcdWriter& vcd = record_.trace;
    const SimLines now = lines();
    bool stamped = false;
    for (const Signal& s : Signals) {
        const bool value = now.*s.member;
        if (value == traced_.*s.member) continue;
        if (!stamped && record_.at != vcd.time()) vcd.stamp(record_.at);
        stamped = true;
        vcd.put(value ? '1' : '0');
        vcd.put(s.id);
        vcd.put('\n');
    }
    traced_ = now;
    vcd.commit();
}

void SimRecord::traceViolation(ChipRule rule, std::uint32_t address, std::uint64_t measuredNs) noexcept {
    VcdWriter& vcd = trace;
    if (!vcd.isOpen()) return;
    if (at != vcd.time()) vcd.stamp(at);
    const ChipRuleInfo& info = ChipRules[static_cast<std::size_t>(rule)];
    char text[192];
    int n = std::snprintf(text, sizeof text, "$comment violation %s: %s at %06" PRIX32 "h", info.id, info.what, address);
    if (measuredNs && n > 0 && static_cast<std::size_t>(n) < sizeof text)
        std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " (measured %.3f us)",
                      static_cast<double>(measuredNs) / 1000.0);
    vcd.put(text);
    vcd.put(" $end\n");
    tracedViolations = counters.violations;
    vcd.put('b');
    bool started = false;
    for (int b = 63; b >= 0; --b) {
        const bool one = (tracedViolations >> b) & 1;
        if (one || started || b == 0) {
            vcd.put(one ? '1' : '0');
            started = true;
        }
    }
    vcd.put(" (\n");
    vcd.commit();
}

} // namespace telvir
