#pragma once
// Outputs are checked against every file the command reads and against each other before
// anything is written: an output over an input (the journal, the image, the state file, the
// settings) would destroy the very file the command works from.
#include <string>
#include <vector>

namespace telvir::cli {

struct NamedFile {
    std::string option;  // "--out", "--journal", ...
    std::string path;    // empty: not given
};

// Empty when every output is a file of its own; otherwise why not, naming both options. Files are
// compared by device and inode where they exist (a hard link, a symbolic link or another spelling
// names the same file), and by their absolute, normalised names where they do not exist yet.
std::string OutputClash(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs);

} // namespace telvir::cli
