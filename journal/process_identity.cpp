/*
 * Names the process writing a journal row by its boot id, pid and kernel start time, and later
 * tells whether that process still runs by reading the same values again. The other functions
 * supply the host, operator, row uuid and UTC timestamp that a row carries.
 */
#include "journal/process_identity.h"

#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

namespace telvir::journal {
namespace {

std::string readFirstLine(const std::string& path) {
    // A file that cannot be opened, or is empty, gives an empty string.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string bootId() { return readFirstLine("/proc/sys/kernel/random/boot_id"); }

// Field 22 of /proc/PID/stat: start time in clock ticks after boot. The command name (field 2)
// may hold blanks and parentheses, so counting starts after its last ')'.
std::string startTime(long pid) {
    const std::string stat = readFirstLine("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return {};
    // Tokens after the last ')' begin at field 3 (the state). So for "1234 (a) b) S 1 ..." the
    // first token read is "S", and the loop counts from 3.
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && (fields >> field); ++i) {
        if (i == 22) return field;
    }
    // A stat line with fewer than 22 fields, or no line because the pid is gone, gives an empty
    // start time.
    return {};
}

} // namespace

std::string ThisWriter() {
    const long pid = static_cast<long>(::getpid());
    // When the start time cannot be read, the text ends in a bare colon, and WriterAlive reports
    // such a writer as not alive.
    return bootId() + ":" + std::to_string(pid) + ":" + startTime(pid);
}

bool WriterAlive(const std::string& writer) {
    const std::size_t a = writer.find(':');
    // The boot id holds no colon, so the first two colons split "BOOT:1234:5678" into "BOOT",
    // "1234" and "5678".
    const std::size_t b = a == std::string::npos ? a : writer.find(':', a + 1);
    if (b == std::string::npos) return false;
    const std::string boot = writer.substr(0, a);
    const std::string pidText = writer.substr(a + 1, b - a - 1);
    const std::string start = writer.substr(b + 1);
    // A different boot id means the machine restarted since the row was written, so that process
    // cannot still run.
    if (boot.empty() || start.empty() || boot != bootId()) return false;
    char* end = nullptr;
    const long pid = std::strtol(pidText.c_str(), &end, 10);
    // The pid must be all digits and positive: "12x" leaves `end` short of the terminator.
    if (pidText.empty() || *end != '\0' || pid <= 0) return false;
    return startTime(pid) == start;
}

std::string HostName() {
    std::array<char, 256> name{};
    // One byte is held back so the zeroed array stays terminated even when the name is cut short.
    if (::gethostname(name.data(), name.size() - 1) != 0) return {};
    return name.data();
}

std::string UserName() {
    // SUDO_USER is consulted only when the effective user is root. Without a passwd entry, the
    // numeric uid is returned.
    if (::geteuid() == 0) {
        if (const char* sudo = std::getenv("SUDO_USER"); sudo && *sudo) return sudo;
    }
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) return pw->pw_name;
    return std::to_string(static_cast<long>(::geteuid()));
}

std::string NewUuid() {
    std::array<unsigned char, 16> b{};
    std::size_t got = 0;
    while (got < b.size()) {
        const ssize_t n = ::getrandom(b.data() + got, b.size() - got, 0);
        // A failing or interrupted call ends the loop, and the bytes already filled are kept.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got < b.size()) {
        // No kernel randomness: time and pid still make a collision between two stations unlikely.
        const auto now = std::chrono::system_clock::now().time_since_epoch().count();
        for (std::size_t i = got; i < b.size(); ++i)
            b[i] = static_cast<unsigned char>((now >> (8 * (i % 8))) ^ (::getpid() >> (i % 3)));
    }
    // Sets the version nibble to 4 and the top two bits of byte 8 to 10, the RFC 4122 marks of a
    // random UUID.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the terminator.
    char text[37];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::string UtcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    ::gmtime_r(&seconds, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
    return text;
}

} // namespace telvir::journal
