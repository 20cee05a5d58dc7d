#include "icsp/device_answers.h"

#include "icsp/lines.h"

namespace telvir {

namespace {

struct Reading {
    std::uint16_t deviceId;
    std::uint8_t config5l, config5h;
};

// Icsp::ReadData8 with `settle` ticks before each sample of the data line, for lines that
// answer late.
std::uint8_t ReadData8Slowly(Icsp& icsp, int settle) {
    Lines& l = icsp.lines();
    l.SetClock(0);
    l.SetData(1);
    for (int i = 0; i < 8; ++i) l.ClockPulse();
    l.SetData(0);
    l.DelayTick();
    unsigned result = 0;
    for (int i = 0; i < 8; ++i) {
        l.SetClock(1);
        l.DelayTick();
        l.SetClock(0);
        l.Delay(settle);
        result = (result >> 1) | (static_cast<unsigned>(l.GetData()) << 7);
        l.DelayTick();
    }
    l.SetClock(0);
    l.SetData(1);
    l.DelayTick();
    return static_cast<std::uint8_t>(result);
}

// The device ID and CONFIG5L/5H; `settle` > 0 reads them slowly.
Reading ReadIdentity(Icsp& icsp, int settle) {
    Lines& lines = icsp.lines();
    auto read = [&] {
        icsp.SendCommand(icsp::CmdTableReadInc);
        return settle > 0 ? ReadData8Slowly(icsp, settle) : icsp.ReadData8();
    };
    lines.EnterProgMode(EntryVariant::E);
    icsp.SetTblPtr(icsp::DevIdAddress);
    lines.DelayTick();
    const std::uint8_t devid1 = read();
    const std::uint8_t devid2 = read();
    icsp.SetTblPtr(icsp::ConfigAddress + 8);
    lines.DelayTick();
    const std::uint8_t config5l = read();
    const std::uint8_t config5h = read();
    lines.ExitProgMode(ExitForm::Full);
    return {static_cast<std::uint16_t>((devid2 << 8) | devid1), config5l, config5h};
}

} // namespace

DeviceCheck CheckDeviceAnswers(Icsp& icsp) {
    Lines& lines = icsp.lines();
    const std::uint64_t before = lines.tickCount();
    const Reading first = ReadIdentity(icsp, 0);
    DeviceCheck check;
    check.deviceId = first.deviceId;
    // PIC18F452: DEVID2 04h, DEVID1 001xxxxxb with the revision in bits 4..0.
    check.answered = (check.deviceId & 0xFFE0) == 0x0420;
    check.codeProtected = check.answered && ((first.config5l & 0x0F) != 0x0F || (first.config5h & 0x40) == 0);
    // Another chip answers with its own ID however slowly it is read; lines that answer late (a
    // long cable, slow edges) read something else when each bit is given a millisecond to settle.
    if (!check.answered && check.deviceId != 0xFFFF && check.deviceId != 0x0000) {
        const Reading slow = ReadIdentity(icsp, SlowReadSettleTicks);
        check.slowDeviceId = slow.deviceId;
        check.inconsistent = slow.deviceId != first.deviceId;
    }
    check.ticks = lines.tickCount() - before;
    return check;
}

} // namespace telvir
