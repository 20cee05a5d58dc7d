/*
 * Reads and writes whole files, using stdio for ordinary files and POSIX calls for temporary ones.
 * Every failure becomes an IoError carrying a Russian message, the quoted path and the strerror
 * text. TempFileGuard deletes a temporary file at scope exit without throwing.
 */
#include "image/file_io.h"

#include "image/io_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvir {
namespace {

struct FileCloser {
    // Lets unique_ptr close the stream on every exit, including the throws from Fail.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

[[noreturn]] void Fail(const char* what, const std::filesystem::path& path, int err) {
    throw IoError(std::string(what) + " \"" + path.string() + "\": " + std::strerror(err));
}

} // namespace

std::string ReadWholeFile(const std::filesystem::path& path) {
    File f(std::fopen(path.c_str(), "rb"));
    if (!f) Fail("Не удалось открыть файл", path, errno);
    std::string text;
    char chunk[65536];
    for (;;) {
        // A read shorter than the chunk means end of file or an error; ferror below tells them
        // apart.
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, f.get());
        text.append(chunk, n);
        if (n < sizeof chunk) break;
    }
    // A directory opens fine on Linux but fails on read.
    if (std::ferror(f.get())) Fail("Не удалось прочитать файл", path, errno ? errno : EIO);
    return text;
}

void WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    File f(std::fopen(path.c_str(), "wb"));
    if (!f) Fail("Не удалось создать файл", path, errno);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        Fail("Не удалось записать файл", path, errno ? errno : EIO);
    // release() hands the stream to fclose, so the deleter does not close it a second time. fclose
    // flushes buffered data, so its failure also counts as a write failure.
    if (std::fclose(f.release()) != 0) Fail("Не удалось записать файл", path, errno ? errno : EIO);
}

void WriteTempFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    struct stat st {};
    // lstat does not follow links, so a link at the path is itself unlinked and its target is
    // never touched.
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
        // A write interrupted by a signal is retried, and a zero-byte write is reported as EIO so
        // the loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            Fail("Не удалось записать файл", path, err);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) Fail("Не удалось записать файл", path, errno);
}

TempFileGuard::~TempFileGuard() {
    std::error_code ignored;
    // symlink_status judges the path itself, so a link to a folder is removed while a real folder
    // is kept. The error_code overloads keep the destructor from throwing.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path_, ignored))) return;
    std::filesystem::remove(path_, ignored);
}

} // namespace telvir
