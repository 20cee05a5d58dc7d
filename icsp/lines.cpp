#include "icsp/lines.h"

namespace telvir {
namespace {

struct EntryTiming {
    int t1;        // after clock low / data at logic 0
    bool blip;     // Vpp on, off, on
    int t2, t3;    // blip waits
    int t4;        // final wait
};

constexpr EntryTiming timing(EntryVariant v) noexcept {
    switch (v) {
    case EntryVariant::A: return {1201, true, 1, 1, 501};
    case EntryVariant::B: return {1202, true, 1, 1, 501};
    case EntryVariant::C: return {4001, true, 4001, 4001, 501};
    case EntryVariant::D: return {1201, true, 1201, 1201, 1201};
    case EntryVariant::E: return {1201, false, 0, 0, 2402};
    case EntryVariant::F: return {1201, false, 0, 0, 512};
    }
    return {1201, true, 1, 1, 501};
}

// With fast phases the longer entries wait no longer than entry A, the one in front of every
// program-memory write and read: the chip itself asks for 2 us (P12) after Vpp rises, and A's
// waits are the ones the adapter's Vpp is known to settle in.
constexpr EntryTiming fastTiming(EntryVariant v) noexcept {
    constexpr EntryTiming a = timing(EntryVariant::A);
    EntryTiming t = timing(v);
    if (t.t1 > a.t1 && v != EntryVariant::B) t.t1 = a.t1;
    if (t.t2 > a.t2) t.t2 = a.t2;
    if (t.t3 > a.t3) t.t3 = a.t3;
    if (t.t4 > a.t4) t.t4 = a.t4;
    return t;
}

} // namespace

void Lines::InitLines() noexcept {
    shadow_ = IdleData;
    SetClock(0);
    SetData(1);
    SetVpp(0);
    SetClock(1);
    SetData(0);
    port_->PortOut(AuxPort, AuxPortValue);
    SetVpp(0);
}

void Lines::enterUntilFinalWait(EntryVariant variant) noexcept {
    const EntryTiming t = fastPhases_ ? fastTiming(variant) : timing(variant);
    if (variant == EntryVariant::D) DelayTick();
    SetClock(0);
    SetData(1);
    Delay(t.t1);
    SetVpp(1);
    if (t.blip) {
        Delay(t.t2);
        SetVpp(0);
        Delay(t.t3);
        SetVpp(1);
    }
}

int Lines::finalWait(EntryVariant variant) const noexcept {
    return fastPhases_ ? fastTiming(variant).t4 : timing(variant).t4;
}

void Lines::EnterProgMode(EntryVariant variant) noexcept {
    enterUntilFinalWait(variant);
    Delay(finalWait(variant));
}

void Lines::ExitProgMode(ExitForm form) noexcept {
    SetClock(0);
    SetData(1);
    SetVpp(0);
    if (form == ExitForm::Full) {
        SetClock(1);
        SetData(0);
    }
}

int Lines::EntryTicks(EntryVariant variant, bool fastPhases) noexcept {
    const EntryTiming t = fastPhases ? fastTiming(variant) : timing(variant);
    return (variant == EntryVariant::D ? 1 : 0) + t.t1 + (t.blip ? t.t2 + t.t3 : 0) + t.t4;
}

} // namespace telvir
