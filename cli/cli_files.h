#pragma once
// The command-line programmer's own words for file problems: English, naming the file and the
// system's reason, whatever layer the problem came from.
#include "common/file_io.h"
#include "common/io_error.h"
#include "common/text_format.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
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

// `-` in place of a file name: standard input for a file that is read, standard output for one
// that is written.
inline bool IsStandardStream(const std::string& name) { return name == "-"; }

// Standard input read to its end, once (later calls give the same bytes): at most `maxBytes`,
// a UsageError beyond that or when it cannot be read.
const std::string& StandardInputBytes(std::uintmax_t maxBytes);

// `bytes` to standard output as they are, flushed; a UsageError when they could not be written
// (a closed pipe, a full disk). No temporary file and rename: a stream has no earlier file to keep.
void WriteStandardOutput(std::span<const std::uint8_t> bytes);

// `bytes` to the file `path` (replaced whole, never half-written) or, for `-`, to standard output.
void WriteOutputFile(const std::string& path, std::span<const std::uint8_t> bytes);
inline void WriteOutputFile(const std::string& path, std::string_view text) {
    WriteOutputFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

} // namespace telvir::cli
