/*
 * Connects the production journal to the telvir-prog command line. AddJournalCommands binds the
 * global journal options and the `journal` subcommands into one JournalOptions, and
 * RunJournalCommand later acts on whichever subcommand CLI11 marked as parsed. server-init and
 * sync talk to the PostgreSQL server, import writes the local SQLite file, and list, export and
 * report read either the server or the local file. CliJournal wraps one device command's
 * RunJournal: construct it after parsing, call begin right before the command, then portError,
 * refused or finish, and forward last.
 */
#include "cli/journal_cli.h"

#include "image/builtin_image.h"
#include "cli/cli_files.h"
#include "cli/command.h"
#include "cli/output_checks.h"
#include "common/file_io.h"
#include "common/output_file.h"
#include "common/translation.h"
#include "journal/export.h"
#include "journal/forwarder.h"
#include "journal/journal.h"
#include "journal/server_journal.h"
#include "journal/process_identity.h"
#include "journal/sha256.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace telvir::cli {
namespace {

namespace fs = std::filesystem;
using namespace telvir::journal;

// The exit codes of telvir-prog's device commands (cli/main.cpp).
constexpr int CodeOk = 0, CodeFailed = 1, CodeWrongConnection = 2, CodePort = 3, CodeUsage = 4;

// Empty or "-" means standard output; any other path gets the whole text through ReplaceFile.
void print(const std::string& text, const std::string& out) {
    if (out.empty() || out == "-") {
        std::fwrite(text.data(), 1, text.size(), stdout);
        return;
    }
    ReplaceFile(out, text);
}

std::string cell(const std::string& text, std::size_t width) {
    // Widths count characters, not bytes: the Cyrillic of a step or command name is two bytes each.
    std::size_t chars = 0;
    // UTF-8 continuation bytes (10xxxxxx) are not counted, so "шаг" (6 bytes) counts as 3.
    for (const unsigned char c : text) chars += (c & 0xC0) != 0x80;
    // A text at or beyond the width still gets one space, so columns never run together; 3
    // characters in width 13 get 10 spaces.
    return text + std::string(chars < width ? width - chars : 1, ' ');
}

// One fixed-width row per run under a translated header, ending with a count line. The station
// falls back to the host name, a missing serial, ID or hash shows "-", and the hash is cut to 12
// hex digits to fit its width of 14. The failed step is last and unpadded.
std::string listText(const std::vector<RunRecord>& runs) {
    std::string s = cell(Tr("started (UTC)"), 25) + cell(Tr("station"), 13) + cell(Tr("command"), 13) + cell(Tr("result"), 17) +
                    cell(Tr("serial"), 9) + cell(Tr("ID words"), 21) + cell(Tr("image SHA-256"), 14) + Tr("failed step") + "\n";
    for (const RunRecord& r : runs) {
        s += cell(r.startedUtc, 25) + cell(r.station.empty() ? r.host : r.station, 13) + cell(r.command, 13) + cell(ShownResult(r), 17) +
             cell(r.serial ? std::to_string(*r.serial) : "-", 9) + cell(r.idWords.empty() ? "-" : r.idWords, 21) +
             cell(r.imageSha256.empty() ? "-" : r.imageSha256.substr(0, 12), 14) + r.failedStep + "\n";
    }
    s += TrN("{1} run", "{1} runs", runs.size(), {std::to_string(runs.size())}) + "\n";
    return s;
}

// Raised for bad arguments inside RunJournalCommand and caught there, so it ends with CodeUsage
// like the other errors.
struct CommandError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Each option's own parse error is rethrown as a CommandError prefixed with the option's name.
Filter filterOf(const JournalOptions& o) {
    Filter f;
    std::string error;
    if (!o.since.empty()) {
        const auto since = ParseSince(o.since, error);
        if (!since) throw CommandError("--since: " + error);
        f.since = *since;
    }
    if (!o.serial.empty()) {
        std::size_t used = 0;
        long long v = -1;
        try {
            // Base 16 for a 0x or 0X prefix, which stoll then accepts itself, so "0x1234" gives
            // 4660. A non-number or an out-of-range value throws, and used = 0 then forces the
            // rejection below.
            v = std::stoll(o.serial, &used, o.serial.rfind("0x", 0) == 0 || o.serial.rfind("0X", 0) == 0 ? 16 : 10);
        } catch (const std::exception&) {
            used = 0;
        }
        // The whole text must be consumed ("12ab" stops after 2 of 4 characters) and the value
        // must fit 24 bits. A leading sign is refused explicitly because stoll would accept "+5"
        // or "-0".
        if (used != o.serial.size() || v < 0 || v > 0xFFFFFF || o.serial[0] == '-' || o.serial[0] == '+')
            throw CommandError(Tr("--serial: bad serial number '{1}': expected 0..16777215 or 0x hex", {o.serial}));
        f.serial = v;
    }
    if (!o.result.empty()) {
        const auto result = ParseResult(o.result, error);
        if (!result) throw CommandError("--result: " + error);
        f.result = *result;
    }
    f.station = o.stationFilter;
    f.pending = o.pending;
    return f;
}

// The station's own journal: --journal, else with a server the default one in the state folder.
fs::path localJournal(const JournalOptions& o) {
    // An empty path means no journal was given; RunJournalCommand turns that into a usage error.
    if (!o.path.empty()) return o.path;
    if (!o.server.empty()) return DefaultLocalJournal();
    return {};
}

// The plural form follows the count; the count is also inserted as {1}.
std::string waitingText(int waiting) {
    return TrN("{1} run waits", "{1} runs wait", static_cast<unsigned long>(waiting), {std::to_string(waiting)});
}

} // namespace

