#pragma once
// Adapter lines and the delay tick: the only layer that knows which register bit drives which pin.
// Everything is inline: one line change is one shadow update and one port access.
#include "port/port.h"

#include <cstdint>

namespace telvir {

// Programming-mode entry variants; the waits differ by the caller (see EnterProgMode).
enum class EntryVariant : std::uint8_t { A, B, C, D, E, F };
// Full form ends in the idle state of InitLines; short form leaves the clock low, data at logic 0.
enum class ExitForm : std::uint8_t { Full, Short };

class Lines {
public:
    // A tick gives up waiting for the echo after this many status reads.
    static constexpr int MaxEchoReads = 1201;
    static constexpr std::uint16_t AuxPort = 0x2F8;     // gets 88h once in InitLines
    static constexpr std::uint8_t AuxPortValue = 0x88;

    // Data-register bits.
    static constexpr std::uint8_t DataBit = 0x01;     // data out, inverted on the line
    static constexpr std::uint8_t StrobeBit = 0x02;   // delay strobe, inverted
    static constexpr std::uint8_t VppBit = 0x10;      // programming voltage
    static constexpr std::uint8_t IdleData = 0x0C;    // bits 2 and 3 always set
    // Status-register bits.
    static constexpr std::uint8_t EchoBit = 0x40;
    static constexpr std::uint8_t DataInBit = 0x10;

    explicit Lines(Port& port) noexcept : port_(&port) {}

    Port& port() noexcept { return *port_; }
    // `DataShadow`: the last byte written to the data register.
    std::uint8_t DataShadow() const noexcept { return shadow_; }
    // Ticks made through these lines since construction (for tests, benchmarks and the CLI's report).
    std::uint64_t tickCount() const noexcept { return ticks_; }

    void SetClock(int level) noexcept {
        port_->PortOut(port_->LptBase() + 2, level ? 0x01 : 0x00);
    }
    void SetData(int bit) noexcept { setShadowBit(DataBit, bit != 0); }
    void SetVpp(int bit) noexcept { setShadowBit(VppBit, bit != 0); }
    // SetStrobe(0) raises the strobe (bit 1 set), SetStrobe(1) drops it.
    void SetStrobe(int bit) noexcept { setShadowBit(StrobeBit, bit == 0); }
    // 0 means the echo has arrived.
    int GetEcho() noexcept { return (port_->PortIn(port_->LptBase() + 1) & EchoBit) ? 0 : 1; }
    // Logic level of the data line.
    int GetData() noexcept { return (port_->PortIn(port_->LptBase() + 1) & DataInBit) ? 0 : 1; }

    // One tick: raise the strobe, wait for the echo (at most MaxEchoReads reads), drop it.
    // A missing echo is not an error: the tick simply ends after the last read.
    void DelayTick() noexcept {
        SetStrobe(0);
        WaitEcho();
        SetStrobe(1);
        ++ticks_;
    }
    // Status reads until the echo shows (at most MaxEchoReads); returns the reads made. One
    // backend call, so the simulated adapter can answer the whole wait at once.
    int WaitEcho() noexcept {
        return port_->PortWaitIn(static_cast<std::uint16_t>(port_->LptBase() + 1), EchoBit, MaxEchoReads);
    }
    void Delay(int ticks) noexcept {
        for (int i = 0; i < ticks; ++i) DelayTick();
    }
    // A wait where the chip's minimum is tens of nanoseconds (clock phases, data set-up, the gap
    // between command and operand): a tick in the station's profile, nothing with fast phases,
    // where one port access (about 1 us) already covers it. Holds always use DelayTick.
    void PhaseTick() noexcept {
        if (!fastPhases_) DelayTick();
    }
    void setFastPhases(bool fast) noexcept { fastPhases_ = fast; }
    bool fastPhases() const noexcept { return fastPhases_; }
    // One clock period of three ticks (of three port accesses with fast phases); the clock ends low.
    void ClockPulse() noexcept {
        PhaseTick();
        SetClock(1);
        PhaseTick();
        SetClock(0);
        PhaseTick();
    }

    // Start-up line state: clock high, data released, Vpp off, strobe down (data 0Ch, control 01h).
    void InitLines() noexcept;
    void EnterProgMode(EntryVariant variant) noexcept;
    // `onBeforeFinalWait` runs right before the entry's last wait (WriteProgMem resets its gauge there).
    template <class F>
    void EnterProgMode(EntryVariant variant, F&& onBeforeFinalWait) {
        enterUntilFinalWait(variant);
        onBeforeFinalWait();
        Delay(finalWait(variant));
    }
    void ExitProgMode(ExitForm form) noexcept;

    // Number of ticks of an entry variant, for checks and estimates; with fast phases no wait is
    // longer than entry A's.
    static int EntryTicks(EntryVariant variant, bool fastPhases = false) noexcept;

private:
    void setShadowBit(std::uint8_t mask, bool set) noexcept {
        shadow_ = set ? static_cast<std::uint8_t>(shadow_ | mask)
                      : static_cast<std::uint8_t>(shadow_ & ~mask);
        port_->PortOut(port_->LptBase(), shadow_);
    }
    void enterUntilFinalWait(EntryVariant variant) noexcept;
    int finalWait(EntryVariant variant) const noexcept;

    Port* port_;
    std::uint8_t shadow_ = 0;
    std::uint64_t ticks_ = 0;
    bool fastPhases_ = false;
};

} // namespace telvir
