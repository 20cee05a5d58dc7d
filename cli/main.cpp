// telvir-prog: the command-line programmer of the Тельвир station, on the same core as the window.
#include "cli/chip_check.h"
#include "cli/cli_files.h"
#include "cli/cli_ui.h"
#include "cli/journal_cli.h"
#include "cli/whole_chip.h"
#include "config/bit_reference.h"
#include "config/config_sequences.h"
#include "core/station.h"
#include "icsp/device_ops.h"
#include "icsp/icsp.h"
#include "icsp/id_sequences.h"
#include "icsp/lines.h"
#include "icsp/tick_check.h"
#include "image/builtin_image.h"
#include "image/cipher.h"
#include "image/container.h"
#include "image/file_io.h"
#include "image/hex_reader.h"
#include "image/hex_writer.h"
#include "image/image_loading.h"
#include "image/io_error.h"
#include "image/memory_image.h"
#include "port/port.h"
#include "port/port_factory.h"
#include "port/port_session.h"
#include "settings/settings.h"
#include "sim/sim_module.h"
#include "telvir_version.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace telvir::cli {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

enum ExitCode : int { ExitOk = 0, ExitFailed = 1, ExitWrongConnection = 2, ExitPort = 3, ExitUsage = 4, ExitStopped = 5 };

// A usage or file problem found after parsing: the message goes to stderr, the exit code is 4.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The port could not be opened or claimed: exit code 3.
struct PortError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The device ID check found no PIC18F452: exit code 2.
struct NoChip : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A stop signal came before the command reached the chip: exit code 5.
struct StoppedBeforeStart : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Options {
    std::string port = "direct";
    bool simulate = false;
    std::string lpt;
    bool forceLpt = false;
    std::string ini;
    std::string simState;
    std::vector<std::string> simFaults;
    std::optional<std::string> simEcho;  // retired
    std::optional<double> simEchoUs;
    std::optional<double> simPortUs;
    bool simRealtime = false;
    std::string trace;
    bool stats = false;
    bool quiet = false;
    bool json = false;

    int stopAfterStep = 0;
    std::string image;     // program / verify / write
    std::string out;       // read
    std::string regions;   // read: which regions go into a HEX file
    int configMode = 0;
    std::vector<std::string> idWords;
    std::string serial;
    std::string hexSource, crpSource, rawCrpSource, outBin, outConfig;
};

// Everything a command works on, made once like the station makes it at start.
struct Rig {
    std::unique_ptr<MemoryImage> image = std::make_unique<MemoryImage>();
    std::unique_ptr<PortBackend> backend;
    SimModule* sim = nullptr;
    // The state file is written back only when it was read (or did not exist yet): a file that
    // could not be read is the user's to fix, not to be replaced by an erased chip.
    bool saveSimState = false;
    std::unique_ptr<Port> port;
    std::unique_ptr<Lines> lines;
    std::unique_ptr<Icsp> icsp;
    std::unique_ptr<DeviceOps> ops;
    std::unique_ptr<ConfigSequences> config;
    std::unique_ptr<IdSequences> ids;
    std::unique_ptr<Station> station;
    // Holds the port's lock and puts the lines at rest when released (declared after the port,
    // so it goes first).
    std::unique_ptr<PortSession> session;
    // The command reached the chip: only then is the state file written back.
    bool chipTouched = false;
    // The device-ID check before the command, counted apart from the command's own figures.
    std::uint64_t checkTicks = 0, checkReads = 0, checkWrites = 0;
    // The simulator's counters when the command ended, before the closing rest writes.
    std::optional<SimModule::Counters> endCounters;
    const SimModule::Counters& counters() const { return endCounters ? *endCounters : sim->counters(); }
    std::unique_ptr<TickCheck> tickCheck;
};

// The tick check for commands that reach the chip outside the station core; a refusal is a port
// error (exit 3) with the text the window shows in its message box.
void requireTick(Rig& rig, CliUi& ui) {
    if (!rig.tickCheck->Ensure(ui)) throw PortError(rig.tickCheck->lastJudgement().text);
}

// The outcome of one command: exit code, a short result word, and data for --json.
struct Outcome {
    int code = ExitOk;
    std::string result = "OK";
    json data = json::object();
};

Outcome judged(bool ok) { return ok ? Outcome{} : Outcome{ExitFailed, "FAILED", json::object()}; }

std::string hex(std::uint32_t value, int width = 0) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", width, static_cast<unsigned>(value));
    return buf;
}

std::string lowerExtension(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return ext;
}

// Unsigned number: decimal, or hexadecimal with 0x / a trailing h; `hexDefault` reads plain digits
// as hexadecimal (for chip words).
std::uint32_t parseNumber(const std::string& text, std::uint32_t max, bool hexDefault, const char* what) {
    std::string t = text;
    int base = hexDefault ? 16 : 10;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        t = t.substr(2);
        base = 16;
    } else if (t.size() > 1 && (t.back() == 'h' || t.back() == 'H')) {
        t.pop_back();
        base = 16;
    }
    std::size_t used = 0;
    unsigned long long v = 0;
    bool ok = !t.empty() && t[0] != '-' && t[0] != '+';
    if (ok) {
        try {
            v = std::stoull(t, &used, base);
        } catch (const std::exception&) {
            ok = false;
        }
    }
    if (!ok || used != t.size() || v > max)
        throw UsageError(std::string("bad ") + what + " '" + text + "': expected a number from 0 to " +
                         (hexDefault ? hex(max) + "h" : std::to_string(max)));
    return static_cast<std::uint32_t>(v);
}

// ---- image loading -----------------------------------------------------------------------------

void loadBuiltIn(Rig& rig, CliUi& ui) {
    if (LoadBuiltInImage(*rig.image, ui) != 0) throw UsageError("the built-in image could not be loaded");
}

inline constexpr std::uint32_t ProgramEnd = 0x8000;

// The loaders read a file whole; a HEX text of the whole chip is under 100 KB, so anything this
// large is the wrong file and is refused before it is read into memory.
constexpr std::uintmax_t MaxImageFileBytes = 16u << 20;

