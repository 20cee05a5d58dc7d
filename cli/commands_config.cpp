// Configuration bytes 300000h-30000Dh and the device ID.
#include "cli/command.h"

#include "common/translation.h"

#include "common/text_format.h"
#include "config/bit_reference.h"

namespace telvir::cli {

// PIC18F452: DEVID2 04h, DEVID1 001xxxxxb with the revision in bits 4..0.
std::string decodeDeviceId(std::uint8_t devid1, std::uint8_t devid2) {
    // DEVID2 is the high byte and DEVID1 the low byte. For DEVID2 04h and DEVID1 27h, id is 0427h;
    // masking with FFE0h gives 0420h, so the result is "PIC18F452 rev 7".
    const unsigned id = (static_cast<unsigned>(devid2) << 8) | devid1;
    if ((id & 0xFFE0) == 0x0420) return "PIC18F452 rev " + std::to_string(id & 0x1F);
    return "unknown (" + hex(id, 4) + "h)";
}

// The tick check runs first. ReadConfig then runs before anything is printed, and the image's
// ConfigRead and DevIdBytes bytes are printed and returned as JSON.
Outcome runConfigRead(Rig& rig, CliUi& ui, const Options&) {
    requireTick(rig, ui);
    rig.config->ReadConfig();
    const MemoryImage& img = *rig.image;
    json regs = json::array();
    // Register i sits at 300000h+i. Each register gets one line with its value in binary and hex
    // and its implemented-bit mask, then an indented line for each bit group; the same values go
    // into the JSON entry.
    for (int i = 0; i < MemoryImage::ConfigCount; ++i) {
        const std::uint8_t v = img.ConfigRead[i];
        const std::uint8_t mask = MemoryImage::ConfigMasks[i];
        const std::string name(ConfigRegisterName(i));
        ui.note(name + " " + hex(0x300000 + i, 6) + "h  " + ByteStrToBin(v) + "  " + hex(v, 2) + "h  " +
                Tr("(implemented bits {1})", {ByteStrToBin(mask)}));
        json fields = json::array();
        for (const ConfigBitGroup& g : ConfigBitGroups(i)) {
            const std::string line(ConfigValueLine(g, v));
            ui.note("    " + std::string(g.name) + ": " + line);
            fields.push_back({{"name", g.name}, {"mask", g.mask}, {"value", line}});
        }
        regs.push_back({{"name", name}, {"address", hex(0x300000 + i, 6)}, {"value", v},
                        {"bits", ByteStrToBin(v)}, {"implemented", ByteStrToBin(mask)}, {"fields", fields}});
    }
    // The decoded name goes into both the printed "device:" line and the JSON "device" field.
    const std::string device = decodeDeviceId(img.DevIdBytes[0], img.DevIdBytes[1]);
    ui.note("DEVID1 3FFFFEh  " + ByteStrToBin(img.DevIdBytes[0]) + "  " + hex(img.DevIdBytes[0], 2) + "h");
    ui.note("DEVID2 3FFFFFh  " + ByteStrToBin(img.DevIdBytes[1]) + "  " + hex(img.DevIdBytes[1], 2) + "h");
    ui.note(Tr("device: {1}", {device}));
    Outcome out;
    out.data["config"] = regs;
    out.data["devid"] = {img.DevIdBytes[0], img.DevIdBytes[1]};
    out.data["device"] = device;
    return out;
}

// The built-in image is loaded before the tick check and the write.
Outcome runConfigWrite(Rig& rig, CliUi& ui, const Options& o) {
    loadBuiltIn(rig, ui);
    requireTick(rig, ui);
    // configMode is cast to 8 bits, so any value above 255 is cut to its low byte.
    const bool ok = rig.config->WriteWordConfig(static_cast<std::uint8_t>(o.configMode));
    // The station's status text is logged whatever the result.
    ui.log(rig.config->StatusText());
    Outcome out = judged(ok);
    json read = json::array();
    std::string bytes;
    // The read-back bytes go into the JSON on success as well as on failure. The text form gets a
    // space before each byte, for example " FF 0F".
    for (std::uint8_t b : rig.image->ConfigRead) {
        read.push_back(b);
        bytes += " " + hex(b, 2);
    }
    out.data["configRead"] = read;
    // The station's text says only that the read-back differs; the engineer needs the bytes, and
    // the usual cause on a chip that was protected before.
    if (!ok)
        ui.note(Tr("read back:{1} (protection bits of 300008h-30000Dh, once cleared, are set again only by erase-all;"
                   " see config read for the bits)",
                   {bytes}));
    return out;
}

} // namespace telvir::cli
