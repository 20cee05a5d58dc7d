#pragma once
// The simulated programming adapter: register bytes in, lines out, and the modelled time every
// port access costs. The chip behind it (sim/sim_icsp.h) sees only the lines' edges. The
// faults that are about the adapter and the port live here: no adapter, no chip, the echo,
// slow edges and real-time pacing.
//
// Every port access of a run comes through out() and in(), most of them status reads while a
// tick waits for its echo, so both are inline and do only counting and a compare there; what the
// options make rare (pacing, slow edges, the trace) is decided once and taken off that path.
#include "sim/adapter_wiring.h"
#include "sim/sim_icsp.h"
#include "sim/sim_options.h"
#include "sim/sim_record.h"

#include <chrono>
#include <cstdint>

namespace telvir {

// Lines as the adapter sees them.
struct SimLines {
    bool clock = false;
    bool dataOut = true;   // level the host puts on the line (true = released / logic 1)
    bool dataLine = true;  // resolved level of the data line
    bool vpp = false;
    bool strobe = false;
    bool echo = false;
    bool programming = false;  // the chip is in programming mode
};

class SimAdapter {
public:
    SimAdapter(const SimOptions& options, SimRecord& record, SimIcsp& chip);

    // Only the accesses that may move the chip (and the watched path) publish their time as
    // SimRecord::at for the rules and the log; a status read or a tick's strobe keeps it local.
    void out(std::uint16_t address, std::uint8_t value) noexcept {
        ++record_.counters.portWrites;
        const std::uint64_t at = now_;
        now_ = at + accessNs_;
        if (watched_) {
            outWatched(address, value, at);
            return;
        }
        write(address, value, at);
    }
    std::uint8_t in(std::uint16_t address) noexcept {
        ++record_.counters.portReads;
        const std::uint64_t at = now_;
        now_ = at + accessNs_;
        if (watched_) return inWatched(address, at);
        return read(address, at);
    }

    // A wait for a status bit (PortBackend::waitIn) answered at once when nothing watches single
    // reads: the status byte cannot change during the wait except for the echo, whose read is
    // known in advance, so the reads are counted and timed as if made one by one. False when the
    // wait has to be made read by read (pacing, slow edges, trace, another register).
    bool canWaitAtOnce(std::uint16_t address) const noexcept { return !watched_ && address == statusAddress_; }
    int waitAtOnce(std::uint8_t mask, int maxReads) noexcept {
        if (maxReads <= 0) return 0;
        const std::uint64_t reads = readsUntil(mask, static_cast<std::uint64_t>(maxReads));
        record_.counters.portReads += reads;
        now_ += reads * accessNs_;
        if (data_ & adapter_wiring::Strobe) echoCount_ += reads;
        return static_cast<int>(reads);
    }

