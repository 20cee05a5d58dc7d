// VCD waveform of the adapter lines in modelled time (1 ns units). Every port access costs at
// least a nanosecond, so every register write and status read has its own time stamp and no edge
// is merged with another. A broken chip rule is a comment and a step of `violations` at its time.
#include "sim/sim_module.h"

#include "port/rest_state.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace telvir {

namespace {

struct Signal {
    char id;
    const char* name;
    bool SimModule::Lines::*member;
};

constexpr Signal Signals[] = {
    {'!', "clock", &SimModule::Lines::clock},
    {'"', "data_out", &SimModule::Lines::dataOut},
    {'#', "data_line", &SimModule::Lines::dataLine},
    {'$', "vpp", &SimModule::Lines::vpp},
    {'%', "strobe", &SimModule::Lines::strobe},
    {'&', "echo", &SimModule::Lines::echo},
    {'\'', "prog_mode", &SimModule::Lines::programming},
};

} // namespace

bool SimModule::startTrace(const std::string& path, std::string& error) {
    stopTrace();
    if (!trace_.open(path, error)) return false;
    trace_.put("$version telvir simulated adapter $end\n"
               "$comment modelled time; each port access takes the simulated port's access time $end\n"
               "$timescale 1 ns $end\n"
               "$scope module adapter $end\n");
    for (const Signal& s : Signals) {
        trace_.put("$var wire 1 ");
        trace_.put(s.id);
        trace_.put(' ');
        trace_.put(s.name);
        trace_.put(" $end\n");
    }
    trace_.put("$var integer 32 ( violations $end\n");
    trace_.put("$upscope $end\n$enddefinitions $end\n");
    tracedViolations_ = counters_.violations;
    traced_ = lines();
    trace_.stamp(now_);
    trace_.put("$dumpvars\n");
    for (const Signal& s : Signals) {
        trace_.put((traced_.*s.member) ? '1' : '0');
        trace_.put(s.id);
        trace_.put('\n');
    }
    trace_.put("b0 (\n$end\n");
    trace_.flush();
    if (trace_.failure() != 0) {
        error = "cannot write the trace file " + path + ": " + std::strerror(trace_.failure());
        std::string ignored;
        trace_.close(ignored);
        return false;
    }
    return true;
}

bool SimModule::finishTrace(std::string& error) {
    if (!trace_.isOpen()) return true;
    // A closing time stamp lets viewers show the last values up to the end of the run.
    if (now_ > trace_.time()) trace_.stamp(now_);
    return trace_.close(error);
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
    if (trace_.isOpen()) trace_.dropUncommitted();
    out(base, RestDataRegister);
    out(static_cast<std::uint16_t>(base + 2), RestControlRegister);
    if (trace_.isOpen()) {
        if (now_ > trace_.time()) trace_.stamp(now_);
        trace_.commit();
        trace_.flushLast();
    }
}

void SimModule::traceChanges() noexcept {
    const Lines now = lines();
    bool stamped = false;
    for (const Signal& s : Signals) {
        const bool value = now.*s.member;
        if (value == traced_.*s.member) continue;
        if (!stamped && at_ != trace_.time()) trace_.stamp(at_);
        stamped = true;
        trace_.put(value ? '1' : '0');
        trace_.put(s.id);
        trace_.put('\n');
    }
    traced_ = now;
    trace_.commit();
}

void SimModule::traceViolation(ChipRule rule, std::uint32_t address, std::uint64_t measuredNs) noexcept {
    if (!trace_.isOpen()) return;
    if (at_ != trace_.time()) trace_.stamp(at_);
    const ChipRuleInfo& info = ChipRules[static_cast<std::size_t>(rule)];
    char text[192];
    int n = std::snprintf(text, sizeof text, "$comment violation %s: %s at %06" PRIX32 "h", info.id, info.what, address);
    if (measuredNs && n > 0 && static_cast<std::size_t>(n) < sizeof text)
        std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " (measured %.3f us)",
                      static_cast<double>(measuredNs) / 1000.0);
    trace_.put(text);
    trace_.put(" $end\n");
    tracedViolations_ = counters_.violations;
    trace_.put('b');
    bool started = false;
    for (int b = 63; b >= 0; --b) {
        const bool one = (tracedViolations_ >> b) & 1;
        if (one || started || b == 0) {
            trace_.put(one ? '1' : '0');
            started = true;
        }
    }
    trace_.put(" (\n");
    trace_.commit();
}

} // namespace telvir
