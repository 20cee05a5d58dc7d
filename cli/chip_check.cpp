/*
 * Words telvir-prog prints when the device-ID check finds no PIC18F452.
 */
#include "cli/chip_check.h"

#include "common/translation.h"
#include "icsp/lines.h"

#include <cstdio>

namespace telvir::cli {

namespace {
std::string hexWord(std::uint16_t value) {
    char text[8];
    // Four uppercase hex digits, zero-padded: 0x042A gives "042A". Eight bytes hold those four
    // digits and the terminator.
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
    return text;
}
} // namespace

std::string NoChipMessage(const DeviceCheck& check) {
    // FFFF or 0000 counts as stuck lines. Otherwise, a different slow read marks the lines as
    // unreliable. Only a steady, plausible ID is called another chip.
    const std::string why =
        check.deviceId == 0xFFFF || check.deviceId == 0x0000
            ? Tr("the data line reads stuck, as with no chip, no adapter or no power on the module")
        : check.inconsistent
            ? Tr("read slowly it is {1}h, so the lines answer inconsistently: a line or timing problem (a long or poor "
                 "cable, slow edges, the delay element), not another chip",
                 {hexWord(check.slowDeviceId)})
            : Tr("that is not a PIC18F452");
    return Tr("no chip answers (device ID {1}h, expected 042xh for a PIC18F452): {2}; nothing was done. Check the "
              "adapter cable, the module's power and the --port/--lpt choice.",
              {hexWord(check.deviceId), why});
}

} // namespace telvir::cli
