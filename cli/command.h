#pragma once
// What every command of telvir-prog shares: its options, the rig it works on, its outcome, the
// failures that end it (mapped to exit codes in exit_codes.cpp) and small helpers. Each command
// group lives in its own file; main.cpp holds the table that finds a command's run function.
#include "cli/cli_files.h"
#include "cli/cli_ui.h"
#include "cli/exit_codes.h"
#include "common/failure.h"
#include "config/config_sequences.h"
#include "core/station.h"
#include "core/whole_chip.h"
#include "icsp/device_ops.h"
#include "icsp/id_sequences.h"
#include "icsp/lines.h"
#include "icsp/tick_check.h"
#include "icsp/update_limit.h"
#include "image/memory_image.h"
#include "session/session.h"
#include "settings/settings.h"
#include "sim/sim_module.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvir::cli {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The failures a command meets, by the exit code they end with (see ExitFor).
struct UsageError : Failure {
    explicit UsageError(const std::string& message) : Failure(FailureKind::Usage, message) {}
};
struct PortError : Failure {
    explicit PortError(const std::string& message) : Failure(FailureKind::Port, message) {}
};
struct NoChip : Failure {
    explicit NoChip(const std::string& message) : Failure(FailureKind::NoChip, message) {}
};
struct StoppedBeforeStart : Failure {
    explicit StoppedBeforeStart(const std::string& message) : Failure(FailureKind::Stopped, message) {}
};

struct Options {
    std::string port;  // empty: the settings file's [Port] Backend, else direct
    bool verbose = false;
    bool simulate = false;
    std::string lpt;
    bool forceLpt = false;
    std::string ini;
    std::string simState;
    std::vector<std::string> simFaults;
    std::vector<std::string> simSilicon;
    std::optional<std::uint64_t> simSeed;
    std::optional<std::string> simEcho;  // retired
    std::optional<double> simEchoUs;
    std::optional<double> simPortUs;
    bool simRealtime = false;
    std::optional<std::string> profile;  // --profile; otherwise the settings' [Timing] Profile
    std::string trace;
    bool stats = false;
    bool quiet = false;
    bool json = false;

    int stopAfterStep = 0;
    bool noVerify = false;  // program / write
    std::string image;     // program / verify / write
    std::string out;       // read
    std::string regions;   // read: which regions go into a HEX file
    bool allowId0 = false; // write: an ID word 0 other than FFFFh is written all the same
    int configMode = 0;
    std::vector<std::string> idWords;
    std::string serial;
    std::string diagnoseAddress;        // diagnose row-erase
    std::string diagnoseClock;
    std::string hexSource, crpSource, rawCrpSource, outBin, outConfig;
};

// Everything a command works on: the session, made once like the station makes it at start,
// or for the image command (which needs no port) an image of its own.
struct Rig {
    MemoryImage standalone;
    std::unique_ptr<Session> session;
    MemoryImage* image = &standalone;
    SimModule* sim = nullptr;
    Lines* lines = nullptr;
    Icsp* icsp = nullptr;
    DeviceOps* ops = nullptr;
    ConfigSequences* config = nullptr;
    IdSequences* ids = nullptr;
    Station* station = nullptr;
    TickCheck* tickCheck = nullptr;
    // The command reached the chip: only then is the state file written back.
    bool chipTouched = false;
    // The device-ID check before the command, counted apart from the command's own figures.
    std::uint64_t checkTicks = 0, checkReads = 0, checkWrites = 0;
    // That check found the chip code protected.
    bool codeProtected = false;
    // The verify after program / write, counted apart from the command's own figures.
    std::optional<VerifyAfterWrite> verify;
    // The simulator's counters when the command ended, before the closing rest writes.
    std::optional<SimModule::Counters> endCounters;
    // The image file of program / verify / write, read before the chip is touched.
    std::optional<ChipImage> file;
    // What the command could not do without, for limitSeconds; none for commands without one.
    std::optional<UpdatePlan> plan;
    const SimModule::Counters& counters() const { return endCounters ? *endCounters : sim->counters(); }
};