void checkImageFileSize(const fs::path& path, std::uintmax_t max) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec && size > max)
        throw UsageError("the image file '" + path.string() + "' is " + std::to_string(size) +
                         " bytes, more than any image of this chip (at most " + std::to_string(max) +
                         "); nothing was loaded. Check the file name.");
}

// An image file for program / verify / write: read once, region by region.
ChipImage loadImageFile(const fs::path& path) {
    const std::string ext = lowerExtension(path);
    // One byte past program memory is allowed in a .bin: a ProgBuf dump of the image command
    // (32769 bytes) carries the buffer's spare byte.
    checkImageFileSize(path, ext == ".bin" ? ProgramEnd + 1 : MaxImageFileBytes);
    return LoadChipImage(path);
}

// The built-in image into ProgBuf, or the file: its program memory into ProgBuf, and the whole
// file returned for the commands that use its other regions.
std::optional<ChipImage> loadImage(Rig& rig, CliUi& ui, const std::string& file) {
    if (file.empty()) {
        loadBuiltIn(rig, ui);
        return std::nullopt;
    }
    ChipImage image = loadImageFile(file);
    PutCodeInProgBuf(image, *rig.image);
    return image;
}

// ---- commands ----------------------------------------------------------------------------------

Outcome runAuto(Rig& rig, CliUi& ui, const Options& o) {
    loadBuiltIn(rig, ui);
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

Outcome fromCommand(CommandResult r) { return judged(r == CommandResult::Ok); }

ChipParts chipParts(Rig& rig, CliUi& ui) {
    return {*rig.icsp, *rig.ops, *rig.config, *rig.station, *rig.image, ui};
}

Outcome runRead(Rig& rig, CliUi& ui, const Options& o) {
    const fs::path out = o.out;
    const bool bin = lowerExtension(out) == ".bin";
    HexRegions regions;
    if (!o.regions.empty()) {
        regions = ParseRegionList(o.regions);
        if (bin && (regions.id || regions.eeprom || regions.config || !regions.code))
            throw UsageError("a .bin file holds program memory only; use a .hex file for --regions " + o.regions);
    }
    if (bin) regions = HexRegions{true, false, false, false};
    requireTick(rig, ui);
    const ChipImage chip = ReadChipRegions(chipParts(rig, ui), regions);
    const auto code = chip.bytes(Region::Code);
    Outcome outcome;
    if (bin) {
        WriteWholeFile(out, code);
        ui.note("program memory written to " + out.string());
    } else {
        const std::string text = ChipImageToHex(chip, regions);
        WriteWholeFile(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        std::string names;
        json list = json::array();
        for (Region r : {Region::Code, Region::Id, Region::Eeprom, Region::Config}) {
            if (!chip.holds(r)) continue;
            names += (names.empty() ? "" : ", ") + std::string(Info(r).title);
            list.push_back(Info(r).key);
        }
        ui.note(names + " written to " + out.string());
        outcome.data["regions"] = list;
        if (chip.holds(Region::Config)) {
            // A protected chip reads 00h where it is protected: such a file is no backup of those bytes.
            const auto c = chip.bytes(Region::Config);
            const bool cp = (c[8] & 0x0F) != 0x0F || !(c[9] & 0x40), cpd = !(c[9] & 0x80);
            if ((cp && regions.code) || (cpd && regions.eeprom)) {
                const std::string warning = std::string("the chip is read protected (") + (cp ? "CP" : "") +
                                            (cp && cpd ? ", " : "") + (cpd ? "CPD" : "") +
                                            "): its protected program memory and data EEPROM read 00h, so this file"
                                            " holds 00h there, not the module's contents";
                ui.note(warning);
                outcome.data["protectedWarning"] = warning;
            }
        }
    }
    // The read cannot tell, but a script should hear it: a code-protected chip reads 00h, and so
    // does a missing adapter or a data line held low.
    if (regions.code && std::all_of(code.begin(), code.end(), [](std::uint8_t b) { return b == 0; })) {
        const std::string warning =
            "every word read 0000: the chip is code protected (erase-all removes the protection) or not connected";
        ui.note(warning);
        outcome.data["warning"] = warning;
    }
    return outcome;
}

Outcome fromRegions(const RegionsOutcome& r) {
    Outcome out = judged(r.ok);
    out.data["regions"] = r.regions;
    return out;
}

json idWordsJson(const MemoryImage& image) {
    json a = json::array();
    for (auto w : image.IdWords) a.push_back(hex(w, 4));
    return a;
}

Outcome runIdRead(Rig& rig, CliUi& ui) {
    requireTick(rig, ui);
    const std::string text = rig.ids->RdId();
    ui.note(text);
    Outcome out;
    out.data["idWords"] = idWordsJson(*rig.image);
    out.data["text"] = text;
    return out;
}

// Writes ID words 1..3, then reads all four back: the window writes blind, a script wants to know.
Outcome writeIdsChecked(Rig& rig, CliUi& ui, const std::array<std::uint16_t, 3>& words) {
    requireTick(rig, ui);
    rig.ids->WriteIdSequence(words);
    const std::string text = rig.ids->RdId();
    ui.note(text);
    bool ok = true;
    for (int i = 0; i < 3; ++i) ok = ok && rig.image->IdWords[i + 1] == words[i];
    if (!ok)
        ui.note("the ID words did not read back as written (ID locations are flash: a write only clears bits,"
                " so written words take new values only after erase-all)");
    Outcome out = judged(ok);
    out.data["idWords"] = idWordsJson(*rig.image);
    return out;
}

Outcome runIdWrite(Rig& rig, CliUi& ui, const Options& o) {
    if (o.idWords.size() != 3) throw UsageError("id write takes exactly three words: W1 W2 W3");
    std::array<std::uint16_t, 3> words{};
    for (int i = 0; i < 3; ++i)
        words[i] = static_cast<std::uint16_t>(parseNumber(o.idWords[i], 0xFFFF, true, "ID word"));
    for (int i = 0; i < 3; ++i) rig.image->IdWords[i + 1] = words[i];
    return writeIdsChecked(rig, ui, words);
}

Outcome runSerialSet(Rig& rig, CliUi& ui, const Options& o) {
    const std::uint32_t zavN = parseNumber(o.serial, 0xFFFFFF, false, "serial number");
    return writeIdsChecked(rig, ui, SerialToIdWords(zavN));
}

// PIC18F452: DEVID2 04h, DEVID1 001xxxxxb with the revision in bits 4..0.
std::string decodeDeviceId(std::uint8_t devid1, std::uint8_t devid2) {
    const unsigned id = (static_cast<unsigned>(devid2) << 8) | devid1;
    if ((id & 0xFFE0) == 0x0420) return "PIC18F452 rev " + std::to_string(id & 0x1F);
    return "unknown (" + hex(id, 4) + "h)";
}

Outcome runConfigRead(Rig& rig, CliUi& ui) {
    requireTick(rig, ui);
    rig.config->ReadConfig();
    const MemoryImage& img = *rig.image;
    json regs = json::array();
    for (int i = 0; i < MemoryImage::ConfigCount; ++i) {
        const std::uint8_t v = img.ConfigRead[i];
        const std::uint8_t mask = MemoryImage::ConfigMasks[i];
        const std::string name(ConfigRegisterName(i));
        ui.note(name + " " + hex(0x300000 + i, 6) + "h  " + ByteStrToBin(v) + "  " + hex(v, 2) +
                "h  (implemented bits " + ByteStrToBin(mask) + ")");
        json fields = json::array();
        for (const ConfigBitGroup& g : ConfigBitGroups(i)) {
            const std::string line(ConfigValueLine(g, v));
            ui.note("    " + std::string(g.name) + ": " + line);
            fields.push_back({{"name", g.name}, {"mask", g.mask}, {"value", line}});
        }
        regs.push_back({{"name", name}, {"address", hex(0x300000 + i, 6)}, {"value", v},
                        {"bits", ByteStrToBin(v)}, {"implemented", ByteStrToBin(mask)}, {"fields", fields}});
    }
    const std::string device = decodeDeviceId(img.DevIdBytes[0], img.DevIdBytes[1]);
    ui.note("DEVID1 3FFFFEh  " + ByteStrToBin(img.DevIdBytes[0]) + "  " + hex(img.DevIdBytes[0], 2) + "h");
    ui.note("DEVID2 3FFFFFh  " + ByteStrToBin(img.DevIdBytes[1]) + "  " + hex(img.DevIdBytes[1], 2) + "h");
    ui.note("device: " + device);
    Outcome out;
    out.data["config"] = regs;
    out.data["devid"] = {img.DevIdBytes[0], img.DevIdBytes[1]};
    out.data["device"] = device;
    return out;
}

Outcome runConfigWrite(Rig& rig, CliUi& ui, const Options& o) {
    loadBuiltIn(rig, ui);
    requireTick(rig, ui);
    const bool ok = rig.config->WriteWordConfig(static_cast<std::uint8_t>(o.configMode));
    ui.log(rig.config->StatusText());
    Outcome out = judged(ok);
    json read = json::array();
    std::string bytes;
    for (std::uint8_t b : rig.image->ConfigRead) {
        read.push_back(b);
        bytes += " " + hex(b, 2);
    }
    out.data["configRead"] = read;
    // The station's text says only that the read-back differs; the engineer needs the bytes, and
    // the usual cause on a chip that was protected before.
    if (!ok)
        ui.note("read back:" + bytes + " (protection bits of 300008h-30000Dh, once cleared, are set again only by"
                " erase-all; see config read for the bits)");
    return out;
}

Outcome runImage(Rig& rig, CliUi& ui, const Options& o) {
    int rc = 0;
    MemoryImage& img = *rig.image;
    if (!o.hexSource.empty()) checkImageFileSize(o.hexSource, MaxImageFileBytes);
    if (!o.crpSource.empty()) checkImageFileSize(o.crpSource, MaxImageFileBytes);
    if (!o.rawCrpSource.empty()) checkImageFileSize(ReplaceLastThree(o.rawCrpSource, "crp"), MaxImageFileBytes);
    if (!o.hexSource.empty()) {
        img.EraseFill();
        rc = ExecuteHex(o.hexSource, img, ui);
    } else if (!o.crpSource.empty()) {
        img.EraseFill();
        rc = ExecuteCRPtoHex(o.crpSource, img, ui);
    } else if (!o.rawCrpSource.empty()) {
        img.EraseFill();
        rc = ExecuteCRP(o.rawCrpSource, img, ui);
    } else {
        rc = LoadBuiltInImage(img, ui);
        if (!ui.statusLines.empty()) ui.note(ui.statusLines.back());
    }
    WriteWholeFile(o.outBin, std::span<const std::uint8_t>(img.ProgBuf));
    WriteWholeFile(o.outConfig, std::span<const std::uint8_t>(img.ConfigWrite));
    ui.note(std::string("loader result: ") + std::to_string(rc));
    Outcome out = judged(rc == 0);
    out.data["loaderResult"] = rc;
    return out;
}

Outcome runProbe(Rig& rig, CliUi& ui) {
    Lines& lines = *rig.lines;
    lines.SetStrobe(0);
    bool echo = false;
    for (int i = 0; i < Lines::MaxEchoReads && !echo; ++i) echo = lines.GetEcho() == 0;
    lines.SetStrobe(1);
    ui.note(std::string("echo: ") + (echo ? "present" : "absent"));

    // The port's own clock: the host's on a real port, modelled time on the simulated one.
    const TickMeasurement m = MeasureTick(lines, 4000);
    const double tickUs = m.tickUs;
    char buf[128];
    std::snprintf(buf, sizeof buf, "tick: %.3f us (over %d ticks, %.1f status reads per tick)", tickUs, m.ticks,
                  m.readsPerTick);
    ui.note(buf);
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
    std::string ids = "ID words:";
    for (auto w : rig.image->IdWords) ids += " " + hex(w, 4);
    ui.note(ids);
    rig.config->ReadConfig();
    const std::string device = decodeDeviceId(rig.image->DevIdBytes[0], rig.image->DevIdBytes[1]);
    ui.note("device: " + device);

    const bool known = device.rfind("PIC18F452", 0) == 0;
    if (known && rig.image->IdWords[0] != 0xFFFF)
        ui.note("ID word 0 is not FFFF: the automatic run will take this module as a wrong connection");
    Outcome out = echo && known ? Outcome{} : Outcome{ExitWrongConnection, "WRONG CONNECTION", json::object()};
    out.data = {{"echo", echo}, {"tickMicroseconds", tickUs}, {"idWords", idWordsJson(*rig.image)},
                {"devid", {rig.image->DevIdBytes[0], rig.image->DevIdBytes[1]}}, {"device", device}};
    return out;
}

// ---- set-up ------------------------------------------------------------------------------------

SimOptions simOptions(const Options& o) {
    SimOptions so;
    for (const auto& f : o.simFaults) {
        std::string error;
        if (!ParseSimFault(f, so, error)) throw UsageError("--sim-fault " + f + ": " + error);
    }
    if (o.simEchoUs) so.echoDelayNs = static_cast<std::uint32_t>(*o.simEchoUs * 1000.0 + 0.5);
    if (o.simPortUs) so.portAccessNs = static_cast<std::uint32_t>(*o.simPortUs * 1000.0 + 0.5);
    so.realtime = o.simRealtime;
    return so;
}

// The state is saved after the command; a file that could not be saved then would leave the
// user with a finished command whose result is lost, and a read-only file is the user's way of
// keeping a module as it is. A command that may change the chip is refused before it runs; one
// that only reads it works on a read-only file and leaves it alone. Returns whether to save.
bool checkStateFile(const fs::path& path, bool changesChip) {
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    const std::string name = "--sim-state " + path.string() + ": ";
    if (fs::is_directory(st)) throw UsageError(name + "is a folder; give the state file itself");
    if (fs::exists(st)) {
        constexpr auto anyWrite = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        if ((st.permissions() & anyWrite) == fs::perms::none || ::access(path.c_str(), W_OK) != 0) {
            if (!changesChip) return false;
            throw UsageError(name + "the file is read-only, so the module's state could not be saved after"
                                    " the command; nothing was done. Make it writable or use another file.");
        }
    }
    // Saving writes a temporary file next to it and renames it over the old one.
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec))
        throw UsageError(name + "the folder " + folder.string() + " does not exist; nothing was done.");
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        throw UsageError(name + "the folder " + folder.string() +
                         " is not writable, so the module's state could not be saved; nothing was done.");
    return true;
}

