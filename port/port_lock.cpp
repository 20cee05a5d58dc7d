#include "port/port_lock.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvir {
namespace {

std::string holderOf(int fd) {
    char buf[128] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return "another program";
    std::string text(buf, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const std::size_t space = text.rfind(' ');
    if (space == std::string::npos || text.empty()) return "another program";
    return text.substr(0, space) + " (pid " + text.substr(space + 1) + ")";
}

// FNV-1a: a stable short name for a path of any length.
std::uint64_t fnv1a(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace

PortLock::PortLock(PortLock&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

PortLock& PortLock::operator=(PortLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

std::string PortLock::DefaultFolder() {
    if (::access("/run/lock", W_OK | X_OK) == 0) return "/run/lock";
    const char* tmp = std::getenv("TMPDIR");
    if (tmp && *tmp && ::access(tmp, W_OK | X_OK) == 0) return tmp;
    return "/tmp";
}

std::string PortLock::NameForBase(std::uint16_t base) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "telvir-port-%03X.lock", static_cast<unsigned>(base));
    return buf;
}

namespace {
std::string nameForPath(const char* prefix, const std::string& file) {
    std::error_code ec;
    std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    if (ec) absolute = file;
    // Links resolved, and "." / ".." folded also in the part of the name that does not exist yet.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute.lexically_normal(), ec);
    if (ec) canonical = absolute;
    canonical = canonical.lexically_normal();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%016llx.lock", prefix, static_cast<unsigned long long>(fnv1a(canonical.string())));
    return buf;
}
} // namespace

std::string PortLock::NameForModuleFile(const std::string& stateFile) { return nameForPath("telvir-sim-", stateFile); }

std::string PortLock::NameForNode(const std::string& node) { return nameForPath("telvir-node-", node); }

std::string PortLock::acquire(const std::string& name, const std::string& what, const std::string& folder) {
    release();
    const std::string path = (folder.empty() ? DefaultFolder() : folder) + "/" + name;
    // O_NOFOLLOW: in a shared sticky folder, a link planted under our name must not redirect us.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return "cannot create the lock file " + path + " for " + what + ": " + std::strerror(err) +
               "; make /run/lock (or /tmp) writable";
    }
    // Another user's program must be able to take the lock after us (umask trims the mode).
    (void)::fchmod(fd, 0666);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        std::string message = err == EWOULDBLOCK ? what + " is in use by " + holderOf(fd)
                                                 : "cannot lock " + path + ": " + std::strerror(err);
        ::close(fd);
        return message;
    }
    char holder[96];
    const char* name0 = program_invocation_short_name;
    const int len = std::snprintf(holder, sizeof holder, "%s %ld\n", name0 ? name0 : "telvir", static_cast<long>(::getpid()));
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, holder, static_cast<std::size_t>(len), 0);
    fd_ = fd;
    path_ = path;
    return {};
}

void PortLock::release() noexcept {
    if (fd_ < 0) return;
    // The file stays: removing it would let a third program lock a new file while a second
    // still waits on the old one's descriptor.
    ::close(fd_);
    fd_ = -1;
}

} // namespace telvir
