#pragma once
// The command-line programmer's own words for file problems: English, naming the file and the
// system's reason, whatever layer the problem came from.
#include "common/file_io.h"
#include "common/io_error.h"
#include "common/text_format.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace telvir::cli {

// "cannot read 'x.hex': is not a regular file ..." for an IoError of the loaders.
std::string DescribeIoError(const IoError& error);
// The same for a std::filesystem error (a name too long, a loop of links...).
std::string DescribeFilesystemError(const std::filesystem::filesystem_error& error);

// Empty when `path` names a regular file (links followed) of at most `maxBytes`; otherwise why
// not, starting with `what` (such as "--ini settings.ini"). Nothing is opened, so a FIFO
// cannot hang the check.
std::string CheckInputFile(const std::filesystem::path& path, const std::string& what, std::uintmax_t maxBytes);

} // namespace telvir::cli
