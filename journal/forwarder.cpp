/*
 * Sends the rows of the station's SQLite journal that the server does not hold as they stand, and
 * keeps a back-off across passes in the journal's one-row forwarding table. ForwardPending opens
 * the journal and reads the pending rows and the stored back-off. It then either returns early or
 * connects and puts each row, marking each one taken with the result it was sent with. Afterwards
 * it recounts the waiting rows and writes the back-off state, which grows after a thrown failure
 * and is cleared otherwise. BackgroundForwarder runs such passes on its own thread. One mutex and
 * condition variable are shared by hold, release, wake and the loop, so no pass starts while any
 * hold is on.
 */
#include "journal/forwarder.h"

#include "common/translation.h"

#include "journal/process_identity.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace telvir::journal {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

// "2026-12-13T03:41:07.215Z" for now + `seconds`: the journal's own form, so times compare as text.
std::string utcAfter(int seconds) {
    const auto t = Clock::now() + std::chrono::seconds(seconds);
    const std::time_t whole = Clock::to_time_t(t);
    // to_time_t drops the fraction of a second, so the milliseconds are taken separately from the
    // epoch count, modulo 1000.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    std::tm tm{};
    gmtime_r(&whole, &tm);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return text;
}

// Mirrors row 1 of the forwarding table; an empty string stands for a NULL column, both when read
// and when written.
struct State {
    int failures = 0;
    std::string retryAfterUtc, problem;
};

State readState(Journal& journal) {
    SQLite::Statement q(journal.database(), "SELECT failures, retry_after_utc, problem FROM forwarding WHERE id = 1");
    State s;
    // With no row yet there has never been a failure, so the zero state means no back-off.
    if (q.executeStep()) {
        s.failures = q.getColumn(0).getInt();
        s.retryAfterUtc = q.getColumn(1).isNull() ? "" : q.getColumn(1).getString();
        s.problem = q.getColumn(2).isNull() ? "" : q.getColumn(2).getString();
    }
    return s;
}

void writeState(Journal& journal, const State& s) {
    SQLite::Statement q(journal.database(),
                        "INSERT INTO forwarding (id, failures, retry_after_utc, problem) VALUES (1, ?, ?, ?) "
                        "ON CONFLICT(id) DO UPDATE SET failures = excluded.failures, "
                        "retry_after_utc = excluded.retry_after_utc, problem = excluded.problem");
    q.bind(1, s.failures);
    if (s.retryAfterUtc.empty()) q.bind(2); else q.bind(2, s.retryAfterUtc);
    if (s.problem.empty()) q.bind(3); else q.bind(3, s.problem);
    q.exec();
}

// Counted after the pass, so rows just marked as forwarded no longer count and refused rows still
// do.
int waitingRows(const Journal& journal) {
    Filter pending;
    pending.pending = true;
    return static_cast<int>(journal.Runs(pending).size());
}

} // namespace

ForwardReport ForwardPending(const ForwardTarget& target, Backoff backoff, const std::function<bool()>& mayGoOn) {
    ForwardReport report;
    std::error_code ec;
    // No journal yet: nothing was ever recorded here, so nothing waits.
    if (!fs::exists(target.local, ec)) return report;
    std::optional<Journal> journal;
    std::vector<RunRecord> rows;
    State state;
    try {
        journal.emplace(Journal::Open(target.local, Journal::Mode::ReadWrite));
        Filter pending;
        pending.pending = true;
        rows = journal->Runs(pending);
        report.waiting = static_cast<int>(rows.size());
        state = readState(*journal);
    } catch (const std::exception& e) {
        report.problem = e.what();
        return report;
    }
    if (rows.empty()) return report;
    // Times are compared as text, as utcAfter's form allows. While backing off, the stored problem
    // is reported again and attempted stays false.
    if (backoff == Backoff::Honour && !state.retryAfterUtc.empty() && UtcNow() < state.retryAfterUtc) {
        report.problem = state.problem;
        report.retryAfterUtc = state.retryAfterUtc;
        return report;
    }

    report.attempted = true;
    bool failed = false;
    try {
        ServerJournal server = ServerJournal::Connect(target.server, target.limits);
        server.RequireSchema();
        for (const RunRecord& row : rows) {
            // A stop leaves the remaining rows pending without counting as a failure.
            if (mayGoOn && !mayGoOn()) break;
            const std::string shown = ShownResult(row);
            try {
                server.Put(row, shown);
            } catch (const ServerError& e) {
                // Sent by the station that ran it (this journal imported its rows): nothing to do.
                if (e.kind == ServerError::Kind::OtherStation) {
                    journal->MarkForwarded(row.uuid, shown);
                    continue;
                }
                // One row the server will not take (a foreign journal's bad date, say) must not
                // hold back the others, nor slow them with a back-off; it keeps waiting and is named.
                if (e.kind != ServerError::Kind::Row) throw;
                report.problem = e.what();
                continue;
            }
            // Marking with the shown result lets a row sent as running wait again once its shown
            // result changes.
            journal->MarkForwarded(row.uuid, shown);
            ++report.sent;
        }
    } catch (const std::exception& e) {
        report.problem = e.what();
        failed = true;
    }
    try {
        report.waiting = waitingRows(*journal);
        if (failed) {
            // Example with first 5 and max 300: failures 1, 2, 3 wait 5, 10 and 20 s; failure 7
            // would give 320 and is capped to 300. The shift is capped at 20 so that 5 << 20 stays
            // small.
            state.failures = std::min(state.failures + 1, 30);
            const long long wait = std::min<long long>(static_cast<long long>(target.firstBackoffSeconds)
                                                           << std::min(state.failures - 1, 20),
                                                       target.maxBackoffSeconds);
            state.retryAfterUtc = utcAfter(static_cast<int>(wait));
            state.problem = report.problem;
            report.retryAfterUtc = state.retryAfterUtc;
        } else {
            // A pass that threw nothing clears count, retry time and problem, even if single rows
            // were refused.
            state = {};
        }
        writeState(*journal, state);
    } catch (const std::exception& e) {
        // An error here does not replace the problem already found during the pass.
        if (report.problem.empty()) report.problem = e.what();
    }
    return report;
}

