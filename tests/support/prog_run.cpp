/*
 * Test helpers that run a command through the shell, collect its stdout through popen and its
 * stderr through a file, quote words for sh and read files whole.
 */
#include "tests/support/prog_run.h"

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

namespace telvir::test {

std::vector<std::string> ProgRun::lines() const {
    std::vector<std::string> v;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

ProgRun RunShell(const std::string& commandLine, const std::filesystem::path& errFile) {
    // The braces make the stderr redirect cover the whole command line. The newline before the
    // closing brace keeps a trailing comment or a missing semicolon from swallowing the brace.
    const std::string cmd = "{ " + commandLine + "\n} 2>" + ShellQuoted(errFile.string());
    ProgRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int status = ::pclose(p);
    // Only a normal exit yields an exit code; a command ended by a signal reports -1.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = ReadText(errFile);
    return r;
}

std::string ShellQuoted(const std::string& text) {
    std::string q = "'";
    // Each single quote becomes close-quote, escaped quote, reopen: it's becomes 'it'\''s'.
    for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

ProgRun ProgFolderTest::run(const std::string& args) const {
    // Changes into the test's folder first, so the program runs with that folder as its working
    // directory.
    return RunShell("cd " + ShellQuoted(dir_.string()) + " && " + ShellQuoted(TELVIR_PROG) + " " + args,
                    path("stderr.txt"));
}

} // namespace telvir::test
