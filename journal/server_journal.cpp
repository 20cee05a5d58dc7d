/*
 * Connects a station to the shared PostgreSQL journal through libpq, creates and migrates that
 * journal's schema, and sends and reads run rows. Connect checks the connection string first and
 * sorts a failed login into password or reachability errors. After that, every statement goes
 * through run, which turns a failure's SQLSTATE into a ServerError kind. Migrate applies each step
 * in its own transaction under an advisory lock, and RequireSchema checks that the server is at
 * the version this program writes. Put inserts a row, or completes it, by uuid, and Runs reads
 * rows back in start order with the filter passed as parameters.
 */
#include "journal/server_journal.h"

#include "common/translation.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstring>
#include <optional>

namespace telvir::journal {
namespace {

using Kind = ServerError::Kind;

// Every row of every station in one table. Stations log in as their own roles, members of
// telvir_station: they add rows and complete the rows they added, and can do nothing else.
// Readers (the quality engineer's reports) see everything and change nothing.
constexpr Migration Steps[] = {
    {1, R"sql(
DO $$ BEGIN CREATE ROLE telvir_station NOLOGIN;
EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$;
DO $$ BEGIN CREATE ROLE telvir_reader NOLOGIN;
EXCEPTION WHEN duplicate_object OR unique_violation THEN NULL; END $$;
CREATE TABLE telvir.runs (
    id               bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
    uuid             text NOT NULL UNIQUE,
    station          text NOT NULL,
    command          text NOT NULL,
    source           text,
    started_utc      timestamptz NOT NULL,
    ended_utc        timestamptz,
    host             text,
    "user"           text,
    program_version  text,
    writer           text,
    port_backend     text,
    port_base        bigint,
    profile          text,
    tick_us          double precision,
    image_name       text,
    image_sha256     text,
    id_words         text,
    serial           bigint,
    device_id        text,
    revision         bigint,
    result           text,
    open_state       text CHECK (open_state IN ('running', 'interrupted')),
    failed_step      text,
    ticks            bigint,
    rows_written     bigint,
    erases           bigint,
    log              text,
    sent_by          name NOT NULL DEFAULT current_user,
    received_utc     timestamptz NOT NULL DEFAULT now()
);
-- A day's report reads a range of start times; a module's history its serial number.
CREATE INDEX runs_started ON telvir.runs (started_utc);
CREATE INDEX runs_serial ON telvir.runs (serial, started_utc) WHERE serial IS NOT NULL;
CREATE INDEX runs_station_started ON telvir.runs (station, started_utc);
ALTER TABLE telvir.runs ENABLE ROW LEVEL SECURITY;
CREATE POLICY station_adds ON telvir.runs FOR INSERT TO telvir_station WITH CHECK (sent_by = current_user);
CREATE POLICY station_sees_own ON telvir.runs FOR SELECT TO telvir_station USING (sent_by = current_user);
CREATE POLICY station_completes_own ON telvir.runs FOR UPDATE TO telvir_station
    USING (sent_by = current_user) WITH CHECK (sent_by = current_user);
CREATE POLICY reader_sees_all ON telvir.runs FOR SELECT TO telvir_reader USING (true);
GRANT USAGE ON SCHEMA telvir TO telvir_station, telvir_reader;
GRANT SELECT ON telvir.schema_version TO telvir_station, telvir_reader;
-- Completing a row reads the columns it sets; row security shows a station its own rows only.
GRANT SELECT ON telvir.runs TO telvir_station;
GRANT INSERT (uuid, station, command, source, started_utc, ended_utc, host, "user", program_version, writer,
              port_backend, port_base, profile, tick_us, image_name, image_sha256, id_words, serial, device_id,
              revision, result, open_state, failed_step, ticks, rows_written, erases, log) ON telvir.runs
    TO telvir_station;
GRANT UPDATE (station, command, source, started_utc, ended_utc, host, "user", program_version, writer,
              port_backend, port_base, profile, tick_us, image_name, image_sha256, id_words, serial, device_id,
              revision, result, open_state, failed_step, ticks, rows_written, erases, log, received_utc)
    ON telvir.runs TO telvir_station;
GRANT SELECT ON telvir.runs TO telvir_reader;
)sql"},
};

// The columns a station sends, in the order of Put's parameters and of the read's columns.
constexpr const char* SentColumns =
    "uuid, station, command, source, started_utc, ended_utc, host, \"user\", program_version, writer, port_backend, "
    "port_base, profile, tick_us, image_name, image_sha256, id_words, serial, device_id, revision, result, "
    "open_state, failed_step, ticks, rows_written, erases, log";
// Must equal the number of names in SentColumns and the number of entries in Put's parameter list.
// All three are 27, and a column added to one needs adding to the others.
constexpr int SentCount = 27;

// The same columns in the same order as SentColumns. The two timestamps come back as text in UTC
// with milliseconds, the form of the local journal. to_char of a NULL end time stays NULL, so an
// open row's endedUtc reads empty.
constexpr const char* ReadColumns =
    "uuid, station, command, source, "
    "to_char(started_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
    "to_char(ended_utc AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
    "host, \"user\", program_version, writer, port_backend, port_base, profile, tick_us, image_name, image_sha256, "
    "id_words, serial, device_id, revision, result, open_state, failed_step, ticks, rows_written, erases, log";

// The key of the advisory lock server-init holds, so two administrators cannot migrate at once.
constexpr long long MigrationLock = 0x54564A31;

struct ResultFree {
    // Lets every PGresult be freed by unique_ptr on each return or throw.
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// Makes server messages fit one line. Newlines and tabs become spaces, trailing spaces go, and
// runs of spaces shrink to one, so "no route\n\tto host\n" becomes "no route to host".
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\t') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    std::string squeezed;
    for (const char c : text)
        if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
    return squeezed;
}

std::string text(const PGresult* r, int row, int column) {
    // SQL NULL reads as an empty string, the same as the RunRecord convention for "not set".
    return PQgetisnull(r, row, column) ? std::string() : std::string(PQgetvalue(r, row, column));
}
std::optional<std::int64_t> integer(const PGresult* r, int row, int column) {
    if (PQgetisnull(r, row, column)) return std::nullopt;
    // Only used on bigint columns, whose text is always a plain integer.
    return std::stoll(PQgetvalue(r, row, column));
}

// An absent value becomes a NULL parameter rather than a number.
std::optional<std::string> number(const std::optional<std::int64_t>& v) {
    if (!v) return std::nullopt;
    return std::to_string(*v);
}
std::optional<std::string> textParam(const std::string& s) {
    // An empty string is sent as SQL NULL, which is why a completed row always has a non-NULL
    // result and an open one a NULL result.
    if (s.empty()) return std::nullopt;
    return s;
}

} // namespace

std::span<const Migration> ServerMigrations() { return Steps; }

// Returns the reason a connection string cannot be used, or nullopt when it can.
std::optional<std::string> ServerUrlProblem(const std::string& url) {
    if (url.empty()) return std::string(Tr("no journal server given"));
    char* error = nullptr;
    // PQconninfoParse accepts both the key=value and the URI form. On failure it may set `error`,
    // which libpq allocated and PQfreemem releases.
    PQconninfoOption* options = PQconninfoParse(url.c_str(), &error);
    if (!options) {
        std::string why = error ? oneLine(error) : std::string(Tr("it cannot be read"));
        PQfreemem(error);
        return Tr("the journal server's connection string cannot be used: {1}", {why});
    }
    bool password = false;
    // Any non-empty password keyword refuses the string, whatever else it sets.
    for (const PQconninfoOption* o = options; o->keyword; ++o)
        if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) password = true;
    PQconninfoFree(options);
    if (password)
        return std::string(Tr("the journal server's connection string holds a password; passwords are never given on"
                              " the command line or in the settings: put it in ~/.pgpass (or the file PGPASSFILE"
                              " names), a service file, or use a client certificate"));
    return std::nullopt;
}