fs::path DefaultLocalJournal() {
    fs::path base;
    // XDG_STATE_HOME counts only when it is an absolute path; otherwise HOME is used.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') {
        base = state;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        base = fs::path(home) / ".local" / "state";
    } else {
        throw JournalError(Tr("no local journal: neither XDG_STATE_HOME nor HOME is set; give one with --journal FILE"));
    }
    const fs::path folder = base / "telvir";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw JournalError(Tr("journal folder {1} cannot be made: {2}", {folder.string(), SystemReason(ec.value())}));
    return folder / "journal.sqlite";
}

BackgroundForwarder::BackgroundForwarder(ForwardTarget target, StatusReporter report, int recheckSeconds)
    : target_(std::move(target)), report_(std::move(report)), recheck_(recheckSeconds) {
    thread_ = std::thread([this] { loop(); });
}

BackgroundForwarder::~BackgroundForwarder() {
    {
        std::lock_guard lock(mutex_);
        // stop_ is set under the lock so the loop's wait predicate and the running pass's mayGoOn
        // both see it; join then waits for that pass to stop at its next row.
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void BackgroundForwarder::hold() {
    std::unique_lock lock(mutex_);
    ++holds_;
    // The hold is counted before waiting, so the running pass stops at its next row and busy_ soon
    // falls.
    changed_.wait(lock, [this] { return !busy_; });
}

void BackgroundForwarder::release() {
    {
        std::lock_guard lock(mutex_);
        // An unmatched release leaves holds_ at zero rather than negative.
        if (holds_ > 0) --holds_;
        woken_ = true;
    }
    changed_.notify_all();
}

void BackgroundForwarder::wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    changed_.notify_all();
}

bool BackgroundForwarder::sending() const {
    std::lock_guard lock(mutex_);
    return busy_;
}

void BackgroundForwarder::loop() {
    using Steady = std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    auto next = Steady::now();
    while (!stop_) {
        // Returns when woken with no hold on, or when the next pass is due.
        changed_.wait_until(lock, next, [this] { return stop_ || (woken_ && holds_ == 0); });
        if (stop_) break;
        // The timeout returns even while held; setting woken_ makes the release's notify start the
        // postponed pass, and the far deadline avoids spinning meanwhile.
        if (holds_ > 0) {
            // A pass fell due while the station programs: it goes when the hold ends.
            woken_ = true;
            next = Steady::now() + std::chrono::hours(24);
            continue;
        }
        woken_ = false;
        busy_ = true;
        // The lock is dropped for the pass so hold, wake and sending are not blocked for its
        // network time.
        lock.unlock();
        const ForwardReport report = ForwardPending(target_, Backoff::Honour, [this] {
            std::lock_guard inner(mutex_);
            return holds_ == 0 && !stop_;
        });
        if (report_ && (report.attempted || report.waiting > 0 || !report.problem.empty())) report_(report);
        lock.lock();
        busy_ = false;
        changed_.notify_all();
        // While backing off, look again soon: the back-off's end is kept in the journal.
        const int seconds = report.retryAfterUtc.empty() ? static_cast<int>(recheck_.count())
                                                         : std::max(1, std::min(target_.firstBackoffSeconds,
                                                                                static_cast<int>(recheck_.count())));
        next = Steady::now() + std::chrono::seconds(seconds);
    }
}

} // namespace telvir::journal
