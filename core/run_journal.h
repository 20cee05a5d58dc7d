#pragma once
// The production journal seen from the station: an observer around one command. begin() prepares
// the command's row; chipReached() writes it as running once the command is past its refusals
// and works on the chip; complete() writes what the command read and did. A command refused
// before it reached the chip is one row with its cause, never a running row left behind. A journal that cannot be opened or written never stops a command: the
// first failure goes to the reporter, once, and the station goes on.
#include "core/station.h"
#include "journal/run_record.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace telvir {

class Icsp;
class Lines;
namespace journal {
class Journal;
class BackgroundForwarder;
}

// What the journal reads around a command; null where the station has none (no port opened).
struct JournalTaps {
    const MemoryImage* image = nullptr;
    const Lines* lines = nullptr;
    const Icsp* icsp = nullptr;
    const Station* station = nullptr;
};

class RunJournal {
public:
    using Reporter = std::function<void(const std::string& message)>;

    // source: "cli" or "window", stored with every row.
    RunJournal(std::string source, Reporter reporter);
    void setReporter(Reporter reporter) { reporter_ = std::move(reporter); }
    ~RunJournal();
    RunJournal(const RunJournal&) = delete;
    RunJournal& operator=(const RunJournal&) = delete;

    // The journal file; an empty path switches journaling off. The file is opened at once, so a
    // journal that cannot be used is reported before the first module, not after it.
    void setPath(const std::filesystem::path& path);
    bool enabled() const noexcept { return !path_.empty(); }
    // True once opening or writing the journal has failed.
    bool failed() const noexcept { return failed_; }

    // What the station knows about itself, stored in the rows of the commands that follow. The
    // timing profile and the measured tick are set by the code that chooses and measures them.
    void setPort(std::string backend, std::optional<std::int64_t> base);
    void setProfile(std::string name);
    void setMeasuredTick(double microseconds);
    // The image that programming and comparing use: a name and the SHA-256 of its file.
    void setImage(std::string name, std::string sha256);
    // The station's name in every row ([Journal] Station=); empty: the host name.
    void setStation(std::string name) { station_ = std::move(name); }
    // The line's server (the window's [Journal] Server=): a background forwarder sends the rows
    // of the journal set by setPath there. It is held from each command's start to its end, so no
    // network or database call happens while the programming voltage may be on. `onStatus` hears
    // how many rows wait and why, on the forwarder's thread. An empty URL stops it.
    using ForwardStatus = std::function<void(int waiting, const std::string& problem)>;
    void setServer(const std::string& url, ForwardStatus onStatus);
    // Null without a server. Held also by what drives the lines outside a command (the debug window).
    journal::BackgroundForwarder* forwarder() const noexcept { return forwarder_.get(); }

    // A command is about to run: its row is prepared, not yet written.
    void begin(const std::string& command, const JournalTaps& taps);
    // The command passed its checks and works on the chip: its row is written as running, so a
    // process that dies now leaves it "interrupted".
    void chipReached();
    bool running() const noexcept { return current_ != nullptr; }
    // A log line or message box of the running command (ignored when none runs).
    void logLine(const std::string& line);

    // The automatic run ended: its result, failing step and ID words come from the station.
    void completeAuto();
    // A manual command ended; Refused is recorded with the station's reason for it.
    void complete(CommandResult result);
    // Any ending, with a results:: word; `failedStep` says what failed.
    void complete(const std::string& result, const std::string& failedStep = {});
    // The port failed for `command`, or (adapterCheck) the tick check refused the adapter: the
    // running command's row gets that result, or one row is begun and completed at once.
    void recordPortError(const std::string& command, const std::string& message, bool adapterCheck = false);

    // The row of the running command, or of the last completed one (for tests and the CLI).
    const journal::RunRecord* lastRun() const noexcept { return current_ ? current_.get() : last_.get(); }

private:
    void write(const journal::RunRecord& run);
    void reportOnce(const std::string& message);
    void fillReadings(journal::RunRecord& run);

    std::string source_;
    Reporter reporter_;
    std::filesystem::path path_;
    std::unique_ptr<journal::Journal> journal_;
    bool failed_ = false;
    bool reported_ = false;

    std::string portBackend_;
    std::optional<std::int64_t> portBase_;
    std::string profile_;
    std::optional<double> tick_;
    std::string imageName_, imageSha256_;
    std::string station_;
    std::unique_ptr<journal::BackgroundForwarder> forwarder_;
    bool holding_ = false;

    std::unique_ptr<journal::RunRecord> current_, last_;
    bool currentWritten_ = false;
    JournalTaps taps_;
    std::uint64_t ticksAtBegin_ = 0, rowErasesAtBegin_ = 0, codeErasesAtBegin_ = 0;
    std::vector<std::string> log_;
};

// Serial number held by ID words 1..3 as "Установить" writes it, or nullopt when they hold none.
std::optional<std::uint32_t> SerialFromIdWords(const std::array<std::uint16_t, 4>& words);

} // namespace telvir
