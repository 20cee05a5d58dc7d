// The station's commands on the whole chip: auto, erase, erase-all, blank-check, program, verify, write, read.
#include "cli/command.h"

#include "cli/chip_check.h"
#include "core/run_journal.h"
#include "common/file_io.h"
#include "common/output_file.h"
#include "common/translation.h"
#include "image/hex_writer.h"
#include <algorithm>
#include <span>

namespace telvir::cli {
namespace {

Outcome fromCommand(CommandResult r) { return judged(r == CommandResult::Ok); }

ChipParts chipParts(Rig& rig, CliUi& ui) {
    return {*rig.icsp, *rig.ops, *rig.config, *rig.station, *rig.image, [&ui](const std::string& line) { ui.note(line); }};
}

json regionJson(const RegionResult& r) {
    json entry = {{"region", Info(r.region).key}, {"name", Info(r.region).title}, {"bytes", r.bytes}, {"result", r.result}};
    if (r.bytesWritten) entry["bytesWritten"] = *r.bytesWritten;
    if (!r.protection.empty()) entry["protection"] = r.protection;
    if (!r.error.empty()) entry["error"] = r.error;
    if (r.differences) entry["differences"] = r.differences;
    return entry;
}

// Said before a command that reads program memory, instead of leaving 16384 "0000" lines to
// tell it.
json protectionWarning(const Rig& rig, CliUi& ui) {
    if (!rig.codeProtected) return json::object();
    ui.note(Tr(CodeProtectedWarning));
    return {{"protectedWarning", Tr(CodeProtectedWarning)}};
}

Outcome withWarning(Outcome out, const json& warning) {
    out.data.update(warning);
    return out;
}

// A write that was not verified afterwards is not called OK.
Outcome verifiedOrSaid(Outcome out, const Options& o) {
    out.data["verified"] = !o.noVerify;
    if (o.noVerify && out.code == ExitOk) out.result = "not verified";
    return out;
}

Outcome fromRegions(const RegionsOutcome& r) {
    Outcome out = judged(r.ok);
    json list = json::array();
    for (const RegionResult& region : r.regions) list.push_back(regionJson(region));
    out.data["regions"] = list;
    return out;
}

// "code,id,eeprom,config" (any subset, any order); ImageFileError on a bad name.
HexRegions ParseRegionList(const std::string& list) {
    HexRegions r{false, false, false, false};
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t comma = list.find(',', at);
        if (comma == std::string::npos) comma = list.size();
        const std::string word = list.substr(at, comma - at);
        if (word == "code") r.code = true;
        else if (word == "id") r.id = true;
        else if (word == "eeprom") r.eeprom = true;
        else if (word == "config") r.config = true;
        else throw ImageFileError(Tr("--regions: unknown region '{1}'; the regions are code, id, eeprom, config", {word}));
        at = comma + 1;
    }
    return r;
}

} // namespace

Outcome runAuto(Rig& rig, CliUi& ui, const Options& o) {
    loadBuiltIn(rig, ui);
    rig.plan = AutoRunPlan(*rig.image);
    // The stop check follows only steps that did not finish the run; a step that failed and
    // finished it was not stopped, even if Ctrl-C came meanwhile.
    int lastCheckedStep = 0;
    rig.station->onAutoStepDone = [&](int step) {
        lastCheckedStep = step;
        if (step == o.stopAfterStep) ui.stop = true;
    };
    CliUi::catchInterrupt();
    const AutoResult r = rig.station->autoRun();
    CliUi::releaseInterrupt();
    Outcome out;
    out.data["autoStep"] = rig.station->AutoStep();
    // The module's serial number as its ID words held it before the run.
    if (const auto serial = SerialFromIdWords(rig.station->ConnectionIdWords())) out.data["serial"] = *serial;
    out.data["indicator"] = rig.station->Indicator();
    const int step = rig.station->AutoStep();
    if (ui.stopRequested() && step <= Station::AutoStepCount && step == lastCheckedStep)
        out.data["stoppedAfterStep"] = step;
    switch (r) {
    case AutoResult::Ok: out.result = "OK"; break;
    case AutoResult::Failed: out = {ExitFailed, "X", out.data}; break;
    // Not verified or not protected: a module that must not leave the bench as a good one.
    case AutoResult::Stopped: out = {ExitStopped, "STOPPED", out.data}; break;
    case AutoResult::WrongConnection: out = {ExitWrongConnection, "WRONG CONNECTION", out.data}; break;
    case AutoResult::Refused: out = {ExitFailed, "REFUSED", out.data}; break;
    }
    return out;
}

// Both erase commands read the chip back for their blank check.
Outcome runErase(Rig& rig, CliUi& ui, const Options&) {
    rig.plan = FullReadPlan();
    rig.plan->codeErases = 1 + icsp::ErasePanels.size();
    const json warning = protectionWarning(rig, ui);
    return withWarning(fromCommand(rig.station->eraseProgramMemory()), warning);
}

Outcome runEraseAll(Rig& rig, CliUi&, const Options&) {
    rig.plan = FullReadPlan();
    rig.plan->codeErases = 1;
    return fromCommand(rig.station->eraseAll());
}

Outcome runBlankCheck(Rig& rig, CliUi& ui, const Options&) {
    rig.plan = FullReadPlan();
    const json warning = protectionWarning(rig, ui);
    return withWarning(fromCommand(rig.station->blankCheck()), warning);
}