// Opens the port and builds the rig; PortError when the port cannot be used.
void buildRig(Rig& rig, CliUi& ui, const Options& o, std::uint16_t lptBase, bool changesChip, bool forceBase) {
    PortChoice choice;
    if (o.simulate) {
        choice.kind = PortChoice::Kind::Sim;
    } else {
        std::string error;
        if (!ParsePortChoice(o.port, choice, error)) throw UsageError("--port " + o.port + ": " + error);
    }
    const bool sim = choice.kind == PortChoice::Kind::Sim;
    if (o.simEcho)
        throw UsageError("--sim-echo N (status reads) is retired: the simulated echo now follows the strobe after a "
                         "modelled delay; use --sim-echo-us US (default 10), or --sim-fault slow-echo=N for a minimum "
                         "number of status reads");
    if (!sim && (!o.simState.empty() || !o.simFaults.empty() || o.simEchoUs || o.simPortUs || o.simRealtime ||
                 !o.trace.empty()))
        throw UsageError("--sim-state, --sim-fault, --sim-echo-us, --sim-port-us, --sim-realtime and --trace need the "
                         "simulated port (--simulate)");
    const SimOptions so = sim ? simOptions(o) : SimOptions{};
    if (!o.simState.empty()) {
        const fs::file_status st = fs::status(o.simState);  // throws on a name too long, a loop
        if (fs::exists(st) && !fs::is_regular_file(st) && !fs::is_directory(st))
            throw UsageError("--sim-state " + o.simState + ": it is not a regular file; give an ordinary file");
    }

    // Before any port access: never a foreign port, never two programs on one port.
    if (const std::string refused = CheckPortAddress(choice, lptBase, forceBase); !refused.empty())
        throw PortError(refused);
    PortLock lock;
    if (const std::string busy = LockPort(choice, lptBase, o.simState, lock); !busy.empty())
        throw PortError(busy + "; nothing was done. Wait until it has finished, or close it.");

    OpenedPort opened = OpenPort(choice, lptBase, [&] { return std::make_unique<SimModule>(so); });
    if (!opened.ok()) throw PortError(opened.message);
    rig.backend = std::move(opened.backend);
    rig.sim = dynamic_cast<SimModule*>(rig.backend.get());
    if (rig.sim) {
        std::string error;
        const bool save = !o.simState.empty() && checkStateFile(o.simState, changesChip);
        // Read under the lock, so the state is the one the last program left.
        if (!o.simState.empty() && fs::exists(o.simState) && !rig.sim->loadState(o.simState, error))
            throw UsageError("--sim-state " + o.simState + ": " + error);
        rig.saveSimState = save;
        if (!o.trace.empty() && !rig.sim->startTrace(o.trace, error))
            throw UsageError("--trace " + o.trace + ": " + error);
    }
    rig.port = std::make_unique<Port>(*rig.backend, lptBase);
    rig.session = std::make_unique<PortSession>(*rig.port, std::move(lock));
    rig.lines = std::make_unique<Lines>(*rig.port);
    rig.icsp = std::make_unique<Icsp>(*rig.lines);
    rig.ops = std::make_unique<DeviceOps>(*rig.icsp, *rig.image, ui);
    rig.config = std::make_unique<ConfigSequences>(*rig.icsp, *rig.image);
    rig.ids = std::make_unique<IdSequences>(*rig.icsp, *rig.image, ui);
    rig.station = std::make_unique<Station>(*rig.image, *rig.ops, *rig.config, *rig.ids, ui);
    rig.tickCheck = std::make_unique<TickCheck>(*rig.icsp);
    rig.station->setTickCheck(rig.tickCheck.get());
    // What the main window does when it is created: lines at rest, the image erase-filled.
    rig.lines->InitLines();
    rig.image->EraseFill();
}

