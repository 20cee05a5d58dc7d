#include "journal/journal.h"

#include "common/translation.h"
#include "journal/process_identity.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <array>
#include <cctype>
#include <cstdio>
#include <system_error>
#include <utility>

namespace telvir::journal {
namespace {

namespace fs = std::filesystem;

constexpr Migration Steps[] = {
    {1, R"sql(
CREATE TABLE runs (
    id               INTEGER PRIMARY KEY,
    uuid             TEXT NOT NULL UNIQUE,
    command          TEXT NOT NULL,
    source           TEXT,
    started_utc      TEXT NOT NULL,
    ended_utc        TEXT,
    host             TEXT,
    user             TEXT,
    program_version  TEXT,
    writer           TEXT,
    port_backend     TEXT,
    port_base        INTEGER,
    profile          TEXT,
    tick_us          REAL,
    image_name       TEXT,
    image_sha256     TEXT,
    id_words         TEXT,
    serial           INTEGER,
    device_id        TEXT,
    revision         INTEGER,
    result           TEXT,
    failed_step      TEXT,
    ticks            INTEGER,
    rows_written     INTEGER,
    erases           INTEGER,
    log              TEXT
);
CREATE INDEX runs_started ON runs(started_utc);
CREATE INDEX runs_serial ON runs(serial);
)sql"},
    // The station's name, and what the server has of the row: NULL never sent, else the result
    // it was sent with ("running" / "interrupted" for a row not completed at the time).
    {2, R"sql(
ALTER TABLE runs ADD COLUMN station TEXT;
ALTER TABLE runs ADD COLUMN forwarded TEXT;
CREATE INDEX runs_forwarded ON runs(forwarded);
CREATE TABLE forwarding (
    id              INTEGER PRIMARY KEY CHECK (id = 1),
    failures        INTEGER NOT NULL DEFAULT 0,
    retry_after_utc TEXT,
    problem         TEXT
);
)sql"},
};

// Every column but the row id, in the order Put binds and readRun reads them.
constexpr std::array<const char*, 26> Columns = {
    "uuid",     "command",   "source",      "started_utc", "ended_utc",    "host",         "user",
    "program_version", "writer", "port_backend", "port_base", "profile",   "tick_us",      "image_name",
    "image_sha256", "id_words", "serial",   "device_id",   "revision",    "result",       "failed_step",
    "ticks",    "rows_written", "erases",   "log",         "station"};

// A journal of schema 1 opened read-only has no station column yet.
std::string columnList(int version = 2) {
    std::string s;
    for (const char* c : Columns)
        s += (s.empty() ? "" : ", ") + std::string(version < 2 && std::string_view(c) == "station" ? "NULL" : c);
    return s;
}

std::string upsertSql() {
    std::string values, updates;
    for (std::size_t i = 0; i < Columns.size(); ++i) {
        values += (i ? ", ?" : "?");
        if (i > 0) updates += std::string(i > 1 ? ", " : "") + Columns[i] + " = excluded." + Columns[i];
    }
    return "INSERT INTO runs (" + columnList() + ") VALUES (" + values + ") ON CONFLICT(uuid) DO UPDATE SET " +
           updates;
}

[[noreturn]] void fail(const fs::path& path, const std::string& what) {
    throw JournalError(Tr("journal {1}: {2}", {path.string(), what}));
}

void bindText(SQLite::Statement& q, int index, const std::string& text) {
    if (text.empty())
        q.bind(index);
    else
        q.bind(index, text);
}
template <class T>
void bindOptional(SQLite::Statement& q, int index, const std::optional<T>& value) {
    if (value)
        q.bind(index, *value);
    else
        q.bind(index);
}

void bindRun(SQLite::Statement& q, const RunRecord& r) {
    int i = 1;
    for (const std::string* text : {&r.uuid, &r.command, &r.source, &r.startedUtc, &r.endedUtc, &r.host, &r.user,
                                    &r.programVersion, &r.writer, &r.portBackend})
        bindText(q, i++, *text);
    bindOptional(q, i++, r.portBase);
    bindText(q, i++, r.profile);
    bindOptional(q, i++, r.tickMicroseconds);
    for (const std::string* text : {&r.imageName, &r.imageSha256, &r.idWords}) bindText(q, i++, *text);
    bindOptional(q, i++, r.serial);
    bindText(q, i++, r.deviceId);
    bindOptional(q, i++, r.revision);
    bindText(q, i++, r.result);
    bindText(q, i++, r.failedStep);
    bindOptional(q, i++, r.ticks);
    bindOptional(q, i++, r.rowsWritten);
    bindOptional(q, i++, r.erases);
    bindText(q, i++, r.log);
    bindText(q, i++, r.station);
}

// Columns are read whatever their stored type: a journal from elsewhere may hold anything.
std::string text(const SQLite::Column& c) { return c.isNull() ? std::string() : c.getString(); }
std::optional<std::int64_t> integer(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    return c.getInt64();
}
std::optional<double> real(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    return c.getDouble();
}

RunRecord readRun(SQLite::Statement& q) {
    RunRecord r;
    int i = 0;
    for (std::string* t : {&r.uuid, &r.command, &r.source, &r.startedUtc, &r.endedUtc, &r.host, &r.user,
                           &r.programVersion, &r.writer, &r.portBackend})
        *t = text(q.getColumn(i++));
    r.portBase = integer(q.getColumn(i++));
    r.profile = text(q.getColumn(i++));
    r.tickMicroseconds = real(q.getColumn(i++));
    for (std::string* t : {&r.imageName, &r.imageSha256, &r.idWords}) *t = text(q.getColumn(i++));
    r.serial = integer(q.getColumn(i++));
    r.deviceId = text(q.getColumn(i++));
    r.revision = integer(q.getColumn(i++));
    r.result = text(q.getColumn(i++));
    r.failedStep = text(q.getColumn(i++));
    r.ticks = integer(q.getColumn(i++));
    r.rowsWritten = integer(q.getColumn(i++));
    r.erases = integer(q.getColumn(i++));
    r.log = text(q.getColumn(i++));
    r.station = text(q.getColumn(i++));
    return r;
}

int userVersion(SQLite::Database& db) { return db.execAndGet("PRAGMA user_version").getInt(); }

bool isDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}
int number(std::string_view s) {
    int v = 0;
    for (const char c : s) v = v * 10 + (c - '0');
    return v;
}

} // namespace