Outcome runProgram(Rig& rig, CliUi& ui, const Options& o) {
    const std::optional<ChipImage>& file = rig.file;
    Outcome outcome;
    // Compare before write would turn every programmed row of the chip back to FFFFh.
    const auto& prog = rig.image->ProgBuf;
    const bool erased =
        std::all_of(prog.begin(), prog.begin() + ProgramEnd, [](std::uint8_t b) { return b == 0xFF; });
    if (file && erased)
        throw UsageError(OtherRegions(*file).empty()
                             ? Tr("the image file '{1}' holds no program memory data; programming it would only erase"
                                  " the chip, so nothing was programmed (use erase-all to erase)",
                                  {o.image})
                             : Tr("the image file '{1}' holds no program memory data; programming it would only erase"
                                  " the chip, so nothing was programmed (use erase-all to erase, write --image to write"
                                  " its {2})",
                                  {o.image, OtherRegions(*file)}));
    if (file) CheckDeviceId(chipParts(rig, ui), *file);
    if (file && !OtherRegions(*file).empty()) {
        ui.note(Tr("program writes program memory only: the file's {1} were not written (write --image {2} writes every"
                   " region)",
                   {OtherRegions(*file), o.image}));
        outcome.data["notWritten"] = OtherRegions(*file);
    }
    outcome.data.update(protectionWarning(rig, ui));
    const json notWritten = outcome.data;
    const std::uint64_t rowErasesBefore = rig.icsp->rowErases();
    const CommandResult written = rig.station->program();
    rig.plan = ProgramPlan(rig.icsp->rowErases() - rowErasesBefore);
    outcome = fromCommand(written);
    outcome.data.update(notWritten);
    if (written == CommandResult::Ok && !o.noVerify) {
        rig.verify = VerifyProgramMemory(*rig.station, *rig.lines);
        outcome = withWarning(judged(rig.verify->ok), outcome.data);
    }
    return verifiedOrSaid(outcome, o);
}

Outcome runVerify(Rig& rig, CliUi& ui, const Options&) {
    const json warning = protectionWarning(rig, ui);
    if (rig.file) return withWarning(fromRegions(VerifyChipImage(chipParts(rig, ui), *rig.file)), warning);
    rig.plan = FullReadPlan();
    return withWarning(fromCommand(rig.station->verify()), warning);
}

Outcome runWrite(Rig& rig, CliUi& ui, const Options& o) {
    const json warning = rig.file->holds(Region::Code) ? protectionWarning(rig, ui) : json::object();
    ChipParts parts = chipParts(rig, ui);
    parts.verifyAfterWrite = !o.noVerify;
    const RegionsOutcome written = WriteChipImage(parts, *rig.file, {.allowId0 = o.allowId0});
    rig.verify = written.verify;
    Outcome out = withWarning(fromRegions(written), warning);
    // Without program memory in the file every region was read back in an entry of its own.
    return rig.file->holds(Region::Code) ? verifiedOrSaid(out, o) : out;
}

Outcome runRead(Rig& rig, CliUi& ui, const Options& o) {
    const fs::path out = o.out;
    const bool bin = lowerExtension(out) == ".bin";
    HexRegions regions;
    if (!o.regions.empty()) {
        regions = ParseRegionList(o.regions);
        if (bin && (regions.id || regions.eeprom || regions.config || !regions.code))
            throw UsageError(Tr("a .bin file holds program memory only; use a .hex file for --regions {1}", {o.regions}));
    }
    if (bin) regions = HexRegions{true, false, false, false};
    if (bin) rig.plan = FullReadPlan();
    requireTick(rig, ui);
    const ChipImage chip = ReadChipRegions(chipParts(rig, ui), regions);
    const auto code = chip.bytes(Region::Code);
    Outcome outcome;
    // Where the note says the bytes went.
    const std::string where = IsStandardStream(o.out) ? std::string(Tr("standard output")) : out.string();
    if (bin) {
        WriteOutputFile(o.out, code);
        ui.note(Tr("program memory written to {1}", {where}));
    } else {
        const std::string text = ChipImageToHex(chip, regions);
        WriteOutputFile(o.out, text);
        std::string names;
        json list = json::array();
        for (Region r : {Region::Code, Region::Id, Region::Eeprom, Region::Config}) {
            if (!chip.holds(r)) continue;
            names += (names.empty() ? "" : ", ") + std::string(Tr(Info(r).title));
            list.push_back(Info(r).key);
        }
        ui.note(Tr("{1} written to {2}", {names, where}));
        outcome.data["regions"] = list;
        if (chip.holds(Region::Config)) {
            // A protected chip reads 00h where it is protected: such a file is no backup of those bytes.
            const auto c = chip.bytes(Region::Config);
            const bool cp = (c[8] & 0x0F) != 0x0F || !(c[9] & 0x40), cpd = !(c[9] & 0x80);
            if ((cp && regions.code) || (cpd && regions.eeprom)) {
                const std::string warning =
                    Tr("the chip is read protected ({1}): its protected program memory and data EEPROM read 00h, so this"
                       " file holds 00h there, not the module's contents",
                       {std::string(cp ? "CP" : "") + (cp && cpd ? ", " : "") + (cpd ? "CPD" : "")});
                ui.note(warning);
                outcome.data["protectedWarning"] = warning;
            }
        }
    }
    // The read cannot tell, but a script should hear it: a code-protected chip reads 00h, and so
    // does a missing adapter or a data line held low.
    if (regions.code && std::all_of(code.begin(), code.end(), [](std::uint8_t b) { return b == 0; })) {
        const std::string warning =
            Tr("every word read 0000: the chip is code protected (erase-all removes the protection) or not connected");
        ui.note(warning);
        outcome.data["warning"] = warning;
    }
    return outcome;
}

} // namespace telvir::cli