// PQfinish is needed for failed connections too, since libpq allocates the PGconn either way.
void ServerJournal::Free::operator()(PGconn* c) const { PQfinish(c); }

ServerJournal::ServerJournal(PGconn* conn) : conn_(conn) {}
ServerJournal::ServerJournal(ServerJournal&&) noexcept = default;
ServerJournal& ServerJournal::operator=(ServerJournal&&) noexcept = default;
ServerJournal::~ServerJournal() = default;

// PQuser may give null, for example on a connection that never got going.
std::string ServerJournal::role() const { return PQuser(conn_.get()) ? PQuser(conn_.get()) : ""; }

// "HOST/DB" as libpq resolved it, used to prefix every error message.
std::string ServerJournal::where() const {
    const char* host = PQhost(conn_.get());
    const char* db = PQdb(conn_.get());
    return std::string(host ? host : "") + "/" + (db ? db : "");
}

ServerJournal ServerJournal::Connect(const std::string& url, const ServerLimits& limits) {
    if (const auto problem = ServerUrlProblem(url)) throw ServerError(Kind::Other, *problem);
    const std::string timeout = std::to_string(limits.connectTimeoutSeconds);
    // lock_timeout gets the same limit as statement_timeout. client_min_messages=warning keeps
    // NOTICEs, such as those from the IF NOT EXISTS statements in Migrate, off the output.
    const std::string options = "-c statement_timeout=" + std::to_string(limits.statementTimeoutMs) +
                                " -c lock_timeout=" + std::to_string(limits.statementTimeoutMs) +
                                " -c client_min_messages=warning";
    // The connection string comes last: what it sets wins over these defaults.
    const char* keys[] = {"connect_timeout", "options", "application_name", "dbname", nullptr};
    const char* values[] = {timeout.c_str(), options.c_str(), "telvir-station", url.c_str(), nullptr};
    // With expand_dbname set to 1, the "dbname" value is itself parsed as a full connection
    // string.
    PGconn* raw = PQconnectdbParams(keys, values, 1);
    if (!raw) throw ServerError(Kind::Other, Tr("journal server: out of memory"));
    // Wrapping the connection before its status is checked means each throw below still frees it.
    ServerJournal server(raw);
    if (PQstatus(raw) == CONNECTION_OK) return server;

    const std::string role = server.role();
    const std::string at = Tr("journal server {1}", {server.where()}) + ": ";
    // The server wanted a password and libpq found none in the password file or the service file.
    if (PQconnectionNeedsPassword(raw))
        throw ServerError(Kind::Password, at + Tr("the server asks for the password of role {1} and none was found: put"
                                                  " it in ~/.pgpass or the file PGPASSFILE names",
                                                  {role}));
    const std::string message = oneLine(PQerrorMessage(raw));
    // A password was sent and refused, as opposed to a host that could not be reached.
    if (PQconnectionUsedPassword(raw) && message.find("password authentication failed") != std::string::npos)
        throw ServerError(Kind::Password, at + Tr("the server refused the password of role {1} (the password from"
                                                  " ~/.pgpass, PGPASSFILE or the service file is wrong; it is not shown)",
                                                  {role}));
    throw ServerError(Kind::Unreachable, at + Tr("not reached: {1}", {message}));
}