std::string ShownResult(const RunRecord& run) {
    if (!run.result.empty()) return run.result;
    if (!run.openState.empty()) return run.openState;
    return WriterAlive(run.writer) ? results::Running : results::Interrupted;
}

std::span<const Migration> JournalMigrations() { return Steps; }

void Migrate(SQLite::Database& db, std::span<const Migration> steps) {
    const int known = steps.empty() ? 0 : steps.back().version;
    for (const Migration& step : steps) {
        // Another process may be migrating the same file: the version is read again under the lock.
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        const int version = userVersion(db);
        if (version > known)
            throw JournalError(Tr("the journal has schema version {1}, newer than this program knows ({2}); use the"
                                  " newer program to write it",
                                  {std::to_string(version), std::to_string(known)}));
        if (version >= step.version) continue;
        if (version != step.version - 1)
            throw JournalError(Tr("the journal has schema version {1}, which no migration of this program starts from",
                                  {std::to_string(version)}));
        db.exec(std::string(step.sql));
        db.exec("PRAGMA user_version = " + std::to_string(step.version));
        transaction.commit();
    }
    if (steps.empty() || userVersion(db) > known)
        throw JournalError(Tr("the journal has schema version {1}, newer than this program knows ({2})",
                              {std::to_string(userVersion(db)), std::to_string(known)}));
}

Journal::Journal(std::unique_ptr<SQLite::Database> db, fs::path path) : db_(std::move(db)), path_(std::move(path)) {}
Journal::Journal(Journal&&) noexcept = default;
Journal& Journal::operator=(Journal&&) noexcept = default;
Journal::~Journal() = default;

