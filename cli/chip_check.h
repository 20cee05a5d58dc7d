#pragma once
// Before a command reads or writes the chip: does a PIC18F452 answer at all? What telvir-prog
// says when none does.
#include "icsp/device_answers.h"

#include "common/translation.h"

#include <cstdint>
#include <string>

namespace telvir::cli {

// The check itself is the station's (icsp/device_answers.h); these names keep the command
// line's code as it was.
using telvir::CheckDeviceAnswers;
using telvir::DeviceCheck;
using telvir::SlowReadSettleTicks;

// One line for a code-protected chip, said before a command that reads program memory.
inline constexpr const char* CodeProtectedWarning =
    N_("the chip is code protected (CP0-CP3 or CPB cleared): its protected program memory reads 00h whatever it"
       " holds, so every word compares as 0000 and cannot be written; erase-all removes the protection (it erases"
       " the whole chip)");

// "no chip answers (device ID FFFFh) ..." for a check that failed.
std::string NoChipMessage(const DeviceCheck& check);

} // namespace telvir::cli
