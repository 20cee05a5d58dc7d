#include "port/port_lock.h"

#include "common/translation.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace telvir {
namespace {

// The holder as the kernel knows it (/proc/locks: the pid holding a flock on this inode), its
// name from /proc; the text the holder wrote into the file only where the kernel does not tell
// (the file may hold a former holder's words: another user's program cannot rewrite a 0644 file).
std::string holderOf(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        if (std::FILE* locks = std::fopen("/proc/locks", "re")) {
            char line[256];
            long pid = 0;
            while (std::fgets(line, sizeof line, locks)) {
                char kind[16] = {}, mode[16] = {};
                long p = 0;
                unsigned major = 0, minor = 0;
                unsigned long long inode = 0;
                // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
                if (std::sscanf(line, "%*[^:]: %15s %*s %15s %ld %x:%x:%llu", kind, mode, &p, &major, &minor, &inode) == 6 &&
                    std::strcmp(kind, "FLOCK") == 0 && inode == static_cast<unsigned long long>(st.st_ino) &&
                    major == ::major(st.st_dev) && minor == ::minor(st.st_dev)) {
                    pid = p;
                    break;
                }
            }
            std::fclose(locks);
            if (pid > 0) {
                // argv[0] as the program gave it, without its folder (comm would cut it to 15).
                std::string name = Tr("another program");
                if (std::FILE* cmdline = std::fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "re")) {
                    char buf[256] = {};
                    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, cmdline);
                    std::fclose(cmdline);
                    const std::string argv0(buf, ::strnlen(buf, n));
                    if (!argv0.empty()) name = argv0.substr(argv0.rfind('/') + 1);
                }
                return name + " (pid " + std::to_string(pid) + ")";
            }
        }
    }
    char buf[128] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return Tr("another program");
    std::string text(buf, static_cast<std::size_t>(n));
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const std::size_t space = text.rfind(' ');
    if (space == std::string::npos || text.empty()) return Tr("another program");
    return text.substr(0, space) + " (pid " + text.substr(space + 1) + ")";
}

// "telvir-prog 1234": who holds the lock, for a reader the kernel does not tell.
void writeHolder(int fd) {
    char holder[96];
    const char* name0 = program_invocation_short_name;
    const int len = std::snprintf(holder, sizeof holder, "%s %ld\n", name0 ? name0 : "telvir", static_cast<long>(::getpid()));
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, holder, static_cast<std::size_t>(len), 0);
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

PortLock::PortLock(PortLock&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), removeOnRelease_(other.removeOnRelease_) {
    other.fd_ = -1;
    other.removeOnRelease_ = false;
}

PortLock& PortLock::operator=(PortLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        removeOnRelease_ = other.removeOnRelease_;
        other.fd_ = -1;
        other.removeOnRelease_ = false;
    }
    return *this;
}

std::string PortLock::DefaultFolder() {
    struct stat st {};
    if (::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode)) return "/run/lock";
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

std::string PortLock::NameForNode(const std::string& node) { return nameForPath("telvir-node-", node); }

std::string PortLock::acquire(const std::string& name, const std::string& what, const std::string& folder) {
    release();
    const std::string path = (folder.empty() ? DefaultFolder() : folder) + "/" + name;
    // O_NOFOLLOW: in a shared sticky folder, a link planted under our name must not redirect us.
    // 0644: every user may open it to take the lock (flock works on a descriptor opened for
    // reading), only its owner may rewrite the holder's words in it.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EACCES || errno == EPERM)) fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return Tr("cannot open the lock file {1} for {2}: {3}; nothing was done. Every program on this computer"
                  " locks its port there, so the folder must let this user create the file (/run/lock is normally"
                  " open to all, with the sticky bit)",
                  {path, what, SystemReason(err)});
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        std::string message = err == EWOULDBLOCK ? Tr("{1} is in use by {2}", {what, holderOf(fd)})
                                                 : Tr("cannot lock {1}: {2}", {path, SystemReason(err)});
        ::close(fd);
        return message;
    }
    writeHolder(fd);
    fd_ = fd;
    path_ = path;
    return {};
}

std::string PortLock::acquireFile(const std::string& file, const std::string& what) {
    release();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The file itself (links followed); while it does not exist yet, a lock file named for
        // its path, which release() removes again.
        std::string target = file;
        bool named = false;
        int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            target = DefaultFolder() + "/" + nameForPath("telvir-sim-", file);
            named = true;
            fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
            if (fd < 0 && (errno == EACCES || errno == EPERM)) fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            const int err = errno;
            return Tr("cannot open {1} to lock {2}: {3}; nothing was done", {target, what, SystemReason(err)});
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            std::string message = err == EWOULDBLOCK ? Tr("{1} is in use by {2}", {what, holderOf(fd)})
                                                     : Tr("cannot lock {1}: {2}", {target, SystemReason(err)});
            ::close(fd);
            return message;
        }
        // The state file is replaced by a rename when it is saved, and a lock file is removed when
        // its holder is done: a lock on a file that no longer has the name guards nothing. Keep
        // it only when the name still leads to the locked file (and, for a lock file, the state
        // file is still missing); otherwise look again.
        struct stat held {}, now {};
        const bool current = ::fstat(fd, &held) == 0 && ::stat(target.c_str(), &now) == 0 &&
                             held.st_dev == now.st_dev && held.st_ino == now.st_ino &&
                             (!named || ::access(file.c_str(), F_OK) != 0);
        if (current) {
            if (named) writeHolder(fd);
            fd_ = fd;
            path_ = target;
            removeOnRelease_ = named;
            return {};
        }
        ::close(fd);
    }
    return Tr("cannot lock {1} for {2}: it keeps being replaced", {file, what});
}

void PortLock::release() noexcept {
    if (fd_ < 0) return;
    // A simulated module's lock file goes while it is still held: whoever opened it meanwhile
    // finds the name gone after its flock and looks again.
    if (removeOnRelease_) ::unlink(path_.c_str());
    removeOnRelease_ = false;
    // The file stays: removing it would let a third program lock a new file while a second
    // still waits on the old one's descriptor.
    ::close(fd_);
    fd_ = -1;
}

} // namespace telvir