namespace {

// A read-only open that leaves nothing beside the journal: SQLite's immutable open takes no locks
// and makes no -wal or -shm file, which is what a journal on a read-only stick or a copy from
// another station needs. Only while a -wal file is there (a station writing now, or one that died
// before it closed the journal) is the journal read through its write-ahead log, when it can be.
std::string uriOf(const fs::path& path, bool immutable) {
    std::error_code ec;
    const fs::path full = fs::absolute(path, ec);
    std::string uri = "file:";
    for (const unsigned char c : (ec ? path : full).string()) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            uri += escaped;
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + (immutable ? "?mode=ro&immutable=1" : "?mode=ro");
}

std::unique_ptr<SQLite::Database> openReadOnly(const fs::path& path) {
    std::error_code ec;
    const bool writing = fs::exists(path.string() + "-wal", ec);
    if (writing) {
        try {
            return std::make_unique<SQLite::Database>(uriOf(path, false), SQLite::OPEN_READONLY | SQLite::OPEN_URI,
                                                      BusyTimeoutMs);
        } catch (const SQLite::Exception&) {
            // A read-only folder with a log but no shared-memory file: read what the file holds.
        }
    }
    return std::make_unique<SQLite::Database>(uriOf(path, true), SQLite::OPEN_READONLY | SQLite::OPEN_URI,
                                              BusyTimeoutMs);
}

[[noreturn]] void failDamaged(const fs::path& path, const std::string& found) {
    fail(path, Tr("is damaged ({1}); it was left as it is and nothing is recorded in it. Keep it for the records,"
                  " and give the station a new journal file",
                  {found}));
}

// SQLite's quick check: a damaged journal is refused before anything is read from or written
// to it, and is left exactly as it is.
void quickCheck(SQLite::Database& db, const fs::path& path) {
    SQLite::Statement q(db, "PRAGMA quick_check");
    std::string found;
    while (q.executeStep()) {
        const std::string line = text(q.getColumn(0));
        if (line == "ok") continue;
        if (!found.empty()) {
            found += "; ...";
            break;
        }
        found = line;
    }
    if (!found.empty()) failDamaged(path, Tr("SQLite's quick check: {1}", {found}));
}

// The application id and whether the file holds any table, read in one statement and so from one
// snapshot: a journal another process is creating right now is seen either empty or finished.
std::pair<int, int> identity(SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT (SELECT application_id FROM pragma_application_id), "
                            "(SELECT count(*) FROM sqlite_master)");
    if (!q.executeStep()) return {0, 0};
    return {q.getColumn(0).getInt(), q.getColumn(1).getInt()};
}

// Opens (or makes) a journal to write to: refused when damaged, read-only or another program's,
// then in WAL mode with every commit synced, marked as a journal and migrated.
std::unique_ptr<SQLite::Database> openForWriting(const fs::path& path) {
    auto db = std::make_unique<SQLite::Database>(path, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE, BusyTimeoutMs);
    // Reading the header is where a file that is no database at all shows.
    quickCheck(*db, path);
    // Another program's database is refused before anything in it is changed.
    if (const auto [appId, tables] = identity(*db); appId != ApplicationId && (appId != 0 || tables != 0))
        fail(path, Tr("is an SQLite database but not a station journal"));
    if (sqlite3_db_readonly(db->getHandle(), "main") == 1) fail(path, Tr("the file is read-only"));
    const std::string walMode = db->execAndGet("PRAGMA journal_mode = WAL").getString();
    if (walMode != "wal") fail(path, Tr("WAL mode could not be set (the journal mode is {1})", {walMode}));
    // Every commit reaches the disk: a row must survive the power loss it is there to record.
    db->exec("PRAGMA synchronous = FULL");
    {
        // Several stations may make the same new journal at once: the check and the marking
        // are one transaction, so each sees a file either untouched or marked as a journal.
        SQLite::Transaction transaction(*db, SQLite::TransactionBehavior::IMMEDIATE);
        const auto [appId, tables] = identity(*db);
        if (appId != ApplicationId && (appId != 0 || tables != 0))
            fail(path, Tr("is an SQLite database but not a station journal"));
        if (appId == 0) db->exec("PRAGMA application_id = " + std::to_string(ApplicationId));
        transaction.commit();
    }
    try {
        Migrate(*db, JournalMigrations());
    } catch (const JournalError& e) {
        fail(path, e.what());
    }
    return db;
}

} // namespace

