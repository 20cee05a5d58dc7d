// VCD waveform of the adapter lines. Time advances by one unit per port access, so every
// register write and status read has its own time stamp and no edge is merged with another.
#include "sim/sim_module.h"

#include <cerrno>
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
               "$comment one time unit is one port access (register write or status read) $end\n"
               "$timescale 1 ns $end\n"
               "$scope module adapter $end\n",
               file);
    for (const Signal& s : Signals) std::fprintf(file, "$var wire 1 %c %s $end\n", s.id, s.name);
    std::fputs("$upscope $end\n$enddefinitions $end\n", file);
    traceTime_ = counters_.portReads + counters_.portWrites;
    traced_ = lines();
    std::fprintf(file, "#%llu\n$dumpvars\n", static_cast<unsigned long long>(traceTime_));
    for (const Signal& s : Signals) std::fprintf(file, "%c%c\n", (traced_.*s.member) ? '1' : '0', s.id);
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
    const std::uint64_t now = counters_.portReads + counters_.portWrites;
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
        if (!stamped) {
            traceTime_ = counters_.portReads + counters_.portWrites;
            std::fprintf(trace_, "#%llu\n", static_cast<unsigned long long>(traceTime_));
            stamped = true;
        }
        std::fputc(value ? '1' : '0', trace_);
        std::fputc(s.id, trace_);
        std::fputc('\n', trace_);
    }
    traced_ = now;
}

} // namespace telvir
