#pragma once
// Programs run as a user runs them, through the shell: what they print and how they end.
#include "tests/support/scratch_folder.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace telvir::test {

// How a program ended: its exit code (-1 when a signal ended it or it could not start), its
// standard output and its standard error.
struct ProgRun {
    int code = -1;
    std::string out, err;

    std::vector<std::string> lines() const;  // stdout, line by line
    nlohmann::json json() const { return nlohmann::json::parse(out); }  // throws when stdout is no JSON
};

// Runs `commandLine` with sh; its stdout is read through a pipe, its stderr goes to `errFile` and
// is read back from there once it has ended.
ProgRun RunShell(const std::string& commandLine, const std::filesystem::path& errFile);

// `text` as one shell word, whatever it holds.
std::string ShellQuoted(const std::string& text);

// A file's whole text; empty when it cannot be read (a test then fails on its contents).
std::string ReadText(const std::filesystem::path& file);

// A test folder of its own (see ScratchFolderTest) that telvir-prog runs in, so the settings
// file of whoever runs the tests is never read; stderr goes to stderr.txt in the folder.
class ProgFolderTest : public ScratchFolderTest {
protected:
    using ScratchFolderTest::ScratchFolderTest;

    ProgRun run(const std::string& args) const;
    std::string file(const std::string& name) const { return ReadText(path(name)); }
};

} // namespace telvir::test