Journal Journal::Open(const fs::path& path, Mode mode) {
    std::error_code ec;
    if (path.empty()) throw JournalError(Tr("no journal file given"));
    if (fs::is_directory(path, ec)) fail(path, Tr("is a folder; give the journal file itself"));
    const bool exists = fs::exists(path, ec);
    if (mode == Mode::ReadOnly && !exists) fail(path, Tr("no such file"));
    if (!exists) {
        const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
        if (!fs::is_directory(folder, ec)) fail(path, Tr("the folder {1} does not exist", {folder.string()}));
    }
    try {
        if (mode == Mode::ReadOnly) {
            std::unique_ptr<SQLite::Database> db = openReadOnly(path);
            // Reading the header is where a file that is no database at all shows.
            quickCheck(*db, path);
            const auto [appId, tables] = identity(*db);
            (void)tables;
            if (appId != ApplicationId) fail(path, Tr("is an SQLite database but not a station journal"));
            if (!db->tableExists("runs")) fail(path, Tr("holds no runs table"));
            return Journal(std::move(db), path);
        }
        // While several processes make one new journal, SQLite answers "database is locked" at
        // once (without its busy wait) to the ones that meet another's switch to WAL or its first
        // recovery. Setting up is idempotent, so it starts again from a fresh connection.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BusyTimeoutMs);
        for (int attempt = 0;; ++attempt) {
            try {
                return Journal(openForWriting(path), path);
            } catch (const SQLite::Exception& e) {
                const int primary = e.getErrorCode() & 0xFF;
                if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= deadline)
                    throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * std::min(attempt, 10) + attempt % 3));
            }
        }
    } catch (const SQLite::Exception& e) {
        // Damage the quick check could not even get to (the schema page itself).
        if ((e.getErrorCode() & 0xFF) == SQLITE_CORRUPT) failDamaged(path, e.what());
        // SQLite's own text ("file is not a database") would be the only English words left.
        if ((e.getErrorCode() & 0xFF) == SQLITE_NOTADB) fail(path, Tr("is not an SQLite database, so not a station journal"));
        fail(path, e.what());
    }
}

void Journal::Put(const RunRecord& run) {
    try {
        SQLite::Statement q(*db_, upsertSql());
        bindRun(q, run);
        q.exec();
    } catch (const SQLite::Exception& e) {
        fail(path_, Tr("the run could not be written: {1}", {e.what()}));
    }
}

std::vector<RunRecord> Journal::Runs(const Filter& filter) const {
    std::vector<RunRecord> runs;
    try {
        const int version = userVersion(*db_);
        std::string sql = "SELECT " + columnList(version) + " FROM runs WHERE 1";
        if (!filter.since.empty()) sql += " AND started_utc >= ?";
        if (filter.serial) sql += " AND serial = ?";
        if (!filter.station.empty()) sql += version < 2 ? " AND 0" : " AND station = ?";
        if (filter.pending) sql += version < 2 ? "" : " AND (forwarded IS NULL OR forwarded IN ('running', 'interrupted'))";
        sql += " ORDER BY started_utc, id";
        SQLite::Statement q(*db_, sql);
        int i = 1;
        if (!filter.since.empty()) q.bind(i++, filter.since);
        if (filter.serial) q.bind(i++, *filter.serial);
        if (!filter.station.empty() && version >= 2) q.bind(i++, filter.station);
        std::optional<SQLite::Statement> sent;
        if (filter.pending && version >= 2) sent.emplace(*db_, "SELECT forwarded FROM runs WHERE uuid = ?");
        while (q.executeStep()) {
            RunRecord r = readRun(q);
            // The shown result of a row never completed depends on its writer, not on a column.
            if (!filter.result.empty() && ShownResult(r) != filter.result) continue;
            // A row sent while running waits again once it is completed or its writer is gone.
            if (sent) {
                sent->reset();
                sent->bind(1, r.uuid);
                if (sent->executeStep() && !sent->getColumn(0).isNull() && sent->getColumn(0).getString() == ShownResult(r))
                    continue;
            }
            runs.push_back(std::move(r));
        }
    } catch (const SQLite::Exception& e) {
        fail(path_, Tr("the runs could not be read: {1}", {e.what()}));
    }
    return runs;
}

