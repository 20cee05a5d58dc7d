#include "cli/chip_check.h"

#include "icsp/lines.h"

#include <cstdio>

namespace telvir::cli {

namespace {
std::string hexWord(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
    return text;
}
} // namespace

std::string NoChipMessage(const DeviceCheck& check) {
    char id[8];
    std::snprintf(id, sizeof id, "%04X", static_cast<unsigned>(check.deviceId));
    std::string why = check.deviceId == 0xFFFF || check.deviceId == 0x0000
                          ? "the data line reads stuck, as with no chip, no adapter or no power on the module"
                      : check.inconsistent
                          ? "read slowly it is " + hexWord(check.slowDeviceId) +
                                "h, so the lines answer inconsistently: a line or timing problem (a long or poor cable,"
                                " slow edges, the delay element), not another chip"
                          : "that is not a PIC18F452";
    return std::string("no chip answers (device ID ") + id + "h, expected 042xh for a PIC18F452): " + why +
           "; nothing was done. Check the adapter cable, the module's power and the --port/--lpt choice.";
}

} // namespace telvir::cli
