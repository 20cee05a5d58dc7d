#include "cli/chip_check.h"

#include "icsp/lines.h"

#include <cstdio>

namespace telvir::cli {

DeviceCheck CheckDeviceAnswers(Icsp& icsp) {
    Lines& lines = icsp.lines();
    const std::uint64_t before = lines.tickCount();
    lines.EnterProgMode(EntryVariant::E);
    icsp.SetTblPtr(icsp::DevIdAddress);
    lines.DelayTick();
    icsp.SendCommand(icsp::CmdTableReadInc);
    const std::uint8_t devid1 = icsp.ReadData8();
    icsp.SendCommand(icsp::CmdTableReadInc);
    const std::uint8_t devid2 = icsp.ReadData8();
    lines.ExitProgMode(ExitForm::Full);
    DeviceCheck check;
    check.deviceId = static_cast<std::uint16_t>((devid2 << 8) | devid1);
    // PIC18F452: DEVID2 04h, DEVID1 001xxxxxb with the revision in bits 4..0.
    check.answered = (check.deviceId & 0xFFE0) == 0x0420;
    check.ticks = lines.tickCount() - before;
    return check;
}

std::string NoChipMessage(const DeviceCheck& check) {
    char id[8];
    std::snprintf(id, sizeof id, "%04X", static_cast<unsigned>(check.deviceId));
    std::string why = check.deviceId == 0xFFFF || check.deviceId == 0x0000
                          ? "the data line reads stuck, as with no chip, no adapter or no power on the module"
                          : "that is not a PIC18F452";
    return std::string("no chip answers (device ID ") + id + "h, expected 042xh for a PIC18F452): " + why +
           "; nothing was done. Check the adapter cable, the module's power and the --port/--lpt choice.";
}

} // namespace telvir::cli
