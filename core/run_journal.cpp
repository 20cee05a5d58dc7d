/*
 * Keeps one journal row per station command. begin builds the record from the station settings and
 * takes baseline tick and erase counts from the taps; chipReached writes it once the command
 * reaches the chip; logLine collects its log. complete then fills in the result, the readings and
 * the counter differences, writes the record again and closes the journal file. While a run is
 * open, the background forwarder that sends the journal to a server is held, and it is released at
 * completion. setPath must come before setServer because setPath drops any forwarder, and journal
 * errors are reported only once per path.
 */
#include "core/run_journal.h"

#include "icsp/icsp.h"
#include "icsp/lines.h"
#include "journal/forwarder.h"
#include "journal/journal.h"
#include "journal/process_identity.h"
#include "telvir_version.h"

#include <cstdio>

namespace telvir {
namespace {

using journal::RunRecord;
namespace results = journal::results;

// These are the commands whose record gets the ID words and the serial decoded from them.
bool readsIdWords(const std::string& command) {
    for (const char* c : {"auto", "id read", "id write", "serial set", "probe", "connection check"})
        if (command == c) return true;
    return false;
}

bool readsDeviceId(const std::string& command) { return command == "config read" || command == "probe"; }

std::string hexWord(unsigned value) {
    char text[8];
    // Keeps the low 16 bits as four upper-case hex digits, so 1ABCDh gives "ABCD".
    std::snprintf(text, sizeof text, "%04X", value & 0xFFFF);
    return text;
}

std::string idWordsText(const std::array<std::uint16_t, 4>& words) {
    std::string s;
    // Words are joined by single spaces, for example "FFFF 1234 0056 FFFF".
    for (const auto w : words) s += (s.empty() ? "" : " ") + hexWord(w);
    return s;
}

// The step that finished a failed run, named by the operation that failed: the run notices a
// failed configuration write one step after it.
std::string failedAutoStep(int step) {
    switch (step) {
    case 3: return "step 2: configuration write (unprotected)";
    case 4: return "step 4: programming";
    case 6: return "step 6: verify";
    // Any other step keeps its own number, so step 5 gives "step 5".
    case 9: return "step 8: configuration write (protected)";
    default: return "step " + std::to_string(step);
    }
}

// The stored result of a command the station refused before it reached the chip; empty when it
// was not refused for a reason of the module's station (a busy station records nothing).
std::string refusalResult(StartRefusal why) {
    switch (why) {
    case StartRefusal::Port: return results::PortError;
    case StartRefusal::Adapter: return results::AdapterCheck;
    case StartRefusal::NoChip: return results::NoChip;
    case StartRefusal::WrongConnection: return results::WrongConnection;
    case StartRefusal::NoImage: return results::NoImage;
    case StartRefusal::None:
    case StartRefusal::Busy: break;
    }
    return {};
}

std::string refusalStep(StartRefusal why) {
    switch (why) {
    case StartRefusal::Port: return "port access: the port did not open";
    case StartRefusal::Adapter: return "adapter check: the tick check refused the adapter";
    case StartRefusal::NoChip: return "device check: no PIC18F452 answers";
    case StartRefusal::WrongConnection: return "connection check: ID word 0 is not FFFF";
    case StartRefusal::NoImage: return "no image loaded";
    case StartRefusal::None:
    case StartRefusal::Busy: break;
    }
    return {};
}

} // namespace

std::optional<std::uint32_t> SerialFromIdWords(const std::array<std::uint16_t, 4>& words) {
    // W1 = bits 23..8, W2 = 00h and bits 7..0, W3 = FFFFh.
    if ((words[2] & 0xFF00) != 0 || words[3] != 0xFFFF) return std::nullopt;
    return (static_cast<std::uint32_t>(words[1]) << 8) | (words[2] & 0xFFu);
}

RunJournal::RunJournal(std::string source, Reporter reporter)
    : source_(std::move(source)), reporter_(std::move(reporter)) {}

RunJournal::~RunJournal() {
    // Releases a hold left by a run that never completed.
    if (holding_) forwarder_->release();
}

void RunJournal::setServer(const std::string& url, ForwardStatus onStatus) {
    if (holding_) forwarder_->release();
    holding_ = false;
    forwarder_.reset();
    // With no URL or no journal path there is no forwarder. A URL problem goes to onStatus once,
    // with 0, and no forwarder is made.
    if (url.empty() || path_.empty()) return;
    if (const auto problem = journal::ServerUrlProblem(url)) {
        if (onStatus) onStatus(0, *problem);
        return;
    }
    journal::ForwardTarget target;
    target.local = path_;
    target.server = url;
    // The forwarder sends the local journal file to the server and passes each report's waiting
    // value and problem on to onStatus.
    forwarder_ = std::make_unique<journal::BackgroundForwarder>(
        std::move(target), [onStatus = std::move(onStatus)](const journal::ForwardReport& report) {
            if (onStatus) onStatus(report.waiting, report.problem);
        });
}

void RunJournal::setPath(const std::filesystem::path& path) {
    // A forwarder sends the journal it was made for: setServer follows setPath.
    setServer({}, {});
    path_ = path;
    journal_.reset();
    failed_ = false;
    reported_ = false;
    if (path_.empty()) return;
    try {
        // The file is opened only to learn at once whether it can be used; the handle is dropped,
        // and write opens the file again when a record is stored. Because reported_ was cleared
        // above, a new path gets its own error message.
        journal::Journal::Open(path_, journal::Journal::Mode::ReadWrite);
    } catch (const journal::JournalError& e) {
        reportOnce(e.what());
    }
}

void RunJournal::setPort(std::string backend, std::optional<std::int64_t> base) {
    portBackend_ = std::move(backend);
    portBase_ = base;
}
void RunJournal::setProfile(std::string name) { profile_ = std::move(name); }
void RunJournal::setMeasuredTick(double microseconds) { tick_ = microseconds; }
void RunJournal::setImage(std::string name, std::string sha256) {
    imageName_ = std::move(name);
    imageSha256_ = std::move(sha256);
}

void RunJournal::reportOnce(const std::string& message) {
    // failed_ is set on every failure, but the message goes out only the first time, until setPath
    // clears reported_.
    failed_ = true;
    if (reported_) return;
    reported_ = true;
    if (reporter_)
        reporter_(message + "; the station goes on without recording its runs until the journal can be written");
}

void RunJournal::write(const RunRecord& run) {
    try {
        // The journal is opened lazily. After an error the handle is dropped, so the next write
        // tries a fresh open.
        if (!journal_)
            journal_ = std::make_unique<journal::Journal>(journal::Journal::Open(path_, journal::Journal::Mode::ReadWrite));
        journal_->Put(run);
    } catch (const journal::JournalError& e) {
        journal_.reset();
        reportOnce(e.what());
    }
}

void RunJournal::begin(const std::string& command, const JournalTaps& taps) {
    if (!enabled()) return;
    // Before the row and before the chip: the forwarder finishes the row it is sending and waits.
    if (forwarder_ && !holding_) {
        forwarder_->hold();
        holding_ = true;
    }
    taps_ = taps;
    log_.clear();
    auto run = std::make_unique<RunRecord>();
    run->uuid = journal::NewUuid();
    run->command = command;
    run->source = source_;
    run->startedUtc = journal::UtcNow();
    run->host = journal::HostName();
    run->station = station_.empty() ? run->host : station_;
    run->user = journal::UserName();
    run->programVersion = TELVIR_VERSION;
    run->writer = journal::ThisWriter();
    run->portBackend = portBackend_;
    run->portBase = portBase_;
    run->profile = profile_;
    run->tickMicroseconds = tick_;
    // Only these three commands use the loaded image, so only they record its name and SHA-256.
    if (command == "auto" || command == "program" || command == "verify") {
        run->imageName = imageName_;
        run->imageSha256 = imageSha256_;
    }
    // These are the baselines for the differences that fillReadings stores. Without a lines or
    // icsp tap they stay 0 and the matching readings are left out.
    ticksAtBegin_ = taps.lines ? taps.lines->tickCount() : 0;
    rowErasesAtBegin_ = taps.icsp ? taps.icsp->rowErases() : 0;
    codeErasesAtBegin_ = taps.icsp ? taps.icsp->codeErases() : 0;
    current_ = std::move(run);
    currentWritten_ = false;
}

void RunJournal::chipReached() {
    // Writes the unfinished record at most once per run, so the row exists before any chip work.
    // complete stores the same record again with its result.
    if (!current_ || currentWritten_) return;
    currentWritten_ = true;
    write(*current_);
}

void RunJournal::logLine(const std::string& line) {
    if (current_) log_.push_back(line);
}

// Results of a command that never reached the chip: nothing it would read was read.
static bool refusedBeforeTheChip(const std::string& result) {
    // WrongConnection is not in this list: that result comes after the ID words were read, so they
    // are still stored.
    for (const char* r : {results::PortError, results::AdapterCheck, results::NoChip, results::NoImage})
        if (result == r) return true;
    return false;
}

void RunJournal::fillReadings(RunRecord& run) {
    run.profile = profile_;
    run.tickMicroseconds = tick_;
    const MemoryImage* image = taps_.image;
    // For "auto", ID words count only when the station's connection check ran. They then come from
    // the station's connection reading rather than from image->IdWords.
    const bool autoChecked = run.command != "auto" || (taps_.station && taps_.station->ConnectionChecked());
    if (image && readsIdWords(run.command) && autoChecked && !refusedBeforeTheChip(run.result)) {
        const auto& words =
            run.command == "auto" && taps_.station ? taps_.station->ConnectionIdWords() : image->IdWords;
        run.idWords = idWordsText(words);
        if (const auto serial = SerialFromIdWords(words)) run.serial = *serial;
    }
    if (image && readsDeviceId(run.command)) {
        // DEVID2 is the high byte. Bytes 24h and 04h give devid 0424h, stored as device ID "0420"
        // and revision 4.
        const unsigned devid = (static_cast<unsigned>(image->DevIdBytes[1]) << 8) | image->DevIdBytes[0];
        run.deviceId = hexWord(devid & 0xFFE0);
        run.revision = devid & 0x1F;
    }
    // Differences from the begin baselines, so they cover only this run.
    if (taps_.lines) run.ticks = static_cast<std::int64_t>(taps_.lines->tickCount() - ticksAtBegin_);
    if (taps_.icsp) {
        run.rowsWritten = static_cast<std::int64_t>(taps_.icsp->rowErases() - rowErasesAtBegin_);
        run.erases = static_cast<std::int64_t>(taps_.icsp->codeErases() - codeErasesAtBegin_);
    }
}

void RunJournal::complete(const std::string& result, const std::string& failedStep) {
    if (!current_) return;
    RunRecord& run = *current_;
    run.result = result;
    fillReadings(run);
    run.failedStep = failedStep;
    run.endedUtc = journal::UtcNow();
    std::string log;
    for (const auto& line : log_) log += (log.empty() ? "" : "\n") + line;
    run.log = log;
    write(run);
    // Closed between commands: the file then holds everything, with no write-ahead log beside it.
    journal_.reset();
    // The finished record moves to last_ and current_ is left empty. Later logLine, chipReached
    // and complete calls then do nothing until the next begin.
    last_ = std::move(current_);
    currentWritten_ = false;
    log_.clear();
    taps_ = {};
    if (holding_) {
        holding_ = false;
        forwarder_->release();
    }
}

void RunJournal::completeAuto() {
    if (!current_) return;
    const Station* station = taps_.station;
    if (!station) return complete(results::Error, "no station");
    // The checks run in this order: refusal, connection, failure, stop. A refused start is
    // therefore never stored as a wrong connection, and with no station the result is Error.
    if (const std::string refused = refusalResult(station->LastRefusal()); !refused.empty())
        return complete(refused, refusalStep(station->LastRefusal()));
    if (!station->ConnectionChecked() || station->ConnectionIdWords()[0] != 0xFFFF)
        return complete(results::WrongConnection, "connection check: ID word 0 is not FFFF");
    if (station->AutoFail()) return complete(results::Failed, failedAutoStep(station->AutoStep()));
    // The run leaves its loop early only on a failure or on "СТОП".
    if (station->AutoStep() <= Station::AutoStepCount)
        return complete(results::Stopped, "stopped after step " + std::to_string(station->AutoStep()));
    complete(results::Ok);
}

void RunJournal::complete(CommandResult result) {
    switch (result) {
    case CommandResult::Ok: return complete(results::Ok);
    case CommandResult::Failed:
        // A failed "connection check" is stored as a wrong connection; any other failure names the
        // command as the failed step.
        if (current_ && current_->command == "connection check")
            return complete(results::WrongConnection, "connection check: ID word 0 is not FFFF");
        return complete(results::Failed, current_ ? current_->command : std::string());
    case CommandResult::Refused: {
        // Without a station tap the refusal counts as Busy, so it is stored as Error with the
        // "another command was running" step.
        const StartRefusal why = taps_.station ? taps_.station->LastRefusal() : StartRefusal::Busy;
        const std::string refused = refusalResult(why);
        if (!refused.empty()) return complete(refused, refusalStep(why));
        return complete(results::Error, "refused: another command was running");
    }
    }
}

void RunJournal::recordPortError(const std::string& command, const std::string& message, bool adapterCheck) {
    if (!enabled()) return;
    // A port error can arrive with no run open. A run is then begun with empty taps, so the record
    // carries no readings, and it is completed at once.
    if (!current_) begin(command, {});
    complete(adapterCheck ? results::AdapterCheck : results::PortError, message);
}

} // namespace telvir