namespace {

// Maps a SQLSTATE to a kind. rfind(prefix, 0) == 0 tests a class prefix, so "08006" and "08001"
// both count as unreachable, and class 22 (data) and class 23 (constraint) errors count as a bad
// row.
Kind kindOf(const std::string& state) {
    if (state == "42501") return Kind::Rights;                   // insufficient privilege (and row security)
    if (state == "42P01" || state == "3F000") return Kind::NoSchema;  // no table / schema yet
    if (state.rfind("08", 0) == 0 || state == "57014" || state == "57P01" || state == "55P03")
        return Kind::Unreachable;  // connection gone, statement or lock timed out, server shut down
    if (state.rfind("22", 0) == 0 || state.rfind("23", 0) == 0) return Kind::Row;
    return Kind::Other;
}

// Runs one statement; a failure throws with the server's words and what it means here.
Result run(PGconn* conn, const std::string& at, const std::string& sql, const std::vector<std::optional<std::string>>& params = {}) {
    std::vector<const char*> values;
    // A nullopt parameter becomes a null pointer, which libpq sends as SQL NULL. The pointers stay
    // valid because `params` outlives the call.
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    // Without parameters PQexec is used, which accepts several statements in one string, as
    // Migrate needs. PQexecParams takes exactly one statement.
    Result r(params.empty() ? PQexec(conn, sql.c_str())
                            : PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                           nullptr, nullptr, 0));
    // A null result means libpq could not even allocate one, so it is treated as a fatal error.
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return r;
    const char* stateField = r ? PQresultErrorField(r.get(), PG_DIAG_SQLSTATE) : nullptr;
    const std::string state = stateField ? stateField : "";
    const char* primary = r ? PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    const std::string message = oneLine(primary ? primary : PQerrorMessage(conn));
    // A lost connection makes every failure Unreachable, whatever SQLSTATE the result holds.
    Kind kind = PQstatus(conn) != CONNECTION_OK ? Kind::Unreachable : kindOf(state);
    // Row security refuses the update of a row another role sent: the run is there already (a
    // journal imported from the station that sent it, say).
    if (kind == Kind::Rights && message.find("row-level security") != std::string::npos) kind = Kind::OtherStation;
    std::string hint;
    if (kind == Kind::Rights)
        hint = " " + Tr("(role {1} lacks the rights: a station's role is a member of telvir_station, a reader's of"
                        " telvir_reader)",
                        {PQuser(conn)});
    if (kind == Kind::NoSchema) hint = std::string(" ") + Tr("(run telvir-prog journal server-init with the owner's role first)");
    throw ServerError(kind, at + message + hint);
}

} // namespace

