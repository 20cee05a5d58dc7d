#pragma once
// The line's journal on a PostgreSQL server: one table of runs from every station, a versioned
// schema brought forward by `journal server-init`, and the statements a station and a reader use.
// Passwords never pass through here: libpq finds them in ~/.pgpass, PGPASSFILE, a service file or
// a client certificate.
#include "journal/journal.h"
#include "journal/run_record.h"

#include <memory>
#include <span>
#include <string>
#include <vector>

typedef struct pg_conn PGconn;

namespace telvir::journal {

// Short waits: a server that is down or slow must cost a run seconds at most.
struct ServerLimits {
    int connectTimeoutSeconds = 3;  // libpq takes 2 as its least
    int statementTimeoutMs = 3000;
};

struct ServerError : JournalError {
    enum class Kind {
        Unreachable,   // no answer, refused, timed out, connection lost
        Password,      // the password was refused or none was found
        Rights,        // the role may not do this
        NoSchema,      // server-init was never run, or the schema is newer than this program
        Row,           // the server refused this one row's values; the others may go
        OtherStation,  // the run is on the server already, sent by another station's role
        Other,
    };
    ServerError(Kind kind, const std::string& text) : JournalError(text), kind(kind) {}
    Kind kind;
};

// The schema's steps on the server, as for the local file: the last one's version is the schema
// this program writes.
std::span<const Migration> ServerMigrations();

// A connection string or postgresql:// URI; nullopt when it is fine, else why it is refused. A
// password in it is refused (it would sit in the settings file or the process list), and the
// text never repeats the password.
std::optional<std::string> ServerUrlProblem(const std::string& url);

class ServerJournal {
public:
    // Throws ServerError; the message names the server by host and database, never a password.
    static ServerJournal Connect(const std::string& url, const ServerLimits& limits = {});

    ServerJournal(ServerJournal&&) noexcept;
    ServerJournal& operator=(ServerJournal&&) noexcept;
    ~ServerJournal();

    // 0 on a database server-init has not set up.
    int SchemaVersion();
    // Applies the missing steps, each in its own transaction; returns the version it found.
    int Migrate();
    // Throws ServerError(NoSchema) unless the schema is the one this program writes.
    void RequireSchema();

    // Writes the run, or completes the row sent before as not completed. A row the server holds
    // completed is never changed again, so a late copy of a running row cannot undo its end.
    // `shownResult` is what the station shows for it ("running", "interrupted" or its result).
    void Put(const RunRecord& run, const std::string& shownResult);
    // Runs in start order; filter.pending is ignored (the server has no such mark).
    std::vector<RunRecord> Runs(const Filter& filter = {});

    // The role the connection logged in as, and "host/database" for messages.
    std::string role() const;
    std::string where() const;

private:
    explicit ServerJournal(PGconn* conn);
    struct Free {
        void operator()(PGconn* c) const;
    };
    std::unique_ptr<PGconn, Free> conn_;
};

} // namespace telvir::journal