json statsJson(const Rig& rig) {
    json s;
    s["ticks"] = rig.lines ? rig.lines->tickCount() - rig.checkTicks : 0;
    s["checkTicks"] = rig.checkTicks;
    s["measuringTicks"] = rig.tickCheck ? rig.tickCheck->measuringTicks() : 0;
    if (rig.sim) {
        const auto& c = rig.counters();
        s["modelledSeconds"] = static_cast<double>(rig.sim->modelledNs()) / 1e9;
        s["portReads"] = c.portReads - rig.checkReads;
        s["portWrites"] = c.portWrites - rig.checkWrites;
        s["checkPortReads"] = rig.checkReads;
        s["checkPortWrites"] = rig.checkWrites;
        s["timingViolations"] = c.violations;
        json rules = json::object();
        for (std::size_t i = 0; i < c.rules.size(); ++i) rules[ChipRules[i].id] = c.rules[i];
        s["violationsByRule"] = rules;
        s["rowErases"] = c.rowErases;
        s["programCycles"] = c.programCycles;
        s["codeErases"] = c.codeErases;
        s["eepromWrites"] = c.eepromWrites;
    }
    return s;
}

void printStats(const Rig& rig) {
    if (!rig.lines) {
        std::printf("stats: the port was not used\n");
        return;
    }
    std::printf("stats: ticks %llu, measuring ticks %llu",
                static_cast<unsigned long long>(rig.lines->tickCount() - rig.checkTicks),
                static_cast<unsigned long long>(rig.tickCheck ? rig.tickCheck->measuringTicks() : 0));
    if (rig.sim) {
        const auto& c = rig.counters();
        std::printf(", modelled time %.3f s, port reads %llu, port writes %llu, timing violations %llu, row erases %llu,"
                    " program cycles %llu, erases by code %llu, EEPROM bytes written %llu",
                    static_cast<double>(rig.sim->modelledNs()) / 1e9,
                    static_cast<unsigned long long>(c.portReads - rig.checkReads),
                    static_cast<unsigned long long>(c.portWrites - rig.checkWrites),
                    static_cast<unsigned long long>(c.violations), static_cast<unsigned long long>(c.rowErases),
                    static_cast<unsigned long long>(c.programCycles), static_cast<unsigned long long>(c.codeErases),
                    static_cast<unsigned long long>(c.eepromWrites));
        for (std::size_t i = 0; i < c.rules.size(); ++i)
            if (c.rules[i])
                std::printf("\nstats: violation %s (%s): %llu", ChipRules[i].id, ChipRules[i].what,
                            static_cast<unsigned long long>(c.rules[i]));
    } else {
        std::printf(" (port access counts are kept by the simulated port only)");
    }
    std::printf("\n");
    if (rig.checkTicks > 0) {
        std::printf("stats: device-ID check before the command (not counted above): ticks %llu",
                    static_cast<unsigned long long>(rig.checkTicks));
        if (rig.sim)
            std::printf(", port reads %llu, port writes %llu", static_cast<unsigned long long>(rig.checkReads),
                        static_cast<unsigned long long>(rig.checkWrites));
        std::printf("\n");
    }
}