int ServerJournal::SchemaVersion() {
    const std::string at = Tr("journal server {1}", {where()}) + ": ";
    try {
        // coalesce makes an empty version table read as 0, so the result always holds one non-null
        // value.
        const Result r = run(conn_.get(), at, "SELECT coalesce(max(version), 0) FROM telvir.schema_version");
        return std::stoi(PQgetvalue(r.get(), 0, 0));
    } catch (const ServerError& e) {
        // A missing table or schema counts as version 0, which is how a server that was never
        // initialised reads.
        if (e.kind == Kind::NoSchema) return 0;
        throw;
    }
}

// Returns the version the server held before this call, so 0 on a fresh server.
int ServerJournal::Migrate() {
    PGconn* c = conn_.get();
    const std::string at = Tr("journal server {1}", {where()}) + ": server-init: ";
    // pg_advisory_xact_lock waits for the lock and releases it when the transaction ends, so each
    // transaction below that includes it runs alone among server-inits.
    const std::string lock = "SELECT pg_advisory_xact_lock(" + std::to_string(MigrationLock) + ")";
    const int known = Steps[std::size(Steps) - 1].version;
    // The schema and its version table are created under the lock in one transaction, so two
    // server-inits cannot race on them.
    run(c, at, "BEGIN; " + lock + "; CREATE SCHEMA IF NOT EXISTS telvir; "
               "CREATE TABLE IF NOT EXISTS telvir.schema_version (version integer PRIMARY KEY, "
               "applied_utc timestamptz NOT NULL DEFAULT now(), applied_by name NOT NULL DEFAULT current_user); COMMIT");
    const int found = SchemaVersion();
    for (const Migration& step : Steps) {
        try {
            // BEGIN and the lock are sent in one string. The lock then holds until the COMMIT or
            // ROLLBACK that ends this step.
            run(c, at, "BEGIN; " + lock);
            // Read again under the lock: another server-init may have gone ahead meanwhile.
            const int version = SchemaVersion();
            if (version > known)
                throw ServerError(Kind::NoSchema, at + Tr("the server's schema is version {1}, newer than this program"
                                                          " knows ({2})",
                                                          {std::to_string(version), std::to_string(known)}));
            // A step already applied, by this run or by a concurrent one, is committed empty and
            // skipped.
            if (version >= step.version) {
                run(c, at, "COMMIT");
                continue;
            }
            // The step holds many statements and DO blocks, so it goes through PQexec.
            run(c, at, std::string(step.sql));
            // The version row is written in the same transaction as the step, so both land or
            // neither does.
            run(c, at, "INSERT INTO telvir.schema_version (version) VALUES (" + std::to_string(step.version) + ")");
            run(c, at, "COMMIT");
        } catch (const ServerError&) {
            // Ends the open transaction, so the failed step leaves the schema at the version
            // before it.
            PQclear(PQexec(c, "ROLLBACK"));
            throw;
        }
    }
    if (found > known) RequireSchema();
    return found;
}