// Every option writes into `o`, so `o` must live until parsing is done. The returned subcommand
// pointers belong to `app`.
JournalCommands AddJournalCommands(CLI::App& app, JournalOptions& o) {
    app.add_option("--journal", o.path,
                   "production journal (SQLite) recording every device\n"
                   "command; one file per station, never shared over a\n"
                   "network share (merge them with journal import)")
        ->type_name("FILE");
    app.add_flag("--journal-required", o.required,
                 "exit status 6 when the command succeeded but its run\n"
                 "could not be recorded");
    app.add_option("--journal-server", o.server,
                   "the line's journal on a PostgreSQL server (libpq\n"
                   "connection string or postgresql:// URI; no password:\n"
                   "~/.pgpass, PGPASSFILE, a service file or a\n"
                   "certificate): runs are recorded in the local journal\n"
                   "(--journal, else $XDG_STATE_HOME/telvir/\n"
                   "journal.sqlite) and sent on")
        ->type_name("URL");
    app.add_option("--station", o.station,
                   "the station's name in the journal (else [Journal]\n"
                   "Station=, else the host name)")
        ->type_name("NAME");
    JournalCommands c;
    c.group = app.add_subcommand("journal", "the production journal of --journal or\n"
                                            "--journal-server: list, export, report, import,\n"
                                            "sync, server-init");
    // Exactly one subcommand must follow, so `journal` on its own is a parse error.
    c.group->require_subcommand(1);
    c.group->footer("Examples:\n"
                    "  telvir-prog --journal line1.sqlite journal list --since 2026-12-01 --result X\n"
                    "  telvir-prog --journal line1.sqlite journal report --html today.html");
    // The same four filters are attached to both list and export. report declares its own --since
    // and --station into the same fields, but has no --serial or --result.
    auto filters = [&o](CLI::App* cmd) {
        cmd->add_option("--since", o.since, "runs started at or after DATE\n"
                                            "(YYYY-MM-DD[THH:MM[:SS]], UTC)")
            ->type_name("DATE");
        cmd->add_option("--serial", o.serial, "runs of the module with serial number N")->type_name("N");
        cmd->add_option("--result", o.result,
                        "runs with that result: OK | X | wrong-connection |\n"
                        "stopped | port-error | adapter-check | no-chip |\n"
                        "no-image | error | interrupted | running")
            ->type_name("RESULT");
        // This --station fills stationFilter, a different field from the global --station, which
        // names this station.
        cmd->add_option("--station", o.stationFilter, "runs of the station NAME")->type_name("NAME");
    };
    c.list = c.group->add_subcommand("list", "one line per run, oldest first");
    filters(c.list);
    c.list->add_flag("--pending", o.pending, "only the runs of the local journal the server\n"
                                             "does not have yet");
    c.list->footer("Example: telvir-prog --journal line1.sqlite journal list --serial 4660\n"
                   "         telvir-prog --journal-server service=telvir journal list \\\n"
                   "             --since 2026-12-13 --station line2");
    c.exportRuns = c.group->add_subcommand("export", "every column of the runs as CSV or JSON");
    auto* csv = c.exportRuns->add_flag("--csv", o.csv, "comma-separated values, one header line");
    auto* js = c.exportRuns->add_flag("--json", o.json, "a JSON array of objects, keys in the CSV's order");
    // Giving both flags is a parse error; giving neither is caught later in RunJournalCommand.
    csv->excludes(js);
    c.exportRuns->add_flag("--bom", o.bom,
                           "begin the CSV with a UTF-8 byte-order mark, so that\n"
                           "spreadsheet programs read its Cyrillic as UTF-8")
        ->needs(csv);
    c.exportRuns->add_option("--out", o.out, "write to FILE instead of standard output (- also\n"
                                             "means standard output)")
        ->type_name("FILE");
    filters(c.exportRuns);
    c.exportRuns->footer("Example: telvir-prog --journal line1.sqlite journal export --csv --out runs.csv");
    c.report = c.group->add_subcommand("report", "one self-contained HTML page: runs and failure\n"
                                                 "rate per day, the last failures");
    c.report->add_option("--html", o.html, "the page to write (- for standard output)")->type_name("FILE")->required();
    c.report->add_option("--since", o.since, "only runs started at or after DATE")->type_name("DATE");
    c.report->add_option("--station", o.stationFilter, "only the runs of the station NAME")->type_name("NAME");
    c.report->footer("Example: telvir-prog --journal line1.sqlite journal report --html report.html");
    c.importRuns = c.group->add_subcommand("import", "add the runs of another station's journal (by\n"
                                                     "run UUID: importing again adds nothing)");
    c.importRuns->add_option("OTHER", o.importFrom, "the other journal file")->type_name("FILE")->required();
    c.importRuns->footer("Example: telvir-prog --journal line1.sqlite journal import line2.sqlite");
    c.sync = c.group->add_subcommand("sync", "send the runs that wait to --journal-server now;\n"
                                              "says what is left (exit code 6 while runs wait)");
    c.sync->footer("Example: telvir-prog --journal-server \\\n"
                   "             'host=db.line dbname=telvir user=line1' journal sync");
    c.serverInit = c.group->add_subcommand("server-init", "create or bring forward the journal's schema\n"
                                                          "and roles on --journal-server (with the\n"
                                                          "owner's role)");
    c.serverInit->footer("Example: telvir-prog --journal-server \\\n"
                         "             'host=db.line dbname=telvir user=telvir_owner' \\\n"
                         "             journal server-init");
    return c;
}

