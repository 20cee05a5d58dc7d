/*
 * Writes output files by staging the bytes in a fresh temporary file beside the target and
 * renaming it over the target. Existing devices, FIFOs and other non-regular files are written in
 * place instead. StagedFile keeps the temporary name until commit() renames it or the destructor
 * removes it. ReplaceFile is a StagedFile committed at once, and CheckReplaceable runs the same
 * checks and makes the same kind of temporary file, then deletes it. Every failure throws an
 * IoError carrying the action, the path as the caller gave it, and errno.
 */
#include "common/output_file.h"

#include "common/io_error.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvir {
namespace {

// Only Create gets the "create" wording; every other action is worded as a failed write.
[[noreturn]] void Fail(IoError::Action action, const std::filesystem::path& path, int err) {
    const char* verb = action == IoError::Action::Create ? "Не удалось создать файл" : "Не удалось записать файл";
    throw IoError(std::string(verb) + " \"" + path.string() + "\": " + std::strerror(err), action, path.string(), err);
}

// write() may take fewer bytes than asked, so this loops until all are written and retries on
// EINTR. A return of 0 is reported as EIO, so the loop cannot spin forever.
void WriteAll(int fd, std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Fail(IoError::Action::Write, path, n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
}

// Closes the descriptor when it goes out of scope, including when an exception passes through.
// release() hands it back so the caller can check close()'s own result.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

// Through a symbolic link to the file it names, so the link stays a link.
std::filesystem::path ResolveLink(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_symlink(path, ec)) {
        // On any error the given path is used unchanged.
        const auto resolved = std::filesystem::weakly_canonical(path, ec);
        if (!ec) return resolved;
    }
    return path;
}

// A new file of a fresh name beside `target`, created as any new file (mode 0666 less the umask);
// its name in `temp`. Throws the IoError of `path` when the folder takes no new file.
int CreateBeside(const std::filesystem::path& target, const std::filesystem::path& path, std::string& temp) {
    // A bare file name is staged in the current folder. The temporary always sits in the target's
    // own folder, so the later rename stays on one filesystem.
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0;; ++attempt) {
        // For example, target "out/a.bin" with pid 1234 and serial 0 gives
        // "out/.a.bin.1234.0.tmp". The atomic serial keeps names unique across threads of one
        // process.
        temp = (folder / ("." + target.filename().string() + "." + std::to_string(::getpid()) + "." +
                          std::to_string(serial++) + ".tmp"))
                   .string();
        // O_EXCL with O_NOFOLLOW makes open fail on any existing name, link or file, rather than
        // open it.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        // A name already in use moves on to the next serial, up to 102 tries. Any other error
        // throws at once, reported against the caller's path.
        if (errno != EEXIST || attempt > 100) Fail(IoError::Action::Create, path, errno);
    }
}

} // namespace

void CheckReplaceable(const std::filesystem::path& path) {
    const std::filesystem::path target = ResolveLink(path);
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) Fail(IoError::Action::Create, path, EISDIR);
    // Existing devices and FIFOs are not probed, matching how StagedFile writes them directly.
    if (exists && !S_ISREG(st.st_mode)) return;
    std::string temp;
    const int fd = CreateBeside(target, path, temp);
    ::close(fd);
    ::unlink(temp.c_str());
}

StagedFile::StagedFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) : path_(path) {
    target_ = ResolveLink(path);
    struct stat st {};
    const bool exists = ::stat(target_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) Fail(IoError::Action::Create, path, EISDIR);
    // temp_ stays empty on this path, so commit() and the destructor do nothing.
    if (exists && !S_ISREG(st.st_mode)) {
        // O_NONBLOCK: a FIFO nobody reads fails at once instead of hanging the program.
        Fd f{::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)};
        if (f.fd < 0) Fail(IoError::Action::Create, path, errno);
        WriteAll(f.fd, bytes, path);
        if (::close(f.release()) != 0) Fail(IoError::Action::Write, path, errno);
        return;
    }

    // A new file beside the target; the mode of a file it replaces is kept.
    std::string temp;
    Fd f{CreateBeside(target_, path, temp)};
    try {
        // Copies the permission bits, including setuid, setgid and sticky, of the file being
        // replaced.
        if (exists && ::fchmod(f.fd, st.st_mode & 07777) != 0) Fail(IoError::Action::Create, path, errno);
        WriteAll(f.fd, bytes, path);
        // fsync comes before close and rename, so the rename never exposes a file whose bytes are
        // not yet on disk.
        if (::fsync(f.fd) != 0) Fail(IoError::Action::Write, path, errno);
        if (::close(f.release()) != 0) Fail(IoError::Action::Write, path, errno);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    // temp_ is set only after every step succeeded. On failure the catch above has already removed
    // the temporary.
    temp_ = temp;
}

StagedFile::~StagedFile() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

// Calling this twice is harmless, because the first call clears temp_. If rename fails, temp_ is
// kept, so the destructor removes the staged file.
void StagedFile::commit() {
    if (temp_.empty()) return;
    // Renames onto the resolved target, so a symbolic link at path_ stays a link.
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) Fail(IoError::Action::Write, path_, errno);
    temp_.clear();
}

void ReplaceFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // If commit throws, the temporary StagedFile's destructor removes the staged file.
    StagedFile(path, bytes).commit();
}

std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path) {
    struct stat st {};
    // An empty path gives none without calling stat.
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

} // namespace telvir