void ServerJournal::RequireSchema() {
    const int known = Steps[std::size(Steps) - 1].version;
    const int version = SchemaVersion();
    // Only an exact match lets a station write. An older or a newer schema are both refused with
    // their own messages.
    if (version == known) return;
    const std::string at = Tr("journal server {1}", {where()}) + ": ";
    // Version 0 comes from SchemaVersion when the telvir schema or the version table is missing.
    if (version == 0)
        throw ServerError(Kind::NoSchema, at + Tr("holds no station journal yet (run telvir-prog journal server-init"
                                                  " with the owner's role first)"));
    throw ServerError(Kind::NoSchema,
                      at + (version < known
                                ? Tr("the server's schema is version {1}, older than this program writes (run journal"
                                     " server-init)",
                                     {std::to_string(version)})
                                : Tr("the server's schema is version {1}, newer than this program knows ({2}); use the"
                                     " newer program",
                                     {std::to_string(version), std::to_string(known)})));
}

void ServerJournal::Put(const RunRecord& r, const std::string& shownResult) {
    std::string updates;
    {
        const std::string all = SentColumns;
        // Skips "uuid, ". Each column after it becomes "col = excluded.col, ", so "station" gives
        // "station = excluded.station, ". The uuid is the conflict key and is never rewritten.
        std::size_t from = all.find(',') + 2;  // every column but uuid
        while (from < all.size()) {
            std::size_t end = all.find(',', from);
            if (end == std::string::npos) end = all.size();
            const std::string column = all.substr(from, end - from);
            updates += column + " = excluded." + column + ", ";
            from = end + 2;
        }
    }
    std::string placeholders;
    // Produces "$1, $2, ... $27".
    for (int i = 1; i <= SentCount; ++i) placeholders += (i > 1 ? ", $" : "$") + std::to_string(i);
    // The WHERE clause lets an upsert touch only a row the server still holds as open. Sending a
    // completed row again changes nothing, and received_utc records when the last change arrived.
    const std::string sql = std::string("INSERT INTO telvir.runs (") + SentColumns + ") VALUES (" + placeholders +
                            ") ON CONFLICT (uuid) DO UPDATE SET " + updates +
                            "received_utc = now() WHERE telvir.runs.result IS NULL";
    // Numbers through to_chars/from_chars: the window runs under the operator's locale, where
    // printf would write a decimal comma.
    std::optional<std::string> tick;
    if (r.tickMicroseconds) {
        char t[40];
        // to_chars writes the shortest text that reads back to the same double, with no locale, so
        // 1.5 is always "1.5".
        const auto end = std::to_chars(t, t + sizeof t, *r.tickMicroseconds).ptr;
        tick = std::string(t, end);
    }
    // open_state is sent only for an open row. It is NULL once a result exists, and shownResult
    // must be "running" or "interrupted" to pass the table's CHECK.
    const bool open = r.result.empty();
    // The station falls back to the host and then to "unknown", because the column is NOT NULL.
    const std::vector<std::optional<std::string>> params = {
        r.uuid, r.station.empty() ? (r.host.empty() ? std::string("unknown") : r.host) : r.station, r.command,
        textParam(r.source), r.startedUtc, textParam(r.endedUtc), textParam(r.host), textParam(r.user),
        textParam(r.programVersion), textParam(r.writer), textParam(r.portBackend), number(r.portBase),
        textParam(r.profile), tick, textParam(r.imageName), textParam(r.imageSha256), textParam(r.idWords),
        number(r.serial), textParam(r.deviceId), number(r.revision), textParam(r.result),
        open ? textParam(shownResult) : std::nullopt, textParam(r.failedStep), number(r.ticks), number(r.rowsWritten),
        number(r.erases), textParam(r.log)};
    run(conn_.get(), Tr("journal server {1}: run {2}", {where(), r.uuid}) + ": ", sql, params);
}