ImportCounts Journal::Import(const fs::path& other) {
    std::error_code ec;
    if (fs::equivalent(path_, other, ec)) fail(path_, Tr("cannot import a journal into itself"));
    const std::vector<RunRecord> theirs = Journal::Open(other, Mode::ReadOnly).Runs();
    ImportCounts counts;
    try {
        SQLite::Transaction transaction(*db_, SQLite::TransactionBehavior::IMMEDIATE);
        SQLite::Statement find(*db_, "SELECT result IS NULL FROM runs WHERE uuid = ?");
        SQLite::Statement put(*db_, upsertSql());
        for (const RunRecord& run : theirs) {
            if (run.uuid.empty() || run.command.empty() || run.startedUtc.empty()) continue;
            find.reset();
            find.bind(1, run.uuid);
            if (find.executeStep()) {
                const bool oursOpen = find.getColumn(0).getInt() != 0;
                if (!oursOpen || run.result.empty()) {
                    ++counts.present;
                    continue;
                }
                ++counts.completed;
            } else {
                ++counts.added;
            }
            put.reset();
            put.clearBindings();
            bindRun(put, run);
            put.exec();
        }
        transaction.commit();
    } catch (const SQLite::Exception& e) {
        fail(path_, Tr("the import failed, nothing was added: {1}", {e.what()}));
    }
    return counts;
}

void Journal::MarkForwarded(const std::string& uuid, const std::string& shownResult) {
    try {
        SQLite::Statement q(*db_, "UPDATE runs SET forwarded = ? WHERE uuid = ?");
        q.bind(1, shownResult);
        q.bind(2, uuid);
        q.exec();
    } catch (const SQLite::Exception& e) {
        fail(path_, Tr("the run could not be marked as sent: {1}", {e.what()}));
    }
}

int Journal::SchemaVersion() const { return userVersion(*db_); }

std::string Journal::IntegrityCheck() const {
    SQLite::Statement q(*db_, "PRAGMA integrity_check");
    std::string all;
    while (q.executeStep()) all += (all.empty() ? "" : "\n") + text(q.getColumn(0));
    return all;
}

std::optional<std::string> ParseSince(std::string_view text, std::string& error) {
    std::string_view t = text;
    if (!t.empty() && (t.back() == 'Z' || t.back() == 'z')) t.remove_suffix(1);
    error = Tr("bad date '{1}': expected YYYY-MM-DD, YYYY-MM-DDTHH:MM or YYYY-MM-DDTHH:MM:SS (UTC)", {std::string(text)});
    const bool dateShape = t.size() >= 10 && isDigits(t.substr(0, 4)) && t[4] == '-' && isDigits(t.substr(5, 2)) &&
                           t[7] == '-' && isDigits(t.substr(8, 2));
    if (!dateShape) return std::nullopt;
    const int year = number(t.substr(0, 4)), month = number(t.substr(5, 2)), day = number(t.substr(8, 2));
    static constexpr int Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month < 1 || month > 12 || day < 1 || day > Days[month - 1] + (month == 2 && leap ? 1 : 0)) {
        error = Tr("bad date '{1}': no such day", {std::string(text)});
        return std::nullopt;
    }
    std::string bound(t.substr(0, 10));
    if (t.size() == 10) return bound;
    const std::string_view time = t.substr(10);
    const bool hm = time.size() >= 6 && (time[0] == 'T' || time[0] == 't' || time[0] == ' ') &&
                    isDigits(time.substr(1, 2)) && time[3] == ':' && isDigits(time.substr(4, 2));
    const bool sec = time.size() == 9 && time[6] == ':' && isDigits(time.substr(7, 2));
    if (!hm || (time.size() != 6 && !sec)) return std::nullopt;
    if (number(time.substr(1, 2)) > 23 || number(time.substr(4, 2)) > 59 || (sec && number(time.substr(7, 2)) > 59)) {
        error = Tr("bad time in '{1}'", {std::string(text)});
        return std::nullopt;
    }
    bound += "T" + std::string(time.substr(1));
    error.clear();
    return bound;
}

std::optional<std::string> ParseResult(std::string_view text, std::string& error) {
    std::string t;
    for (const char c : text) t += c == '-' || c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* known : {results::Ok, results::Failed, results::WrongConnection, results::Stopped,
                              results::PortError, results::AdapterCheck, results::NoChip, results::NoImage,
                              results::Error, results::Running, results::Interrupted}) {
        std::string k = known;
        std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (t == k) return std::string(known);
    }
    error = Tr("unknown result '{1}': use OK, X, wrong-connection, stopped, port-error, adapter-check, no-chip,"
               " no-image, error, interrupted or running",
               {std::string(text)});
    return std::nullopt;
}

} // namespace telvir::journal
