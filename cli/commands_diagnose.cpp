// diagnose: one-off checks for the first day with a real module, never part of a run.
#include "cli/command.h"

#include "common/translation.h"
#include "icsp/region_sequences.h"

namespace telvir::cli {

Outcome runDiagnoseRowErase(Rig& rig, CliUi& ui, const Options& o) {
    // Plain digits are read as hex, up to 7FFFh, so "1234" means 1234h.
    const std::uint32_t address = parseNumber(o.diagnoseAddress, 0x7FFF, true, "program memory address");
    // The clock word is checked before anything touches the chip; it must be exactly held or
    // short.
    if (o.diagnoseClock != "held" && o.diagnoseClock != "short")
        throw UsageError(Tr("--clock '{1}': expected held or short", {o.diagnoseClock}));
    const auto clock = o.diagnoseClock == "held" ? RowEraseClock::Held : RowEraseClock::Short;
    // Clearing the low six bits gives the row's first address. For example, 1234h gives 1200h, and
    // the row covers 1200h-123Fh.
    const std::uint32_t row = address & ~std::uint32_t{0x3F};
    // Code-protected rows read 0000h whatever they hold: the erase could not be judged.
    if (rig.codeProtected)
        throw UsageError(Tr("the chip is code protected: its rows read 0000h, so a row erase cannot be judged "
                            "(erase-all first, then program the row)"));
    requireTick(rig, ui);
    const RowEraseCheck check = CheckRowErase(*rig.icsp, row, clock);

    const std::string range = hex(row, 4) + "h-" + hex(row + 0x3F, 4) + "h";
    ui.note(clock == RowEraseClock::Held
                ? Tr("row {1}, erased with the NOP's 4th clock held high through the wait, as every command sends it",
                     {range})
                : Tr("row {1}, erased with the NOP's 4th clock short and the wait with the clock low (a diagnostic: "
                     "no command sends this form)",
                     {range}));
    // Prints the words eight to a line: the first line starts with two spaces, each later line
    // begins on a new line with two spaces, and words are separated by one space.
    const auto words = [](const std::array<std::uint16_t, icsp::RowWords>& row) {
        std::string text;
        for (std::size_t i = 0; i < row.size(); ++i) text += (i % 8 == 0 ? (i ? "\n  " : "  ") : " ") + hex(row[i], 4);
        return text;
    };
    ui.note(std::string(Tr("before:")) + "\n" + words(check.before));
    ui.note(std::string(Tr("after:")) + "\n" + words(check.after));
    const std::string blank = Tr("{1} of 32 words read FFFFh", {std::to_string(check.blankWordsAfter())});
    std::string verdict;
    // out stays OK unless a failing verdict below replaces it with ExitFailed and a result word.
    Outcome out;
    switch (check.verdict) {
    case RowEraseVerdict::Erased: verdict = "erased"; break;
    case RowEraseVerdict::PartlyErased:
        verdict = "partly programmed";
        out = {ExitFailed, "NOT ERASED", json::object()};
        ui.note(Tr("row {1} left partly programmed: {2} (the erase was cut short)", {range, blank}));
        break;
    case RowEraseVerdict::Unchanged:
        verdict = "unchanged";
        out = {ExitFailed, "NOT ERASED", json::object()};
        ui.note(Tr("row {1} unchanged: the erase did not take", {range}));
        break;
    case RowEraseVerdict::NothingToErase:
        verdict = "blank before";
        out = {ExitFailed, "NOT JUDGED", json::object()};
        ui.note(Tr("row {1} was blank before the erase: nothing to judge (program it first)", {range}));
        break;
    }
    // The Erased note comes after the switch and leaves the outcome OK.
    if (check.verdict == RowEraseVerdict::Erased) ui.note(Tr("row {1} erased: {2}", {range, blank}));
    json before = json::array(), after = json::array();
    for (auto w : check.before) before.push_back(hex(w, 4));
    for (auto w : check.after) after.push_back(hex(w, 4));
    // The data set by the switch is replaced whole here. The words are given as four-digit hex
    // strings, and "clock" repeats the option as it was typed.
    out.data = {{"row", hex(row, 4)}, {"clock", o.diagnoseClock}, {"verdict", verdict},
                {"blankWordsAfter", check.blankWordsAfter()}, {"before", before}, {"after", after}};
    return out;
}

} // namespace telvir::cli
