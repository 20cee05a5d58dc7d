#pragma once
// Before a command reads or writes the chip: does a PIC18F452 answer at all? With no chip (or
// no adapter) the data line floats to one level and an erase, a blank check or a read would
// otherwise report a good chip.
#include "icsp/icsp.h"

#include <cstdint>
#include <string>

namespace telvir::cli {

struct DeviceCheck {
    bool answered = false;        // DEVID names a PIC18F452, any revision
    std::uint16_t deviceId = 0;   // DEVID2:DEVID1 as read
    std::uint64_t ticks = 0;      // ticks the check took (counted apart from the command's)
};

// Reads DEVID1/DEVID2 (programming mode entry E, two table reads, full exit).
DeviceCheck CheckDeviceAnswers(Icsp& icsp);

// "no chip answers (device ID FFFFh) ..." for a check that failed.
std::string NoChipMessage(const DeviceCheck& check);

} // namespace telvir::cli
