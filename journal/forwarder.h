#pragma once
// Store and forward: every run is written to the station's own SQLite journal first; rows the
// server does not hold as they stand are then sent to it, keyed by the run's UUID, so a row
// arrives once however often it is sent. A server that is down only makes rows wait.
#include "journal/server_journal.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace telvir::journal {

struct ForwardTarget {
    std::filesystem::path local;  // the station's journal
    std::string server;           // libpq connection string or URI
    ServerLimits limits;
    // After a failed attempt the next waits this long, doubling with each failure up to the most.
    int firstBackoffSeconds = 5;
    int maxBackoffSeconds = 300;
};

struct ForwardReport {
    bool attempted = false;  // the server was asked (not when nothing waited or while backing off)
    int sent = 0;
    int waiting = 0;  // rows the server does not hold as they stand, after this pass
    std::string problem;  // why rows wait; empty when none failed
    std::string retryAfterUtc;  // when the next attempt may go, after a failure
};

enum class Backoff { Honour, Ignore };

// One pass over the rows that wait, oldest first. `mayGoOn` is asked before each row: false
// stops the pass (the rows left wait for the next). Never throws.
ForwardReport ForwardPending(const ForwardTarget& target, Backoff backoff,
                             const std::function<bool()>& mayGoOn = {});

// $XDG_STATE_HOME/telvir/journal.sqlite (~/.local/state/... without it); the folders are made.
// Throws JournalError when there is no home to put it in.
std::filesystem::path DefaultLocalJournal();

// The window's forwarder: a thread that sends waiting rows after each command and now and then,
// and never while the station programs a module. The station holds it from a command's start
// (before the programming voltage first rises) to its end; a hold waits for the row being sent,
// which the time-outs bound.
class BackgroundForwarder {
public:
    using StatusReporter = std::function<void(const ForwardReport&)>;
    // `report` is called on the forwarder's thread after each pass that asked the server or
    // found rows waiting.
    BackgroundForwarder(ForwardTarget target, StatusReporter report, int recheckSeconds = 30);
    ~BackgroundForwarder();
    BackgroundForwarder(const BackgroundForwarder&) = delete;
    BackgroundForwarder& operator=(const BackgroundForwarder&) = delete;

    // Returns once no pass is sending; no pass starts until every hold is released.
    void hold();
    // Ends a hold and lets a pass go at once (a command just wrote its row).
    void release();
    // A pass as soon as no hold is on.
    void wake();
    // True while a pass runs (for tests and the quiet check of the window).
    bool sending() const;

private:
    void loop();

    ForwardTarget target_;
    StatusReporter report_;
    std::chrono::seconds recheck_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int holds_ = 0;
    bool busy_ = false;
    bool woken_ = true;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace telvir::journal
