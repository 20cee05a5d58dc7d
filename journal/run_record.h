#pragma once
// One row of the production journal: one automatic run or one manual device command.
#include <cstdint>
#include <optional>
#include <string>

namespace telvir::journal {

// Results as stored. A row whose result is still empty was never completed: its process is
// either still running the command or died in the middle of it.
namespace results {
inline constexpr const char* Ok = "OK";
inline constexpr const char* Failed = "X";
inline constexpr const char* WrongConnection = "wrong connection";
inline constexpr const char* Stopped = "stopped";
inline constexpr const char* PortError = "port error";
inline constexpr const char* Error = "error";  // a file or usage error ended the command
// Refusals before the command reached the chip: nothing on the module was changed.
inline constexpr const char* AdapterCheck = "adapter check";  // the tick check refused the adapter
inline constexpr const char* NoChip = "no chip";              // no PIC18F452 answered
inline constexpr const char* NoImage = "no image";            // no image to write was loaded
// Shown, never stored: derived from an empty result and the state of the writing process.
inline constexpr const char* Running = "running";
inline constexpr const char* Interrupted = "interrupted";
} // namespace results

struct RunRecord {
    std::string uuid;
    std::string command;        // "auto", "program", "id read", ...
    std::string source;         // "cli" or "window"
    std::string startedUtc;     // 2026-12-13T03:41:07.215Z
    std::string endedUtc;       // empty while running
    std::string host;
    std::string user;
    std::string programVersion;
    std::string writer;         // boot id, pid and start time of the writing process
    std::string portBackend;    // "direct", "ppdev:/dev/parport0", "sim", "sim:STATEFILE"
    std::optional<std::int64_t> portBase;
    std::string profile;
    std::optional<double> tickMicroseconds;
    std::string imageName;
    std::string imageSha256;    // lower-case hex of the image file's bytes
    std::string idWords;        // "FFFF 1234 0056 FFFF" as read; empty when not read
    std::optional<std::int64_t> serial;
    std::string deviceId;       // DEVID with the revision bits cleared, "0420"; empty when not read
    std::optional<std::int64_t> revision;
    std::string result;         // see results::; empty while running
    std::string failedStep;
    std::optional<std::int64_t> ticks;
    std::optional<std::int64_t> rowsWritten;
    std::optional<std::int64_t> erases;
    std::string log;            // the command's log lines, '\n' between them
    std::string station;        // the station's name ([Journal] Station=, default the host name)
    // Read from a server journal only: how the station saw a row never completed when it sent
    // it ("running" or "interrupted"); the writer cannot be asked from another machine.
    std::string openState;

    bool operator==(const RunRecord&) const = default;
};

// The result to show: the stored one, or for a row never completed "running" while its writer
// lives and "interrupted" once it does not.
std::string ShownResult(const RunRecord& run);

} // namespace telvir::journal
