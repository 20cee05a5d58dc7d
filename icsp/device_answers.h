#pragma once
// Before a command reads or writes the chip: does a PIC18F452 answer at all? With no chip (or
// no adapter) the data line floats to one level and an erase, a blank check or a read would
// otherwise report a good chip. telvir-prog asks before every command, the window before "ПУСК".
#include "icsp/icsp.h"

#include <cstdint>

namespace telvir {

struct DeviceCheck {
    bool answered = false;        // DEVID names a PIC18F452, any revision
    std::uint16_t deviceId = 0;   // DEVID2:DEVID1 as read
    std::uint64_t ticks = 0;      // ticks the check took (counted apart from the command's)
    // CONFIG5L/CONFIG5H show code protection (CP0-CP3 or CPB cleared): program memory then
    // reads 00h where it is protected, whatever it holds.
    bool codeProtected = false;
    // No PIC18F452, and a slow second reading differed from the first: the lines, not the chip.
    bool inconsistent = false;
    std::uint16_t slowDeviceId = 0;
};

// Ticks each bit of the slow second reading waits before it is sampled (about a millisecond).
inline constexpr int SlowReadSettleTicks = 100;

// Reads DEVID1/DEVID2 and CONFIG5L/CONFIG5H (programming mode entry E, four table reads, full exit).
DeviceCheck CheckDeviceAnswers(Icsp& icsp);

} // namespace telvir
