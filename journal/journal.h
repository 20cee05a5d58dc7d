#pragma once
// The production journal: an SQLite file with one row per automatic run and per manual device
// command. WAL mode, a busy timeout, and a schema version (PRAGMA user_version) brought forward
// by migrations when an older journal is opened for writing.
#include "journal/run_record.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}

namespace telvir::journal {

// Anything that keeps the journal from being opened, read or written; the text says what and
// where, and is meant for the operator.
struct JournalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One step of the schema: run `sql` to go from version - 1 to `version`.
struct Migration {
    int version;
    std::string_view sql;
};
// The journal's own steps; the last one's version is the schema this program writes.
std::span<const Migration> JournalMigrations();
// Brings `db` to the last version of `steps`, each step in its own transaction, so a failed step
// leaves the journal at the version before it. A journal newer than `steps` is refused.
void Migrate(SQLite::Database& db, std::span<const Migration> steps);

// `PRAGMA application_id` of a journal: "TVJ1".
inline constexpr std::int32_t ApplicationId = 0x54564A31;
// How long a write waits for another process holding the journal's lock.
inline constexpr int BusyTimeoutMs = 5000;

struct Filter {
    std::string since;                   // started_utc >= since (a normalised ParseSince text)
    std::optional<std::int64_t> serial;
    std::string result;                  // a shown result (results::), empty for all
    std::string station;                 // empty for all
    bool pending = false;                // only rows the server does not have as they stand
};

// "2026-12-13", "2026-12-13T08:00", "2026-12-13T08:00:30" (a trailing Z allowed; times are UTC).
// Returns the lower bound to compare with started_utc, or nullopt with `error` saying why.
std::optional<std::string> ParseSince(std::string_view text, std::string& error);
// "OK", "X", "wrong connection" or "wrong-connection", "stopped", "port error", "error",
// "interrupted", "running", in any case; the stored spelling, or nullopt with `error`.
std::optional<std::string> ParseResult(std::string_view text, std::string& error);

struct ImportCounts {
    int added = 0;      // runs this journal did not have
    int completed = 0;  // runs it had as never completed, which the other journal has completed
    int present = 0;    // runs it already had
};

class Journal {
public:
    enum class Mode { ReadWrite, ReadOnly };

    // ReadWrite creates the file when missing and migrates it; ReadOnly needs an existing journal.
    static Journal Open(const std::filesystem::path& path, Mode mode);

    Journal(Journal&&) noexcept;
    Journal& operator=(Journal&&) noexcept;
    ~Journal();

    // Writes the row, or replaces the row with the same uuid (a started run being completed).
    void Put(const RunRecord& run);
    // Runs in start order.
    std::vector<RunRecord> Runs(const Filter& filter = {}) const;
    // Adds the runs of another journal, by uuid: importing the same file again adds nothing.
    ImportCounts Import(const std::filesystem::path& other);
    // The server holds the row with this shown result (a row sent as "running" is pending again
    // once it shows anything else).
    void MarkForwarded(const std::string& uuid, const std::string& shownResult);
    int SchemaVersion() const;
    // "ok", or what PRAGMA integrity_check found.
    std::string IntegrityCheck() const;

    const std::filesystem::path& path() const noexcept { return path_; }
    // For the forwarder's own bookkeeping in the same file.
    SQLite::Database& database() noexcept { return *db_; }

private:
    Journal(std::unique_ptr<SQLite::Database> db, std::filesystem::path path);

    std::unique_ptr<SQLite::Database> db_;
    std::filesystem::path path_;
};

} // namespace telvir::journal
