// How many rows per second one PostgreSQL server takes from several stations at once: each
// station (a process of its own, as on a line) forwards a local journal of prepared rows with
// the same code telvir-prog uses. Whole-process timing, printed; not a test.
//
//   journal_forward_bench FOLDER STATIONS ROWS URL-PREFIX
//     URL-PREFIX gets " user=<role>" appended per station: roles ROLE1..ROLEn named by
//     $BENCH_ROLE_PREFIX (default "bench"), members of telvir_station.
#include "journal/forwarder.h"
#include "journal/journal.h"
#include "journal/process_identity.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace telvir::journal;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s FOLDER STATIONS ROWS URL-PREFIX\n", argv[0]);
        return 2;
    }
    const fs::path folder = argv[1];
    const int stations = std::atoi(argv[2]), rows = std::atoi(argv[3]);
    const std::string prefix = argv[4];
    const char* rolePrefix = std::getenv("BENCH_ROLE_PREFIX") ? std::getenv("BENCH_ROLE_PREFIX") : "bench";
    fs::create_directories(folder);

    // Rows as an automatic run writes them, with a log of a typical length.
    std::string log;
    for (int i = 0; i < 40; ++i) log += "Стирание... Прогр. OK строка " + std::to_string(i) + "\n";
    for (int s = 1; s <= stations; ++s) {
        const fs::path file = folder / ("station" + std::to_string(s) + ".sqlite");
        fs::remove(file);
        Journal j = Journal::Open(file, Journal::Mode::ReadWrite);
        for (int i = 0; i < rows; ++i) {
            RunRecord r;
            r.uuid = NewUuid();
            r.command = "auto";
            r.source = "cli";
            r.startedUtc = UtcNow();
            r.endedUtc = UtcNow();
            r.station = "bench" + std::to_string(s);
            r.host = HostName();
            r.writer = ThisWriter();
            r.portBackend = "sim";
            r.portBase = 0x378;
            r.profile = "fast";
            r.tickMicroseconds = 10.5;
            r.imageName = "built-in DATAARRAY";
            r.imageSha256 = std::string(64, 'a');
            r.idWords = "FFFF 1234 0056 FFFF";
            r.serial = 0x123456 + i;
            r.result = "OK";
            r.ticks = 1234567;
            r.rowsWritten = 0;
            r.erases = 1;
            r.log = log;
            j.Put(r);
        }
    }

    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> children;
    for (int s = 1; s <= stations; ++s) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ForwardTarget t;
            t.local = folder / ("station" + std::to_string(s) + ".sqlite");
            t.server = prefix + " user=" + rolePrefix + std::to_string(s);
            const ForwardReport r = ForwardPending(t, Backoff::Ignore);
            if (!r.problem.empty()) std::fprintf(stderr, "station %d: %s\n", s, r.problem.c_str());
            ::_exit(r.sent == rows && r.waiting == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    bool ok = true;
    for (const pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int total = stations * rows;
    std::printf("%d stations x %d rows = %d rows in %.2f s: %.0f rows/s%s\n", stations, rows, total, seconds,
                total / seconds, ok ? "" : " (SOME ROWS NOT SENT)");
    return ok ? 0 : 1;
}
