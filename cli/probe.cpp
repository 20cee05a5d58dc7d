// probe: what is on the port, before anything is written to the chip.
#include "cli/command.h"

#include "common/translation.h"

#include <cstdio>

namespace telvir::cli {

Outcome runProbe(Rig& rig, CliUi& ui, const Options&) {
    Lines& lines = *rig.lines;
    lines.SetStrobe(0);
    bool echo = false;
    for (int i = 0; i < Lines::MaxEchoReads && !echo; ++i) echo = lines.GetEcho() == 0;
    lines.SetStrobe(1);
    ui.note(echo ? Tr("echo: present") : Tr("echo: absent"));

    // The port's own clock: the host's on a real port, modelled time on the simulated one.
    const TickMeasurement m = MeasureTick(lines, 4000);
    const double tickUs = m.tickUs;
    char us[32], reads[32];
    std::snprintf(us, sizeof us, "%.3f", tickUs);
    std::snprintf(reads, sizeof reads, "%.1f", m.readsPerTick);
    ui.note(Tr("tick: {1} us (over {2} ticks, {3} status reads per tick)", {us, std::to_string(m.ticks), reads}));
    const TickJudgement verdict = JudgeTick(m);
    if (verdict.refused()) {
        // Like every other command, probe raises no programming voltage over a broken delay.
        ui.log(verdict.text);
        Outcome out{ExitPort, "PORT ERROR", json::object()};
        out.data = {{"echo", echo}, {"tickMicroseconds", tickUs}, {"error", verdict.text}};
        return out;
    }
    if (!verdict.text.empty()) ui.note(verdict.text);

    rig.ops->ReadIdWords();
    std::string ids = std::string(Tr("ID words:"));
    for (auto w : rig.image->IdWords) ids += " " + hex(w, 4);
    ui.note(ids);
    rig.config->ReadConfig();
    const std::string device = decodeDeviceId(rig.image->DevIdBytes[0], rig.image->DevIdBytes[1]);
    ui.note(Tr("device: {1}", {device}));

    const bool known = device.rfind("PIC18F452", 0) == 0;
    if (known && rig.image->IdWords[0] != 0xFFFF)
        ui.note(Tr("ID word 0 is not FFFF: the automatic run will take this module as a wrong connection"));
    Outcome out = echo && known ? Outcome{} : Outcome{ExitWrongConnection, "WRONG CONNECTION", json::object()};
    out.data = {{"echo", echo}, {"tickMicroseconds", tickUs}, {"idWords", idWordsJson(*rig.image)},
                {"devid", {rig.image->DevIdBytes[0], rig.image->DevIdBytes[1]}}, {"device", device}};
    return out;
}

} // namespace telvir::cli
