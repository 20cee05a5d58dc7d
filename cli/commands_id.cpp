// ID locations 200000h-200007h and the factory serial number kept in them.
#include "cli/command.h"

#include "common/translation.h"

#include <array>
#include <string>
#include <vector>

namespace telvir::cli {
namespace {

// Writes ID words 1..3, then reads all four back: the window writes blind, a script wants to know.
Outcome writeIdsChecked(Rig& rig, CliUi& ui, const std::array<std::uint16_t, 3>& words) {
    requireTick(rig, ui);
    rig.ids->WriteIdSequence(words);
    const std::string text = rig.ids->RdId();
    ui.note(text);
    std::vector<std::string> problems;
    bool written = true;
    for (int i = 0; i < 3; ++i) written = written && rig.image->IdWords[i + 1] == words[i];
    if (!written)
        problems.push_back(Tr("the ID words did not read back as written (ID locations are flash: a write only clears"
                              " bits, so written words take new values only after erase-all)"));
    // Word 0 is not written, but silicon whose holding registers are not FFh after entry can
    // spoil it, and the station's connection check refuses a module where it is not FFFFh.
    if (rig.image->IdWords[0] != 0xFFFF)
        problems.push_back(Tr("ID word 0 (200000h) reads {1}h, not FFFFh: the station's connection check refuses this"
                              " module (erase-all, then write again)",
                              {hex(rig.image->IdWords[0], 4)}));
    for (const std::string& p : problems) ui.note(p);
    Outcome out = judged(problems.empty());
    if (!problems.empty()) out.data["problems"] = problems;
    out.data["idWords"] = idWordsJson(*rig.image);
    return out;
}

} // namespace

json idWordsJson(const MemoryImage& image) {
    json a = json::array();
    for (auto w : image.IdWords) a.push_back(hex(w, 4));
    return a;
}

Outcome runIdRead(Rig& rig, CliUi& ui, const Options&) {
    requireTick(rig, ui);
    const std::string text = rig.ids->RdId();
    ui.note(text);
    Outcome out;
    out.data["idWords"] = idWordsJson(*rig.image);
    out.data["text"] = text;
    return out;
}

Outcome runIdWrite(Rig& rig, CliUi& ui, const Options& o) {
    if (o.idWords.size() != 3) throw UsageError(Tr("id write takes exactly three words: W1 W2 W3"));
    std::array<std::uint16_t, 3> words{};
    for (int i = 0; i < 3; ++i)
        words[i] = static_cast<std::uint16_t>(parseNumber(o.idWords[i], 0xFFFF, true, N_("ID word")));
    for (int i = 0; i < 3; ++i) rig.image->IdWords[i + 1] = words[i];
    return writeIdsChecked(rig, ui, words);
}

Outcome runSerialSet(Rig& rig, CliUi& ui, const Options& o) {
    const std::uint32_t serialNumber = parseNumber(o.serial, 0xFFFFFF, false, N_("serial number"));
    return writeIdsChecked(rig, ui, SerialToIdWords(serialNumber));
}

} // namespace telvir::cli
