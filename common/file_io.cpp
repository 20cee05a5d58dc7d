/*
 * Reads and writes whole files through POSIX calls, and turns each failure into an IoError with
 * the message, the action, the path and the errno value. ActionOf picks the action from words in
 * the message each caller passes to Fail. Reading accepts only regular files up to a size bound.
 * The temporary-file writer replaces what is at a path without following links, and the folder and
 * guard types remove their paths when destroyed, ignoring errors.
 */
#include "common/file_io.h"

#include "common/io_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvir {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A message containing none of the three words counts as a write.
IoError::Action ActionOf(const char* what) {
    if (std::strstr(what, "открыть")) return IoError::Action::Open;
    if (std::strstr(what, "прочитать")) return IoError::Action::Read;
    if (std::strstr(what, "создать")) return IoError::Action::Create;
    return IoError::Action::Write;
}

[[noreturn]] void Fail(const char* what, const std::filesystem::path& path, int err) {
    throw IoError(std::string(what) + " \"" + path.string() + "\": " + std::strerror(err), ActionOf(what),
                  path.string(), err);
}

struct FdCloser {
    int fd;
    // The descriptor is closed on every exit from ReadWholeFile, including the throws from Fail.
    ~FdCloser() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

std::string ReadWholeFile(const std::filesystem::path& path, std::uintmax_t maxBytes) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the type check below refuses it.
    FdCloser f{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (f.fd < 0) Fail("Не удалось открыть файл", path, errno);
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) Fail("Не удалось прочитать файл", path, errno);
    if (S_ISDIR(st.st_mode)) Fail("Не удалось прочитать файл", path, EISDIR);
    // Anything else that is not a regular file, such as a FIFO, a socket or a device, is refused
    // with ENODEV.
    if (!S_ISREG(st.st_mode)) Fail("Не удалось прочитать файл", path, ENODEV);
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes) Fail("Не удалось прочитать файл", path, EFBIG);
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(f.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail("Не удалось прочитать файл", path, errno);
        if (n == 0) break;
        // The file may grow while it is read.
        if (text.size() + static_cast<std::size_t>(n) > maxBytes) Fail("Не удалось прочитать файл", path, EFBIG);
        text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
}

void WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // O_NONBLOCK: a FIFO nobody reads fails at once instead of hanging the program.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) Fail("Не удалось создать файл", path, errno);
    // Once fdopen succeeds, the FILE owns the descriptor. If it fails, the descriptor is closed by
    // hand before the throw.
    File f(::fdopen(fd, "wb"));
    if (!f) {
        const int err = errno;
        ::close(fd);
        Fail("Не удалось создать файл", path, err);
    }
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        Fail("Не удалось записать файл", path, errno ? errno : EIO);
    // release hands the FILE to fclose so the unique_ptr does not close it a second time. An error
    // from fclose's flush is reported as a write failure.
    if (std::fclose(f.release()) != 0) Fail("Не удалось записать файл", path, errno ? errno : EIO);
}

void WriteTempFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    struct stat st {};
    // lstat does not follow links, so an existing symbolic link is unlinked itself rather than the
    // file it names. A directory is refused.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) Fail("Не удалось создать файл", path, EISDIR);
        if (::unlink(path.c_str()) != 0) Fail("Не удалось создать файл", path, errno);
    }
    // O_EXCL also refuses a link that appears between the unlink and the open.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) Fail("Не удалось создать файл", path, errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write that returns 0 fails with EIO instead of looping forever. A partial write
        // advances done and the loop continues.
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            Fail("Не удалось записать файл", path, err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) Fail("Не удалось записать файл", path, errno);
}

PrivateTempFolder::PrivateTempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    std::string pattern = folder + "/telvir-XXXXXX";
    // mkdtemp fills the Xs of pattern in place, so after it succeeds pattern holds the created
    // folder's name.
    if (!::mkdtemp(pattern.data())) Fail("Не удалось создать файл", folder + "/telvir-XXXXXX", errno);
    path_ = pattern;
}

PrivateTempFolder::~PrivateTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

TempFileGuard::~TempFileGuard() {
    std::error_code ignored;
    // symlink_status does not follow links, so a real directory is left in place. A link, even one
    // to a directory, is removed itself.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path_, ignored))) return;
    std::filesystem::remove(path_, ignored);
}

std::string lowerExtension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // Only ASCII A to Z are lowered, byte by byte, and other bytes pass through unchanged;
    // "IMAGE.HEX" gives ".hex".
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return ext;
}

} // namespace telvir