    void setBase(std::uint16_t base) noexcept {
        base_ = base;
        statusAddress_ = static_cast<std::uint16_t>(base + adapter_wiring::StatusOffset);
        controlAddress_ = static_cast<std::uint16_t>(base + adapter_wiring::ControlOffset);
    }
    std::uint16_t base() const noexcept { return base_; }
    // Time of the next port access.
    std::uint64_t now() const noexcept { return now_; }
    std::uint8_t dataRegister() const noexcept { return data_; }
    std::uint8_t controlRegister() const noexcept { return control_; }
    SimLines lines() const noexcept;
    // Called when the trace opens or closes: a trace puts every access on the watched path.
    void refreshWatch() noexcept {
        watched_ = options_.realtime || options_.slowEdgesNs != 0 || record_.trace.isOpen();
    }

private:
    void write(std::uint16_t address, std::uint8_t value, std::uint64_t at) noexcept {
        if (address == base_) {
            const std::uint8_t changed = data_ ^ value;
            if ((changed & ~adapter_wiring::Strobe) == 0) {
                // A tick's strobe: no line the chip sees moves, so neither does the status byte.
                data_ = value;
                if (changed) strobeEdge(value, at);
                return;
            }
            record_.at = at;
            applyWrite(value, control_);
            updateStatus();
        } else if (address == controlAddress_) {
            record_.at = at;
            applyWrite(data_, value);
            updateStatus();
        }
    }
    std::uint8_t read(std::uint16_t address, std::uint64_t at) noexcept {
        if (address == statusAddress_) {
            std::uint8_t result = statusBase_;
            if (data_ & adapter_wiring::Strobe) {
                ++echoCount_;
                if (echoCount_ >= echoReads_ && at >= echoAt_) result |= adapter_wiring::Echo;
            }
            return result;
        }
        if (address == base_) return data_;
        if (address == controlAddress_) return control_;
        return 0xFF;
    }
    // The number of status reads, from the next one on, up to the first that shows a bit of
    // `mask` (at most maxReads). Read i (from 0) is made at now_ + i * accessNs_ and is the
    // (echoCount_ + i + 1)th since the strobe rose; read() sets the echo bit on it once both the
    // echo's time and the slow-echo count are reached.
    std::uint64_t readsUntil(std::uint8_t mask, std::uint64_t maxReads) const noexcept {
        if (statusBase_ & mask) return 1;
        if (!(mask & adapter_wiring::Echo) || !(data_ & adapter_wiring::Strobe) || echoAt_ == NoEcho) return maxReads;
        std::uint64_t first = echoReads_ > echoCount_ + 1 ? echoReads_ - echoCount_ - 1 : 0;
        if (echoAt_ > now_) {
            const std::uint64_t byTime = (echoAt_ - now_ + accessNs_ - 1) / accessNs_;
            if (byTime > first) first = byTime;
        }
        return first < maxReads ? first + 1 : maxReads;
    }
    void strobeEdge(std::uint8_t data, std::uint64_t at) noexcept {
        echoCount_ = 0;
        if (data & adapter_wiring::Strobe) {
            ++record_.counters.ticks;
            strobeRiseNs_ = at;
            echoAt_ = echoDelayed_ ? at + options_.echoDelayNs : NoEcho;
        }
    }
    // Time of the last port access (0 before the first).
    std::uint64_t lastAccessNs() const noexcept { return now_ >= accessNs_ ? now_ - accessNs_ : 0; }
    void outWatched(std::uint16_t address, std::uint8_t value, std::uint64_t at) noexcept;
    std::uint8_t inWatched(std::uint16_t address, std::uint64_t at) noexcept;
    void applyWrite(std::uint8_t data, std::uint8_t control) noexcept;
    void updateStatus() noexcept;
    void pace() noexcept;
    bool echoNow() const noexcept;
    void traceChanges() noexcept;  // sim_trace.cpp
    bool dataLineLevel() const noexcept {
        // Without an adapter the status register reads 7Fh, whose bit 4 the station takes as
        // logic 0; the trace shows the line as the station reads it.
        if (options_.noAdapter) return false;
        if (options_.noChip == SimOptions::DataStuck::High) return true;
        if (options_.noChip == SimOptions::DataStuck::Low) return false;
        if (data_ & adapter_wiring::DataOut) return false;  // the host pulls the line low
        if (chip_.driving()) return chip_.output();
        return true;
    }

    static constexpr std::uint64_t NoEcho = UINT64_MAX;

    const SimOptions& options_;
    SimRecord& record_;
    SimIcsp& chip_;
    // Decided at construction (or when the trace opens and closes).
    std::uint64_t accessNs_;
    std::uint64_t echoReads_;
    bool echoDelayed_;
    bool chipAttached_;
    bool watched_ = false;

    std::uint16_t base_ = 0x378;
    std::uint16_t statusAddress_ = 0x379;
    std::uint16_t controlAddress_ = 0x37A;
    std::uint8_t data_ = 0;
    std::uint8_t control_ = 0;
    std::uint8_t statusBase_ = 0;  // status bits that change only with a register write
    std::uint64_t echoCount_ = 0;  // status reads since the strobe rose
    std::uint64_t echoAt_ = NoEcho;
    std::uint64_t now_ = 0;        // time of the next port access
    std::uint64_t strobeRiseNs_ = 0;
    std::uint64_t paceCount_ = 0;
    // slow-edges: when the data input bit last changed, and what it read before.
    std::uint64_t dataInChangeNs_ = 0;
    std::uint8_t dataInBefore_ = 0;
    std::chrono::steady_clock::time_point wallStart_{};
    // What the trace shows last.
    SimLines traced_{};

    friend class SimModule;  // the trace's header and the rest state
};

} // namespace telvir
