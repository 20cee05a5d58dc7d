#pragma once
// telvir-prog and the production journal: --journal / --journal-required for the device
// commands, and the `journal` command group (list, export, report, import).
#include "core/run_journal.h"

#include <CLI/CLI.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace telvir::cli {

// Exit code of a command that did its work but whose run could not be recorded, given
// --journal-required.
inline constexpr int ExitJournal = 6;

struct JournalOptions {
    std::string path;
    bool required = false;
    std::string server;   // --journal-server: the line's PostgreSQL journal
    std::string station;  // --station, else [Journal] Station=, else the host name
    bool pending = false; // list --pending
    std::string since, serial, result, stationFilter;
    bool csv = false, json = false, bom = false;
    std::string html, out, importFrom;
};

struct JournalCommands {
    CLI::App* group = nullptr;
    CLI::App* list = nullptr;
    CLI::App* exportRuns = nullptr;
    CLI::App* report = nullptr;
    CLI::App* importRuns = nullptr;
    CLI::App* sync = nullptr;
    CLI::App* serverInit = nullptr;
};

// Adds --journal, --journal-required and the `journal` command group to the programmer.
JournalCommands AddJournalCommands(CLI::App& app, JournalOptions& options);
// Runs the chosen `journal` command; returns the exit code (0, or 4 with a message on stderr).
int RunJournalCommand(const JournalCommands& commands, const JournalOptions& options);

// The name a device command is recorded under ("auto", "id write", ...); empty for commands
// that never touch the chip.
std::string JournaledCommand(const CLI::App& app);

// The journal around one device command of telvir-prog.
class CliJournal {
public:
    CliJournal(const JournalOptions& options, const CLI::App& app);

    // Right before the command: port and image as given on the command line.
    void begin(const std::string& portBackend, std::uint16_t lptBase, const std::string& imageFile,
               const JournalTaps& taps);
    // The port failed, or (adapterCheck) the tick check refused the adapter.
    void portError(const std::string& message, bool adapterCheck = false);
    // The command was refused before it reached the chip: its row gets `result` (results::).
    void refused(const std::string& result, const std::string& message);
    // After the command: its exit code, the error text of a failed command, and its lines.
    void finish(int exitCode, const std::string& error, const std::vector<std::string>& log,
                const std::vector<std::string>& messages, double measuredTickUs);
    // With --journal-required, a journal that failed turns a successful exit code into ExitJournal.
    bool turnsIntoJournalError(int exitCode) const;
    // [Journal] Station= of the settings file, unless --station named one.
    void setStationFromSettings(const std::string& station);
    // With --journal-server, after the session ended (the lines at rest): sends what waits. A
    // server that cannot take the rows costs one attempt's time-out and a line on stderr.
    void forward();

    RunJournal& journal() { return journal_; }

private:
    RunJournal journal_;
    std::string command_;
    bool required_;
    std::string server_;
    std::filesystem::path local_;
    bool explicitStation_ = false;
};

} // namespace telvir::cli
