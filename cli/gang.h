#pragma once
// Gang runs: the same command on up to eight modules at once, one adapter port each
// (`telvir-prog --port ppdev:/dev/parport0 --port ppdev:/dev/parport1 auto`, or on the simulator
// one --sim-state per module). One thread per port supervises that module's own telvir-prog
// process, so every module has its own port lock, tick check, device-ID check, signal handlers
// and rest state, journal row and result, and nothing one module does can stop or change another.
#include <optional>
#include <string>
#include <vector>

namespace telvir::cli {

inline constexpr int MaxGangModules = 8;

struct GangModule {
    std::string port;      // as given to --port ("sim" for a simulated module)
    std::string simState;  // empty: none
    std::string trace;     // empty: none
    std::vector<std::string> simFaults;
};

struct GangRequest {
    std::vector<GangModule> modules;
    std::vector<std::string> common;  // every other argument, in order (the command among them)
    std::string command;              // the command's words, for the output ("auto", "id read")
    bool json = false;
    bool quiet = false;
};

// A gang run is asked for by more than one --port, --sim-state or --trace. nullopt: a run on
// one module (the usual path). Throws std::invalid_argument with the reason for a gang that
// cannot run (more than eight modules, counts that do not match, one port twice, a command
// that writes one output file or needs no port).
std::optional<GangRequest> ParseGang(int argc, const char* const* argv);

// Runs the gang and prints each module's line as it ends, then the summary table (or one JSON
// object with --json). Returns 0 when every module ended OK, else the highest exit code.
int RunGang(const GangRequest& gang, const std::string& self);

} // namespace telvir::cli
