// VCD waveform of the adapter lines in modelled time (1 ns units). Every port access costs at
// least a nanosecond, so every register write and status read has its own time stamp and no edge
// is merged with another. A broken chip rule is a comment and a step of `violations` at its time.
#include "sim/sim_module.h"

#include <cerrno>
#include <cinttypes>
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
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        error = "cannot create the trace file " + path + ": " + std::strerror(errno);
        return false;
    }
    // A large buffer keeps the per-edge cost to a memory copy.
    std::setvbuf(file, nullptr, _IOFBF, 1 << 16);
    std::fputs("$version telvir simulated adapter $end\n"
               "$comment modelled time; each port access takes the simulated port's access time $end\n"
               "$timescale 1 ns $end\n"
               "$scope module adapter $end\n",
               file);
    for (const Signal& s : Signals) std::fprintf(file, "$var wire 1 %c %s $end\n", s.id, s.name);
    std::fputs("$var integer 32 ( violations $end\n", file);
    std::fputs("$upscope $end\n$enddefinitions $end\n", file);
    traceTime_ = now_;
    tracedViolations_ = counters_.violations;
    traced_ = lines();
    std::fprintf(file, "#%llu\n$dumpvars\n", static_cast<unsigned long long>(traceTime_));
    for (const Signal& s : Signals) std::fprintf(file, "%c%c\n", (traced_.*s.member) ? '1' : '0', s.id);
    std::fprintf(file, "b%s (\n", "0");
    std::fputs("$end\n", file);
    if (std::ferror(file)) {
        error = "cannot write the trace file " + path + ": " + std::strerror(errno);
        std::fclose(file);
        return false;
    }
    trace_ = file;
    return true;
}

void SimModule::stopTrace() noexcept {
    if (!trace_) return;
    // A closing time stamp lets viewers show the last values up to the end of the run.
    const std::uint64_t now = now_;
    if (now > traceTime_) std::fprintf(trace_, "#%llu\n", static_cast<unsigned long long>(now));
    std::fclose(trace_);
    trace_ = nullptr;
}

void SimModule::traceChanges() noexcept {
    const Lines now = lines();
    bool stamped = false;
    for (const Signal& s : Signals) {
        const bool value = now.*s.member;
        if (value == traced_.*s.member) continue;
        if (!stamped && at_ != traceTime_) {
            traceTime_ = at_;
            std::fprintf(trace_, "#%llu\n", static_cast<unsigned long long>(traceTime_));
        }
        stamped = true;
        std::fputc(value ? '1' : '0', trace_);
        std::fputc(s.id, trace_);
        std::fputc('\n', trace_);
    }
    traced_ = now;
}

} // namespace telvir

namespace telvir {

void SimModule::traceViolation(ChipRule rule, std::uint32_t address, std::uint64_t measuredNs) noexcept {
    if (at_ != traceTime_) {
        traceTime_ = at_;
        std::fprintf(trace_, "#%llu\n", static_cast<unsigned long long>(traceTime_));
    }
    const ChipRuleInfo& info = ChipRules[static_cast<std::size_t>(rule)];
    std::fprintf(trace_, "$comment violation %s: %s at %06" PRIX32 "h", info.id, info.what, address);
    if (measuredNs) std::fprintf(trace_, " (measured %.3f us)", static_cast<double>(measuredNs) / 1000.0);
    std::fputs(" $end\n", trace_);
    tracedViolations_ = counters_.violations;
    char bits[65];
    int n = 0;
    for (int b = 63; b >= 0; --b) {
        const bool one = (tracedViolations_ >> b) & 1;
        if (one || n > 0 || b == 0) bits[n++] = one ? '1' : '0';
    }
    bits[n] = '\0';
    std::fprintf(trace_, "b%s (\n", bits);
}

} // namespace telvir