constexpr const char* Examples = R"(
Examples:
  telvir-prog --simulate --sim-state chip.txt auto      automatic run on the simulated module
  telvir-prog --port ppdev:/dev/parport0 auto            automatic run through ppdev
  telvir-prog --simulate --sim-fault no-chip=high auto   a run with no chip on the adapter
  telvir-prog --simulate read --out chip.hex             the whole chip to Intel HEX
  telvir-prog --simulate write --image chip.hex          write every region of an image file
  telvir-prog --simulate program --image fw.hex          program memory of an image file
  telvir-prog --simulate config read                     configuration bytes and device ID
  telvir-prog --simulate --json id read                  ID words as one JSON object

Exit codes: 0 success / OK, 1 an operation failed / X, 2 wrong connection or no chip answers,
            3 port access failed, refused or in use, 4 usage or file error (also output that
            could not be written), 5 the automatic run was stopped before its last step,
            6 (with --journal-required) the command succeeded but its run could not be recorded.
A second Ctrl-C (SIGINT, SIGTERM, SIGHUP) or one SIGQUIT puts the lines at rest and ends at
once with 128 + the signal number.
)";

} // namespace

int Main(int argc, char** argv) {
    // A reader that goes away (telvir-prog ... | head -1) must not kill the programmer in the
    // middle of an operation with the programming voltage on and the state unsaved: output
    // then just goes nowhere and the command runs to its end.
    std::signal(SIGPIPE, SIG_IGN);
    Options o;
    CLI::App app{"telvir-prog: in-circuit programmer of the Тельвир module (PIC18F452 on the LPT adapter)"};
    app.footer(Examples);
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", "telvir-prog " TELVIR_VERSION, "print the version and exit");
    app.add_option("--port", o.port, "port backend: direct | ppdev[:NODE] | sim")->capture_default_str();
    app.add_flag("--simulate", o.simulate, "the same as --port sim");
    app.add_option("--lpt", o.lpt, "LPT base address in hex (default: the settings file, else 378)");
    app.add_flag("--force-lpt", o.forceLpt,
                 "drive --lpt even where no parallel port is known to sit (not 378, 278, 3BC\n"
                 "or a port the kernel lists); settings file: [Port] ForceLptBase=1");
    app.add_option("--ini", o.ini, "settings file (default: <working dir>/telvir-prog.ini)");
    app.add_option("--sim-state", o.simState, "simulated module state file, loaded before and saved after");
    app.add_option("--sim-fault", o.simFaults,
                   "simulator fault (repeatable): no-adapter | no-chip=high|low | echo=stuck|none | slow-echo=N |\n"
                   "stuck-bits=ADDR:MASK | leaky-bits=ADDR:MASK | config-stuck=IDX | id-stuck=N |\n"
                   "id0=VALUE | protected | revision=N (see docs/sim.md)");
    app.add_option("--sim-echo", o.simEcho, "retired: use --sim-echo-us")->group("");
    app.add_option("--sim-echo-us", o.simEchoUs, "simulated delay element: echo delay in microseconds (default 10)")
        ->check(CLI::Range(0.0, 1000000.0));
    app.add_option("--sim-port-us", o.simPortUs, "simulated port: time of one port access in microseconds (default 1)")
        ->check(CLI::Range(0.001, 1000.0));
    app.add_flag("--sim-realtime", o.simRealtime,
                 "let the simulated module's modelled time pass on the wall clock too (a run takes as long as on\n"
                 "the adapter)");
    app.add_option("--trace", o.trace, "record every line change of the simulated adapter as VCD");
    app.add_flag("--stats", o.stats,
                 "print ticks, measuring ticks, modelled time, port reads and writes, timing violations and\n"
                 "the erase and programming cycles that took effect at the end");
    app.add_flag("-q,--quiet", o.quiet, "print only the closing result line");
    app.add_flag("--json", o.json, "print one JSON object (result, log lines, stats) instead of text");

    auto* cAuto = app.add_subcommand("auto", "the automatic run: erase, configure, program, verify, protect, ID words");
    cAuto->add_option("--stop-after-step", o.stopAfterStep, "press \"СТОП\" after step N (1..11)")
        ->check(CLI::Range(1, 11));
    cAuto->footer("Example: telvir-prog --simulate auto --stop-after-step 4");
    auto* cErase = app.add_subcommand("erase", "erase the boot block and code blocks, read, blank check");
    cErase->footer("Example: telvir-prog --simulate --sim-state chip.txt erase");
    auto* cEraseAll = app.add_subcommand("erase-all", "erase the whole chip and remove the code protection");
    cEraseAll->footer("Example: telvir-prog --simulate --sim-fault protected erase-all");
    auto* cBlank = app.add_subcommand("blank-check", "read program memory and check that it is blank");
    cBlank->footer("Example: telvir-prog --port ppdev blank-check");
    auto* cProgram = app.add_subcommand("program", "program memory from the built-in image or --image FILE");
    cProgram->add_option("--image", o.image, "image file: .hex, .crp (enciphered) or .bin (raw from address 0)")
        ->check(CLI::ExistingFile);
    cProgram->footer("Example: telvir-prog --simulate program --image fw.hex");
    auto* cWrite = app.add_subcommand("write", "write every region an image file holds: program memory, ID locations,\n"
                                               "data EEPROM, configuration last (read back)");
    cWrite->add_option("--image", o.image, "image file: .hex, .crp or .bin")->check(CLI::ExistingFile)->required();
    cWrite->footer("Example: telvir-prog --simulate write --image chip.hex");
    auto* cVerify = app.add_subcommand("verify", "compare the chip with the built-in image (program memory) or every\n"
                                                 "region of --image FILE");
    cVerify->add_option("--image", o.image, "image file: .hex, .crp or .bin")->check(CLI::ExistingFile);
    cVerify->footer("Example: telvir-prog --simulate verify --image chip.hex");
    auto* cRead = app.add_subcommand("read", "read the chip to a file: Intel HEX with every region, or .bin program memory");
    cRead->add_option("--out", o.out, "output file")->required();
    cRead->add_option("--regions", o.regions, "regions of a HEX file, comma-separated: code,id,eeprom,config (default all)");
    cRead->footer("Example: telvir-prog --simulate read --out chip.hex --regions code,config");

    auto* cId = app.add_subcommand("id", "ID locations 200000h-200007h");
    cId->require_subcommand(1);
    cId->footer("Examples: telvir-prog --simulate id read\n          telvir-prog --simulate id write 0 1455 FFFF");
    auto* cIdRead = cId->add_subcommand("read", "read the four ID words");
    cIdRead->footer("Example: telvir-prog --simulate --json id read");
    auto* cIdWrite = cId->add_subcommand("write", "write ID words 1..3 (hex) and read them back");
    cIdWrite->add_option("words", o.idWords, "W1 W2 W3 in hex")->expected(3)->required();
    cIdWrite->footer("Example: telvir-prog --simulate id write 0 1455 FFFF");

    auto* cSerial = app.add_subcommand("serial", "factory serial number");
    cSerial->require_subcommand(1);
    cSerial->footer("Example: telvir-prog --simulate serial set 0x123456");
    auto* cSerialSet = cSerial->add_subcommand("set", "write serial number N into the ID locations (\"Установить\")");
    cSerialSet->add_option("N", o.serial, "serial number, decimal or 0x hex, 0..FFFFFFh")->required();
    cSerialSet->footer("Example: telvir-prog --simulate serial set 0x123456");

    auto* cConfig = app.add_subcommand("config", "configuration bytes 300000h-30000Dh");
    cConfig->require_subcommand(1);
    cConfig->footer("Examples: telvir-prog --simulate config read\n          telvir-prog --simulate config write --mode 2");
    auto* cConfigRead = cConfig->add_subcommand("read", "read and decode the configuration and device ID");
    cConfigRead->footer("Example: telvir-prog --simulate --json config read");
    auto* cConfigWrite = cConfig->add_subcommand("write", "write the configuration of the built-in image (over the settings file's) with read-back check");
    cConfigWrite->add_option("--mode", o.configMode, "0 as it stands, 1 unprotected, 2 code protected")
        ->check(CLI::Range(0, 2))->required();
    cConfigWrite->footer("Example: telvir-prog --simulate config write --mode 1");

    auto* cImage = app.add_subcommand("image", "load an image into the memory image and dump ProgBuf and ConfigWrite");
    auto* oHex = cImage->add_option("--hex", o.hexSource, "Intel HEX file (ExecuteHex)");
    auto* oCrp = cImage->add_option("--crp", o.crpSource, "enciphered HEX container (ExecuteCRPtoHex)");
    auto* oRaw = cImage->add_option("--raw-crp", o.rawCrpSource,
                                    "raw enciphered image (ExecuteCRP: last three characters become crp)");
    oHex->excludes(oCrp)->excludes(oRaw);
    oCrp->excludes(oRaw);
    cImage->add_option("--out-bin", o.outBin, "ProgBuf, 32769 bytes")->required();
    cImage->add_option("--out-config", o.outConfig, "ConfigWrite, 14 bytes")->required();
    cImage->footer("Example: telvir-prog image --out-bin prog.bin --out-config config.bin");
    auto* cProbe = app.add_subcommand("probe", "echo, tick duration, ID words and device ID");
    cProbe->footer("Example: telvir-prog --port ppdev:/dev/parport0 probe");
    JournalOptions journalOptions;
    const JournalCommands journalCommands = AddJournalCommands(app, journalOptions);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A word that is no command leaves the parser saying only that a command is missing;
        // name the word instead.
        CLI::App* level = &app;
        while (!level->get_subcommands().empty()) level = level->get_subcommands().front();
        std::string message = e.what();
        int rc = 0;
        if (dynamic_cast<const CLI::RequiredError*>(&e) && level->get_require_subcommand_min() > 0) {
            std::string known;
            for (const CLI::App* sub : level->get_subcommands({})) known += (known.empty() ? "" : ", ") + sub->get_name();
            std::vector<std::string> extra = level->remaining();
            if (extra.empty()) extra = app.remaining();
            const std::string where = level == &app ? std::string("the commands") : "the commands of '" + level->get_name() + "'";
            message = (extra.empty() ? "a command is missing" : "unknown command '" + extra.front() + "'") + "; " +
                      where + " are: " + known;
            std::fprintf(stderr, "%s\nRun with --help for more information.\n", message.c_str());
            rc = ExitUsage;
        } else {
            rc = app.exit(e);
        }
        if (rc == 0) return ExitOk;
        // A script that asked for JSON gets its one object, with every key, also for a command
        // line it got wrong.
        if (std::find_if(argv + 1, argv + argc, [](const char* a) { return std::string(a) == "--json"; }) !=
            argv + argc) {
            const json j = {{"command", ""},          {"result", "ERROR"},      {"exitCode", int(ExitUsage)},
                            {"log", json::array()},   {"messages", json::array()}, {"status", json::array()},
                            {"data", {{"error", message}}}, {"stats", json::object()}};
            std::printf("%s\n", j.dump().c_str());
        }
        return ExitUsage;
    }

    if (*journalCommands.group) return RunJournalCommand(journalCommands, journalOptions);

    const bool echo = !o.quiet && !o.json;
    CliUi ui(echo, echo);
    CliJournal journal(journalOptions, app);
    Rig rig;
    Outcome outcome;
    std::string command;
    auto fail = [&](int code, const char* word, const std::string& message) {
        outcome = {code, word, {{"error", message}}};
        ui.clearBar();
        std::fprintf(stderr, "telvir-prog: %s\n", message.c_str());
    };
    // From the first port access to the end: a stop signal stops, a second one (or a crash)
    // puts the lines at rest first.
    CliUi::catchInterrupt(false);
    try {
        // Settings first, as the window reads them before it loads the image.
        const fs::path iniPath = o.ini.empty() ? SettingsFileName() : fs::path(o.ini);
        Settings settings;
        if (!o.ini.empty()) {
            // A settings file named on the command line must be read: the defaults would drive
            // port 378h instead of the file's port.
            if (const std::string bad = CheckInputFile(iniPath, "--ini " + o.ini, MaxImageFileBytes); !bad.empty())
                throw UsageError(bad);
            settings = ParseSettings(ReadWholeFile(iniPath, MaxImageFileBytes));
        } else {
            settings = ReadSettingsFile(iniPath);
        }
        ApplySettings(settings, *rig.image);
        const std::uint16_t lptBase =
            o.lpt.empty() ? settings.PortBase : static_cast<std::uint16_t>(parseNumber(o.lpt, 0xFFFF, true, "--lpt"));

        // Only the image command works without a port: it never touches the chip.
        // The state file is written last, so an output of the command in the same file is lost.
        if (!o.simState.empty()) {
            for (const std::string* other : {&o.out, &o.trace}) {
                std::error_code ec1, ec2;
                if (other->empty()) continue;
                const fs::path a = fs::weakly_canonical(*other, ec1), b = fs::weakly_canonical(o.simState, ec2);
                if (!ec1 && !ec2 && a == b)
                    throw UsageError("--sim-state " + o.simState + " is also the output file " + *other +
                                     "; give them different names");
            }
        }
        const bool changesChip = *cAuto || *cErase || *cEraseAll || *cProgram || *cWrite || *cIdWrite || *cSerialSet || *cConfigWrite;
        if (!*cImage) buildRig(rig, ui, o, lptBase, changesChip, o.forceLpt || settings.ForceLptBase);
        if (!*cImage)
            journal.begin(o.simulate ? "sim" : o.port, lptBase, (*cProgram || *cWrite || *cVerify) ? o.image : std::string(),
                          {rig.image.get(), rig.lines.get(), rig.icsp.get(), rig.station.get()});

        // Image files are loaded before the chip is touched: a bad file ends here.
        std::optional<ChipImage> file;
        if (*cProgram || *cVerify) file = loadImage(rig, ui, o.image);
        if (*cWrite) file = loadImageFile(o.image);
        if (CliUi::interruptedBySignal() && !*cImage)
            throw StoppedBeforeStart("stopped by a signal before the command started; nothing was done");

        // No answer is no success: a missing chip must not read as an erased or a good one.
        if (!*cImage && !*cProbe) {
            // The check itself raises the programming voltage: the tick is measured first.
            requireTick(rig, ui);
            const std::uint64_t reads = rig.sim ? rig.sim->counters().portReads : 0;
            const std::uint64_t writes = rig.sim ? rig.sim->counters().portWrites : 0;
            const DeviceCheck check = CheckDeviceAnswers(*rig.icsp);
            rig.checkTicks = check.ticks;
            if (rig.sim) {
                rig.checkReads = rig.sim->counters().portReads - reads;
                rig.checkWrites = rig.sim->counters().portWrites - writes;
            }
            // Only reading a chip that did not answer: its state file stays as it was.
            if (!check.answered) throw NoChip(NoChipMessage(check));
        }
        rig.chipTouched = !*cImage;

        if (*cAuto) { command = "auto"; outcome = runAuto(rig, ui, o); }
        else if (*cErase) { command = "erase"; outcome = fromCommand(rig.station->eraseProgramMemory()); }
        else if (*cEraseAll) { command = "erase-all"; outcome = fromCommand(rig.station->eraseAll()); }
        else if (*cBlank) { command = "blank-check"; outcome = fromCommand(rig.station->blankCheck()); }
        else if (*cProgram) {
            command = "program";
            // Compare before write would turn every programmed row of the chip back to FFFFh.
            const auto& prog = rig.image->ProgBuf;
            const bool erased =
                std::all_of(prog.begin(), prog.begin() + ProgramEnd, [](std::uint8_t b) { return b == 0xFF; });
            if (file && erased)
                throw UsageError("the image file '" + o.image +
                                 "' holds no program memory data; programming it would only erase the chip,"
                                 " so nothing was programmed (use erase-all to erase" +
                                 (OtherRegions(*file).empty() ? std::string(")")
                                                              : ", write --image to write its " + OtherRegions(*file) + ")"));
            if (file) CheckDeviceId(chipParts(rig, ui), *file);
            if (file && !OtherRegions(*file).empty()) {
                ui.note("program writes program memory only: the file's " + OtherRegions(*file) +
                        " were not written (write --image " + o.image + " writes every region)");
                outcome.data["notWritten"] = OtherRegions(*file);
            }
            const json notWritten = outcome.data;
            outcome = fromCommand(rig.station->program());
            outcome.data.update(notWritten);
        } else if (*cVerify) {
            command = "verify";
            if (file)
                outcome = fromRegions(VerifyChipImage(chipParts(rig, ui), *file));
            else
                outcome = fromCommand(rig.station->verify());
        } else if (*cWrite) { command = "write"; outcome = fromRegions(WriteChipImage(chipParts(rig, ui), *file));
        } else if (*cRead) { command = "read"; outcome = runRead(rig, ui, o); }
        else if (*cIdRead) { command = "id read"; outcome = runIdRead(rig, ui); }
        else if (*cIdWrite) { command = "id write"; outcome = runIdWrite(rig, ui, o); }
        else if (*cSerialSet) { command = "serial set"; outcome = runSerialSet(rig, ui, o); }
        else if (*cConfigRead) { command = "config read"; outcome = runConfigRead(rig, ui); }
        else if (*cConfigWrite) { command = "config write"; outcome = runConfigWrite(rig, ui, o); }
        else if (*cImage) { command = "image"; outcome = runImage(rig, ui, o); }
        else if (*cProbe) { command = "probe"; outcome = runProbe(rig, ui); }
        // A station command the tick check refused did nothing; for a script that is a port error.
        if (rig.tickCheck && rig.tickCheck->measuringTicks() > 0 && rig.tickCheck->lastJudgement().refused())
            throw PortError(rig.tickCheck->lastJudgement().text);
    } catch (const UsageError& e) {
        fail(ExitUsage, "ERROR", e.what());
    } catch (const PortError& e) {
        fail(ExitPort, "PORT ERROR", e.what());
        journal.portError(e.what());
    } catch (const NoChip& e) {
        fail(ExitWrongConnection, "NO CHIP", e.what());
    } catch (const StoppedBeforeStart& e) {
        fail(ExitStopped, "STOPPED", e.what());
    } catch (const ImageFileError& e) {
        fail(ExitUsage, "ERROR", e.what());
    } catch (const IoError& e) {
        fail(ExitUsage, "ERROR", DescribeIoError(e));
    } catch (const fs::filesystem_error& e) {
        fail(ExitUsage, "ERROR", DescribeFilesystemError(e));
    } catch (const std::bad_alloc&) {
        fail(ExitFailed, "ERROR", "out of memory");
    } catch (const std::exception& e) {
        fail(ExitFailed, "ERROR", std::string("internal error: ") + e.what());
    }

    // The lines at rest and the port's lock given back only after the state is saved: no other
    // program may read the module file meanwhile.
    if (rig.sim) rig.endCounters = rig.sim->counters();
    if (rig.session) rig.session->rest();
    if (rig.sim) {
        std::string error;
        if (!rig.sim->finishTrace(error)) {
            std::fprintf(stderr, "telvir-prog: --trace %s\n", error.c_str());
            if (outcome.code == ExitOk) outcome = {ExitUsage, "ERROR", {{"error", error}}};
        }
        // A command that ended before it reached the chip leaves the state file as it was (and
        // creates none).
        if (rig.saveSimState && rig.chipTouched && !rig.sim->saveState(o.simState, error)) {
            std::fprintf(stderr, "telvir-prog: --sim-state %s: %s\n", o.simState.c_str(), error.c_str());
            if (outcome.code == ExitOk) outcome = {ExitUsage, "ERROR", {{"error", error}}};
        }
    }
    if (rig.session) rig.session->release();
    ui.clearBar();

    {
        std::vector<std::string> boxes;
        for (const auto& m : ui.messageBoxes) boxes.push_back(m.text);
        const auto error = outcome.data.find("error");
        journal.finish(outcome.code, error != outcome.data.end() && error->is_string() ? error->get<std::string>() : "",
                       ui.allLog, boxes, outcome.data.value("tickMicroseconds", 0.0));
        // The result still describes the module; only the exit code tells that the record is missing.
        if (journal.turnsIntoJournalError(outcome.code)) {
            outcome.code = ExitJournal;
            outcome.data["journalError"] = "the run could not be recorded in the journal";
        }
    }

    if (o.json) {
        json j;
        j["command"] = command;
        j["result"] = outcome.result;
        j["exitCode"] = outcome.code;
        j["log"] = ui.allLog;
        json boxes = json::array();
        for (const auto& m : ui.messageBoxes) boxes.push_back(m.text);
        j["messages"] = boxes;
        j["status"] = ui.statusLines;
        j["data"] = outcome.data;
        j["stats"] = statsJson(rig);
        std::printf("%s\n", j.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    } else {
        if (o.stats && !o.quiet) printStats(rig);
        std::printf("result: %s\n", outcome.result.c_str());
    }
    // Output that could not be written is a failure: a script would otherwise take a result
    // it never saw.
    const bool flushed = std::fflush(stdout) == 0;
    if (!flushed || std::ferror(stdout)) {
        const int err = errno;
        std::fprintf(stderr, "telvir-prog: cannot write to standard output: %s\n",
                     std::strerror(err ? err : EIO));
        if (outcome.code == ExitOk) outcome.code = ExitUsage;
    }
    return outcome.code;
}

} // namespace telvir::cli

int main(int argc, char** argv) { return telvir::cli::Main(argc, argv); }
