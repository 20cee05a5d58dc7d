#include "cli/cli_files.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace telvir::cli {
namespace {

std::string reason(int err) {
    switch (err) {
    case ENODEV: return "it is not a regular file (a device, FIFO or socket); give an ordinary file";
    case EISDIR: return "it is a folder; give a file";
    case EFBIG: return "it is far larger than any file of this kind; check the name";
    case ENAMETOOLONG: return "the name is longer than the file system allows";
    case ELOOP: return "its symbolic links form a loop";
    default: return std::strerror(err);
    }
}

} // namespace

std::string DescribeIoError(const IoError& error) {
    if (error.err == 0) return error.what();
    const char* verb = "cannot open";
    switch (error.action) {
    case IoError::Action::Open: verb = "cannot open"; break;
    case IoError::Action::Read: verb = "cannot read"; break;
    case IoError::Action::Create: verb = "cannot create"; break;
    case IoError::Action::Write: verb = "cannot write"; break;
    }
    return std::string(verb) + " '" + error.path + "': " + reason(error.err);
}

std::string DescribeFilesystemError(const std::filesystem::filesystem_error& error) {
    std::string text = "file system error";
    if (!error.path1().empty()) text += " on '" + error.path1().string() + "'";
    return text + ": " + reason(error.code().value());
}

std::string CheckInputFile(const std::filesystem::path& path, const std::string& what, std::uintmax_t maxBytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return what + ": " + reason(errno);
    if (S_ISDIR(st.st_mode)) return what + ": " + reason(EISDIR);
    if (!S_ISREG(st.st_mode)) return what + ": " + reason(ENODEV);
    if (static_cast<std::uintmax_t>(st.st_size) > maxBytes)
        return what + ": it is " + std::to_string(st.st_size) + " bytes, far more than any file of this kind (at most " +
               std::to_string(maxBytes) + "); check the name";
    return {};
}

} // namespace telvir::cli
