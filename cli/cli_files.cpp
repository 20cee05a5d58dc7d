/*
 * Turns file and stream problems into messages that name the file and give a plain reason. It
 * checks input files without opening them, reads standard input once, and writes output either to
 * a file or to standard output for "-". Failures it cannot describe as a return value are thrown
 * as Usage failures.
 */
#include "cli/cli_files.h"

#include "common/failure.h"
#include "common/output_file.h"
#include "common/translation.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <optional>

#include <sys/stat.h>

namespace telvir::cli {
namespace {

// A few errno values stand for this module's own cases (ENODEV for a non-regular file, EFBIG for
// an oversized one). Every other value gets the system's wording.
std::string reason(int err) {
    switch (err) {
    case ENODEV: return Tr("it is not a regular file (a device, FIFO or socket); give an ordinary file");
    case EISDIR: return Tr("it is a folder; give a file");
    case EFBIG: return Tr("it is far larger than any file of this kind; check the name");
    case ENAMETOOLONG: return Tr("the name is longer than the file system allows");
    case ELOOP: return Tr("its symbolic links form a loop");
    default: return SystemReason(err);
    }
}

} // namespace

std::string DescribeIoError(const IoError& error) {
    // With no errno, the error's own text is the message.
    if (error.err == 0) return error.what();
    // The Open wording stays as the fallback for an action the switch does not list.
    const char* text = N_("cannot open '{1}': {2}");
    switch (error.action) {
    case IoError::Action::Open: text = N_("cannot open '{1}': {2}"); break;
    case IoError::Action::Read: text = N_("cannot read '{1}': {2}"); break;
    case IoError::Action::Create: text = N_("cannot create '{1}': {2}"); break;
    case IoError::Action::Write: text = N_("cannot write '{1}': {2}"); break;
    }
    return Tr(text, {error.path, reason(error.err)});
}

std::string DescribeFilesystemError(const std::filesystem::filesystem_error& error) {
    if (error.path1().empty()) return Tr("file system error: {1}", {reason(error.code().value())});
    return Tr("file system error on '{1}': {2}", {error.path1().string(), reason(error.code().value())});
}

std::string CheckInputFile(const std::filesystem::path& path, const std::string& what, std::uintmax_t maxBytes) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes.
    if (::stat(path.c_str(), &st) != 0) return what + ": " + reason(errno);
    // The folder test comes before the regular-file test, so a folder gets its own reason and not
    // the generic non-regular one.
    if (S_ISDIR(st.st_mode)) return what + ": " + reason(EISDIR);
    if (!S_ISREG(st.st_mode)) return what + ": " + reason(ENODEV);
    // Example: maxBytes 1048576 and a 2000000-byte file gives "it is 2000000 bytes ... (at most
    // 1048576)".
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes)
        return Tr("{1}: it is {2} bytes, far more than any file of this kind (at most {3}); check the name",
                  {what, std::to_string(st.st_size), std::to_string(maxBytes)});
    return {};
}

const std::string& StandardInputBytes(std::uintmax_t maxBytes) {
    // Once read, standard input is at its end. The cached bytes are what later calls return.
    static std::optional<std::string> read;
    if (read) return *read;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, stdin);
        bytes.append(buffer, n);
        // One byte past the cap is enough to know the input is too large; the rest stays unread.
        if (bytes.size() > maxBytes)
            throw Failure(FailureKind::Usage,
                          Tr("standard input holds more than {1} bytes, more than any file of this kind; nothing was "
                             "done. Check what is piped in.",
                             {std::to_string(maxBytes)}));
        // A short read means end of input or an error. ferror below tells the two apart.
        if (n < sizeof buffer) break;
    }
    if (std::ferror(stdin))
        throw Failure(FailureKind::Usage, Tr("cannot read standard input: {1}", {SystemReason(errno ? errno : EIO)}));
    read = std::move(bytes);
    return *read;
}

void WriteStandardOutput(std::span<const std::uint8_t> bytes) {
    // The flush is checked too, because buffered bytes can fail only when they are flushed.
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
    if (!written || std::fflush(stdout) != 0)
        throw Failure(FailureKind::Usage, Tr("cannot write to standard output: {1}", {SystemReason(errno ? errno : EIO)}));
}

void WriteOutputFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    if (IsStandardStream(path))
        WriteStandardOutput(bytes);
    else
        ReplaceFile(path, bytes);
}

} // namespace telvir::cli