std::vector<RunRecord> ServerJournal::Runs(const Filter& filter) {
    // "WHERE true" lets every filter below be joined with " AND ".
    std::string sql = std::string("SELECT ") + ReadColumns + " FROM telvir.runs WHERE true";
    std::vector<std::optional<std::string>> params;
    // Each condition gets the next placeholder number, so the first one added is $1.
    auto add = [&](const std::string& condition, std::string value) {
        params.push_back(std::move(value));
        sql += " AND " + condition + "$" + std::to_string(params.size());
    };
    if (!filter.since.empty()) {
        add("started_utc >= ", filter.since);
        // Appended right after the placeholder: the filter's text, for example "2026-12-13T08:00",
        // is read as a time without zone and taken as UTC.
        sql += "::timestamp AT TIME ZONE 'UTC'";
    }
    if (filter.serial) add("serial = ", std::to_string(*filter.serial));
    if (!filter.station.empty()) add("station = ", filter.station);
    // An open row matches by the state its station sent, so filtering on "interrupted" finds open
    // rows sent as interrupted.
    if (!filter.result.empty()) add("coalesce(result, open_state) = ", filter.result);
    // id breaks ties between equal start times in the order the rows arrived.
    sql += " ORDER BY started_utc, id";
    const Result res = run(conn_.get(), Tr("journal server {1}", {where()}) + ": ", sql, params);
    const PGresult* q = res.get();
    std::vector<RunRecord> runs;
    runs.reserve(static_cast<std::size_t>(PQntuples(q)));
    for (int row = 0; row < PQntuples(q); ++row) {
        RunRecord r;
        int i = 0;
        // Indices 0 to 10. The reads below must follow ReadColumns one for one.
        for (std::string* t : {&r.uuid, &r.station, &r.command, &r.source, &r.startedUtc, &r.endedUtc, &r.host,
                               &r.user, &r.programVersion, &r.writer, &r.portBackend})
            *t = text(q, row, i++);
        r.portBase = integer(q, row, i++);
        r.profile = text(q, row, i++);
        // tick_us is parsed with from_chars for the same locale reason as in Put. Text that does
        // not parse leaves the value unset.
        if (!PQgetisnull(q, row, i)) {
            const char* v = PQgetvalue(q, row, i);
            double us = 0;
            if (std::from_chars(v, v + std::strlen(v), us).ec == std::errc()) r.tickMicroseconds = us;
        }
        ++i;
        for (std::string* t : {&r.imageName, &r.imageSha256, &r.idWords}) *t = text(q, row, i++);
        r.serial = integer(q, row, i++);
        r.deviceId = text(q, row, i++);
        r.revision = integer(q, row, i++);
        r.result = text(q, row, i++);
        r.openState = text(q, row, i++);
        r.failedStep = text(q, row, i++);
        r.ticks = integer(q, row, i++);
        r.rowsWritten = integer(q, row, i++);
        r.erases = integer(q, row, i++);
        r.log = text(q, row, i++);
        // A row sent before it was completed shows what its station saw, never a guess from here.
        if (r.result.empty() && r.openState.empty()) r.openState = results::Running;
        runs.push_back(std::move(r));
    }
    // Returns an empty vector when no row matches.
    return runs;
}

} // namespace telvir::journal