// The outcome of one command: exit code, a short result word, and data for --json.
struct Outcome {
    int code = ExitOk;
    std::string result = "OK";
    json data = json::object();
};

// The tick check for commands that reach the chip outside the station core; a refusal is a port
// error (exit 3) with the text the window shows in its message box.
void requireTick(Rig& rig, CliUi& ui);
Outcome judged(bool ok);
// Unsigned number: decimal, or hexadecimal with 0x / a trailing h; `hexDefault` reads plain digits
// as hexadecimal (for chip words).
std::uint32_t parseNumber(const std::string& text, std::uint32_t max, bool hexDefault, const char* what);

inline constexpr std::uint32_t ProgramEnd = 0x8000;
// The loaders read a file whole; a HEX text of the whole chip is under 100 KB, so anything this
// large is the wrong file and is refused before it is read into memory.
inline constexpr std::uintmax_t MaxImageFileBytes = 16u << 20;

// commands_image.cpp: image files and the image command.
void loadBuiltIn(Rig& rig, CliUi& ui);
void checkImageFileSize(const fs::path& path, std::uintmax_t max);
// An image file for program / verify / write: read once, region by region.
ChipImage loadImageFile(const fs::path& path);
// The built-in image into ProgBuf, or the file: its program memory into ProgBuf, and the whole
// file returned for the commands that use its other regions.
std::optional<ChipImage> loadImage(Rig& rig, CliUi& ui, const std::string& file);
Outcome runImage(Rig& rig, CliUi& ui, const Options& o);

// commands_device.cpp: the station's commands on the whole chip.
Outcome runAuto(Rig& rig, CliUi& ui, const Options& o);
Outcome runErase(Rig& rig, CliUi& ui, const Options& o);
Outcome runEraseAll(Rig& rig, CliUi& ui, const Options& o);
Outcome runBlankCheck(Rig& rig, CliUi& ui, const Options& o);
Outcome runProgram(Rig& rig, CliUi& ui, const Options& o);
Outcome runVerify(Rig& rig, CliUi& ui, const Options& o);
Outcome runWrite(Rig& rig, CliUi& ui, const Options& o);
Outcome runRead(Rig& rig, CliUi& ui, const Options& o);

// commands_id.cpp: ID locations and the serial number.
json idWordsJson(const MemoryImage& image);
Outcome runIdRead(Rig& rig, CliUi& ui, const Options& o);
Outcome runIdWrite(Rig& rig, CliUi& ui, const Options& o);
Outcome runSerialSet(Rig& rig, CliUi& ui, const Options& o);

// commands_config.cpp: configuration bytes and the device ID.
std::string decodeDeviceId(std::uint8_t devid1, std::uint8_t devid2);
Outcome runConfigRead(Rig& rig, CliUi& ui, const Options& o);
Outcome runConfigWrite(Rig& rig, CliUi& ui, const Options& o);

// probe.cpp
Outcome runProbe(Rig& rig, CliUi& ui, const Options& o);

// commands_diagnose.cpp: first-day checks of a real chip.
Outcome runDiagnoseRowErase(Rig& rig, CliUi& ui, const Options& o);

// rig.cpp: the session a command works on, and its figures.
SimOptions simOptions(const Options& o);
// Opens the port and builds the rig; PortError when the port cannot be used.
void buildRig(Rig& rig, CliUi& ui, const Options& o, const Settings& settings, std::uint16_t lptBase, bool changesChip,
              bool forceBase);
// The command's limit at the measured port access time; none without a plan or a measured tick.
std::optional<UpdateLimit> commandLimit(const Rig& rig);
json statsJson(const Rig& rig);
// A run in which the simulated chip counted timing violations never ends OK: exit 1, the rules named.
void failOnTimingViolations(const Rig& rig, CliUi& ui, Outcome& outcome);
void printStats(const Rig& rig, std::FILE* out);

} // namespace telvir::cli
