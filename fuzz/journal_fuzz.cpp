// LIBS: telvir_journal
// Another station's journal holding anything in any column: import, list and every export must
// cope, and the filters' parsers must accept only what they promise.
#include "journal/export.h"
#include "journal/journal.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace telvir::journal;

namespace {

const fs::path& folder() {
    // Never destroyed, so the exit handler that removes the folder can still name it.
    static const fs::path* dir = [] {
        // Memory-backed when there is such a folder: every input makes two journal files.
        const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        auto* d = new fs::path(base / ("telvir-journal-fuzz-" + std::to_string(::getpid())));
        fs::create_directories(*d);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(folder(), ec);
        });
        return d;
    }();
    return *dir;
}

void removeJournal(const fs::path& p) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(p.string() + suffix);
}

// Column values from the input: chunks split at 00h; a chunk's first byte picks the type.
void bindValue(SQLite::Statement& q, int index, const std::string& chunk) {
    const std::string rest = chunk.empty() ? std::string() : chunk.substr(1);
    switch (chunk.empty() ? 0 : static_cast<unsigned char>(chunk[0]) % 5) {
    case 0: q.bind(index); break;
    case 1: {
        long long v = 0;
        std::memcpy(&v, rest.data(), std::min(rest.size(), sizeof v));
        q.bind(index, static_cast<std::int64_t>(v));
        break;
    }
    case 2: {
        double v = 0;
        std::memcpy(&v, rest.data(), std::min(rest.size(), sizeof v));
        q.bind(index, v);
        break;
    }
    case 3: q.bind(index, rest); break;
    default: q.bind(index, rest.data(), static_cast<int>(rest.size())); break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (const auto since = ParseSince(text, error)) {
        if (since->size() != 10 && since->size() != 16 && since->size() != 19) std::abort();
    } else if (error.empty()) {
        std::abort();
    }
    if (const auto result = ParseResult(text, error); result && result->empty()) std::abort();

    std::vector<std::string> chunks(1);
    for (const char c : text) {
        if (c == '\0')
            chunks.emplace_back();
        else
            chunks.back() += c;
    }

    const fs::path theirs = folder() / "theirs.sqlite", mine = folder() / "mine.sqlite";
    removeJournal(theirs);
    removeJournal(mine);
    {
        Journal::Open(theirs, Journal::Mode::ReadWrite);
        SQLite::Database db(theirs, SQLite::OPEN_READWRITE);
        const char* columns[] = {"uuid", "command", "started_utc", "ended_utc", "serial", "result", "writer",
                                 "log", "ticks", "tick_us", "port_base", "id_words", "revision", "failed_step"};
        constexpr int n = sizeof columns / sizeof *columns;
        std::string sql = "INSERT OR IGNORE INTO runs (";
        for (int i = 0; i < n; ++i) sql += (i ? ", " : "") + std::string(columns[i]);
        sql += ") VALUES (?";
        for (int i = 1; i < n; ++i) sql += ", ?";
        sql += ")";
        for (std::size_t row = 0; row * n < chunks.size() && row < 4; ++row) {
            SQLite::Statement q(db, sql);
            for (int i = 0; i < n; ++i) {
                const std::size_t at = row * n + static_cast<std::size_t>(i);
                bindValue(q, i + 1, at < chunks.size() ? chunks[at] : std::string());
            }
            try {
                q.exec();
            } catch (const SQLite::Exception&) {
                // NOT NULL columns refuse some rows: that is the other journal's business.
            }
        }
    }
    Journal mine0 = Journal::Open(mine, Journal::Mode::ReadWrite);
    const ImportCounts first = mine0.Import(theirs);
    const ImportCounts again = mine0.Import(theirs);
    if (again.added != 0 || again.completed != 0) std::abort();
    if (again.present != first.added + first.completed + first.present) std::abort();
    const auto runs = mine0.Runs();
    (void)ToCsv(runs);
    (void)ToJson(runs);
    const std::string page = HtmlReport(runs, {});
    if (page.find("<script") != std::string::npos) std::abort();
    return 0;
}
