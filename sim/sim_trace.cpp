// VCD waveform of the adapter lines in modelled time (1 ns units). Every port access costs at
// least a nanosecond, so every register write and status read has its own time stamp and no edge
// is merged with another. A broken chip rule is a comment and a step of `violations` at its time.
#include "sim/sim_module.h"

#include "port/rest_state.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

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

void SimModule::traceByte(char c) noexcept {
    if (traceUsed_ == traceBuffer_.size()) {
        // Only complete time steps go to the file; the step being written moves to the front.
        const std::size_t keep = traceCommitted_ > 0 ? traceUsed_ - traceCommitted_ : 0;
        traceUsed_ -= keep;
        flushTrace();
        std::memmove(traceBuffer_.data(), traceBuffer_.data() + (traceBuffer_.size() - keep), keep);
        traceUsed_ = keep;
    }
    traceBuffer_[traceUsed_++] = c;
}

void SimModule::traceText(const char* text) noexcept {
    while (*text) traceByte(*text++);
}

void SimModule::traceNumber(std::uint64_t value) noexcept {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) traceByte(digits[--n]);
}

void SimModule::flushTrace() noexcept {
    std::size_t done = 0;
    while (done < traceUsed_ && traceErrno_ == 0) {
        const ssize_t n = ::write(traceFd_, traceBuffer_.data() + done, traceUsed_ - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            traceErrno_ = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    traceUsed_ = 0;
    traceCommitted_ = 0;
}

bool SimModule::startTrace(const std::string& path, std::string& error) {
    stopTrace();
    // O_NONBLOCK: a FIFO nobody reads fails at once instead of hanging the program.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot create the trace file " + path + ": " + std::strerror(errno);
        return false;
    }
    traceFd_ = fd;
    tracePath_ = path;
    traceErrno_ = 0;
    traceBuffer_.assign(TraceBufferBytes, '\0');
    traceUsed_ = traceCommitted_ = 0;
    traceText("$version telvir simulated adapter $end\n"
              "$comment modelled time; each port access takes the simulated port's access time $end\n"
              "$timescale 1 ns $end\n"
              "$scope module adapter $end\n");
    for (const Signal& s : Signals) {
        traceText("$var wire 1 ");
        traceByte(s.id);
        traceByte(' ');
        traceText(s.name);
        traceText(" $end\n");
    }
    traceText("$var integer 32 ( violations $end\n");
    traceText("$upscope $end\n$enddefinitions $end\n");
    traceTime_ = now_;
    tracedViolations_ = counters_.violations;
    traced_ = lines();
    traceByte('#');
    traceNumber(traceTime_);
    traceText("\n$dumpvars\n");
    for (const Signal& s : Signals) {
        traceByte((traced_.*s.member) ? '1' : '0');
        traceByte(s.id);
        traceByte('\n');
    }
    traceText("b0 (\n$end\n");
    flushTrace();
    if (traceErrno_ != 0) {
        error = "cannot write the trace file " + path + ": " + std::strerror(traceErrno_);
        ::close(traceFd_);
        traceFd_ = -1;
        return false;
    }
    return true;
}

bool SimModule::finishTrace(std::string& error) {
    if (traceFd_ < 0) return true;
    // A closing time stamp lets viewers show the last values up to the end of the run.
    const std::uint64_t now = now_;
    if (now > traceTime_) {
        traceByte('#');
        traceNumber(now);
        traceByte('\n');
    }
    flushTrace();
    int err = traceErrno_;
    if (::close(traceFd_) != 0 && err == 0) err = errno;
    traceFd_ = -1;
    if (err == 0) return true;
    error = "cannot write the trace file " + tracePath_ + ": " + std::strerror(err);
    return false;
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
    if (traceFd_ >= 0) traceUsed_ = traceCommitted_;
    out(base, RestDataRegister);
    out(static_cast<std::uint16_t>(base + 2), RestControlRegister);
    if (traceFd_ >= 0) {
        const std::uint64_t now = now_;
        if (now > traceTime_) {
            traceByte('#');
            traceNumber(now);
            traceByte('\n');
            traceTime_ = now;
        }
        traceCommitted_ = traceUsed_;
        flushTrace();
    }
}

void SimModule::traceChanges() noexcept {
    const Lines now = lines();
    bool stamped = false;
    for (const Signal& s : Signals) {
        const bool value = now.*s.member;
        if (value == traced_.*s.member) continue;
        if (!stamped && at_ != traceTime_) {
            traceTime_ = at_;
            traceByte('#');
            traceNumber(traceTime_);
            traceByte('\n');
        }
        stamped = true;
        traceByte(value ? '1' : '0');
        traceByte(s.id);
        traceByte('\n');
    }
    traced_ = now;
    traceCommitted_ = traceUsed_;
}

} // namespace telvir

namespace telvir {

void SimModule::traceViolation(ChipRule rule, std::uint32_t address, std::uint64_t measuredNs) noexcept {
    if (traceFd_ < 0) return;
    if (at_ != traceTime_) {
        traceTime_ = at_;
        traceByte('#');
        traceNumber(traceTime_);
        traceByte('\n');
    }
    const ChipRuleInfo& info = ChipRules[static_cast<std::size_t>(rule)];
    char text[192];
    int n = std::snprintf(text, sizeof text, "$comment violation %s: %s at %06" PRIX32 "h", info.id, info.what, address);
    if (measuredNs && n > 0 && static_cast<std::size_t>(n) < sizeof text)
        std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), " (measured %.3f us)",
                      static_cast<double>(measuredNs) / 1000.0);
    traceText(text);
    traceText(" $end\n");
    tracedViolations_ = counters_.violations;
    traceByte('b');
    bool started = false;
    for (int b = 63; b >= 0; --b) {
        const bool one = (tracedViolations_ >> b) & 1;
        if (one || started || b == 0) {
            traceByte(one ? '1' : '0');
            started = true;
        }
    }
    traceText(" (\n");
    traceCommitted_ = traceUsed_;
}

} // namespace telvir