int RunJournalCommand(const JournalCommands& c, const JournalOptions& o) {
    try {
        // server-init and sync are handled first: they need --journal-server and do not need
        // --journal.
        if (*c.serverInit || *c.sync) {
            if (o.server.empty())
                throw CommandError(Tr("journal {1} needs --journal-server URL", {*c.sync ? "sync" : "server-init"}));
            if (*c.serverInit) {
                ServerJournal server = ServerJournal::Connect(o.server);
                // Migrate returns the schema version found before it ran, which is printed next to
                // the current one.
                const int was = server.Migrate();
                std::printf("%s\n", Tr("journal server {1}: schema version {2} (was {3})",
                                        {server.where(), std::to_string(server.SchemaVersion()), std::to_string(was)})
                                         .c_str());
                return 0;
            }
            ForwardTarget target;
            target.local = localJournal(o);
            target.server = o.server;
            // An explicit sync passes Backoff::Ignore, where CliJournal::forward passes
            // Backoff::Honour.
            const ForwardReport r = ForwardPending(target, Backoff::Ignore);
            if (!r.problem.empty()) std::fprintf(stderr, "telvir-prog: %s\n", r.problem.c_str());
            std::printf("%s\n", TrN("{1} run sent, {2} in {3}", "{1} runs sent, {2} in {3}", static_cast<unsigned long>(r.sent),
                                     {std::to_string(r.sent), waitingText(r.waiting), target.local.string()})
                                     .c_str());
            std::fflush(stdout);
            // Any run still waiting, or any reported problem, gives ExitJournal (6), as the sync
            // help text promises.
            return r.waiting == 0 && r.problem.empty() ? 0 : ExitJournal;
        }
        const fs::path local = localJournal(o);
        // Reached only when neither --journal nor --journal-server was given, since localJournal
        // falls back to the default file whenever a server is named.
        if (local.empty()) throw CommandError(Tr("the journal commands need --journal FILE or --journal-server URL"));
        if (*c.importRuns) {
            // Import is the only command here that opens the local journal for writing.
            Journal journal = Journal::Open(local, Journal::Mode::ReadWrite);
            const ImportCounts n = journal.Import(o.importFrom);
            std::printf("%s\n", Tr("{1} runs added, {2} completed, {3} already present",
                                    {std::to_string(n.added), std::to_string(n.completed), std::to_string(n.present)})
                                     .c_str());
            return 0;
        }
        // An export or report over the journal itself would replace the production records.
        if (const std::string clash =
                OutputClash({{"--out", *c.exportRuns ? o.out : ""}, {"--html", *c.report ? o.html : ""}},
                            {{"--journal", o.path}});
            !clash.empty())
            throw CommandError(clash);
        // A bad --since, --serial or --result throws here, after the output clash check and before
        // any journal is opened.
        const Filter filter = filterOf(o);
        // With a server the line's journal is read, except for what still waits here.
        const bool fromServer = !o.server.empty() && !o.pending;
        std::vector<RunRecord> runs;
        std::string title;
        // With a server, the line's journal is read there unless --pending asks for the local rows
        // that have not been sent yet.
        if (fromServer) {
            ServerJournal server = ServerJournal::Connect(o.server);
            // The schema version is checked before any rows are read.
            server.RequireSchema();
            runs = server.Runs(filter);
            title = Tr("Production journal of the line ({1})", {server.where()});
        } else {
            runs = Journal::Open(local, Journal::Mode::ReadOnly).Runs(filter);
            title = Tr("Production journal {1}", {local.filename().string()});
        }
        if (!filter.station.empty()) title += Tr(", station {1}", {filter.station});
        if (*c.list) {
            // A list always goes to standard output; --out belongs to export.
            print(listText(runs), {});
            // With --pending, every listed row is one still waiting, so the row count is reported
            // as the number to be sent.
            if (o.pending)
                std::printf("%s\n", Tr("{1} to be sent to the server", {waitingText(static_cast<int>(runs.size()))}).c_str());
        } else if (*c.exportRuns) {
            // This catches the case where neither flag was given, which the parser allowed.
            if (!o.csv && !o.json) throw CommandError(Tr("journal export: choose --csv or --json"));
            // The UTF-8 byte-order mark is prepended only to CSV output and only with --bom, which
            // the parser ties to --csv.
            print(o.csv ? (o.bom ? "\xEF\xBB\xBF" : "") + ToCsv(runs) : ToJson(runs), o.out);
        } else if (*c.report) {
            ReportOptions ro;
            ro.title = title;
            ro.generatedUtc = UtcNow();
            print(HtmlReport(runs, ro), o.html);
            // No confirmation line when the page itself went to standard output, so the HTML is
            // not followed by extra text.
            if (o.html != "-")
                std::printf("%s\n", TrN("report written to {1} ({2} run)", "report written to {1} ({2} runs)", runs.size(),
                                         {o.html, std::to_string(runs.size())})
                                         .c_str());
        }
        // A list or export that never reached its reader is no success.
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            throw CommandError(Tr("cannot write to standard output: {1}", {SystemReason(errno ? errno : EIO)}));
        return 0;
    } catch (const JournalError& e) {
        std::fprintf(stderr, "telvir-prog: %s\n", e.what());
    } catch (const CommandError& e) {
        std::fprintf(stderr, "telvir-prog: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "telvir-prog: %s\n", e.what());
    }
    return CodeUsage;
}

// Follows the first parsed subcommand at each level and joins the names with spaces; "id" then
// "write" gives "id write".
std::string JournaledCommand(const CLI::App& app) {
    std::string name;
    for (const CLI::App* level = &app; !level->get_subcommands().empty();) {
        level = level->get_subcommands().front();
        name += (name.empty() ? "" : " ") + level->get_name();
    }
    // No subcommand, exactly "image", or any "journal ..." command means no run is recorded.
    if (name.empty() || name == "image" || name.rfind("journal", 0) == 0) return {};
    return name;
}

// Warnings from the journal go to stderr under the program's name. For an unrecorded command, only
// the command name, required flag and server are set.
CliJournal::CliJournal(const JournalOptions& options, const CLI::App& app)
    : journal_("cli", [](const std::string& message) { std::fprintf(stderr, "telvir-prog: %s\n", message.c_str()); }),
      command_(JournaledCommand(app)), required_(options.required), server_(options.server) {
    if (command_.empty()) return;
    journal_.setStation(options.station);
    // Remembers that --station was given, so that setStationFromSettings cannot override it.
    explicitStation_ = !options.station.empty();
    if (!server_.empty()) {
        // A refused connection string is told now, before the module, not after it.
        if (const auto problem = ServerUrlProblem(server_)) {
            std::fprintf(stderr, "telvir-prog: %s\n", Tr("{1}; the runs stay in the local journal", {*problem}).c_str());
            // Clearing server_ stops forward() from trying. local_ below still uses
            // options.server, so the default local journal is still written.
            server_.clear();
        }
    }
    try {
        // --journal if given; otherwise the default file when a server is named; otherwise empty.
        // If the default location fails, the message is printed and local_ stays empty.
        local_ = options.path.empty() && !options.server.empty() ? DefaultLocalJournal() : fs::path(options.path);
    } catch (const JournalError& e) {
        std::fprintf(stderr, "telvir-prog: %s\n", e.what());
    }
    journal_.setPath(local_);
}

void CliJournal::setStationFromSettings(const std::string& station) {
    if (!explicitStation_) journal_.setStation(station);
}

void CliJournal::forward() {
    // Sends only when a recorded command, a usable server and a local file are all present.
    if (command_.empty() || server_.empty() || local_.empty()) return;
    ForwardTarget target;
    target.local = local_;
    target.server = server_;
    const ForwardReport r = ForwardPending(target, Backoff::Honour);
    // Speaks only when rows still wait. With no problem text, it says the server was not asked.
    if (r.waiting > 0)
        std::fprintf(stderr, "telvir-prog: %s\n",
                     TrN("{1}; {2} in {3} (a later command or journal sync sends it)",
                         "{1}; {2} in {3} (a later command or journal sync sends them)", static_cast<unsigned long>(r.waiting),
                         {r.problem.empty() ? std::string(Tr("journal server not asked")) : r.problem, waitingText(r.waiting),
                          local_.string()})
                         .c_str());
}

void CliJournal::begin(const std::string& portBackend, std::uint16_t lptBase, const std::string& imageFile,
                       const JournalTaps& taps) {
    // Nothing is recorded for commands that never touch the chip, or when the journal is not
    // enabled.
    if (command_.empty() || !journal_.enabled()) return;
    journal_.setPort(portBackend, lptBase);
    if (imageFile.empty()) {
        const auto block = FindBuiltInBlock(kBuiltInBlockName);
        // The built-in block gets an empty hash when it cannot be found.
        journal_.setImage(std::string("built-in ") + kBuiltInBlockName, block.empty() ? std::string() : Sha256Hex(block));
    } else if (IsStandardStream(imageFile)) {
        // The image piped in: the bytes the command loads, read once for both.
        const std::string& bytes = StandardInputBytes(MaxImageFileBytes);
        journal_.setImage("-", Sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    } else {
        // A file that cannot be hashed is recorded with an empty hash, not an error.
        journal_.setImage(imageFile, Sha256OfFile(imageFile).value_or(""));
    }
    // Called last, so the run starts with its port and image already set.
    journal_.begin(command_, taps);
}

void CliJournal::portError(const std::string& message, bool adapterCheck) {
    // Needs only a recorded command, not a running row: a port can fail before begin.
    if (!command_.empty()) journal_.recordPortError(command_, message, adapterCheck);
}

void CliJournal::refused(const std::string& result, const std::string& message) {
    if (journal_.running()) journal_.complete(result, message);
}

// Does nothing unless begin started a row. The tick, log lines and message boxes (prefixed
// "message: ") are stored before the result.
void CliJournal::finish(int exitCode, const std::string& error, const std::vector<std::string>& log,
                        const std::vector<std::string>& messages, double measuredTickUs) {
    if (!journal_.running()) return;
    if (measuredTickUs > 0) journal_.setMeasuredTick(measuredTickUs);
    for (const auto& line : log) journal_.logLine(line);
    for (const auto& box : messages) journal_.logLine("message: " + box);
    // Port and usage codes are mapped before the "auto" case, so an auto run that lost its port is
    // still recorded as a port error.
    if (exitCode == CodePort) return journal_.complete(results::PortError, error);
    if (exitCode == CodeUsage) return journal_.complete(results::Error, error);
    if (command_ == "auto") return journal_.completeAuto();
    switch (exitCode) {
    case CodeOk: return journal_.complete(results::Ok);
    case CodeFailed: return journal_.complete(results::Failed, command_);
    case CodeWrongConnection: return journal_.complete(results::WrongConnection, command_);
    // Any other code, such as 5, is recorded as an error with the text "exit code 5".
    default: return journal_.complete(results::Error, "exit code " + std::to_string(exitCode));
    }
}

bool CliJournal::turnsIntoJournalError(int exitCode) const {
    // Only a successful exit can become ExitJournal: a failed command keeps its own code even if
    // the journal failed as well.
    return required_ && exitCode == CodeOk && journal_.failed();
}

} // namespace telvir::cli
