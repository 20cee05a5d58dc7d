/*
 * Refuses a set of output paths when an output would overwrite an input or another output, so a
 * command can stop before it writes anything. OutputClash checks each output against all inputs
 * and then against the outputs after it. SameFile judges each pair, and only the first clash found
 * is reported.
 */
#include "cli/output_checks.h"

#include "common/output_file.h"
#include "common/translation.h"

#include <filesystem>
#include <system_error>

namespace telvir::cli {
namespace {

namespace fs = std::filesystem;

bool SameFile(const std::string& a, const std::string& b) {
    // `-` is a stream, not a file: standard input is never an output's file.
    if (a == "-" || b == "-") return false;
    const auto idA = IdentityOf(a), idB = IdentityOf(b);
    // If either path exists, both must exist and share one identity. An existing file and one not
    // yet created are never the same.
    if (idA || idB) return idA && idB && *idA == *idB;
    // Neither exists yet: two names of one future file.
    std::error_code ec1, ec2;
    const fs::path pa = fs::weakly_canonical(fs::absolute(a, ec1), ec1);
    const fs::path pb = fs::weakly_canonical(fs::absolute(b, ec2), ec2);
    // If either name cannot be resolved, the two count as different files.
    return !ec1 && !ec2 && pa == pb;
}

} // namespace

std::string OutputClash(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs) {
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const NamedFile& out = outputs[i];
        if (out.path.empty()) continue;
        for (const NamedFile& in : inputs) {
            if (in.path.empty() || !SameFile(out.path, in.path)) continue;
            return Tr("{1} {2} is the same file as {3} {4}, which the command reads; nothing was written. Give the "
                      "output another name.",
                      {out.option, out.path, in.option, in.path});
        }
        // Starting at i + 1 compares each pair of outputs once. Two `-` are caught here because
        // SameFile treats `-` as no file and would let them pass.
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            const NamedFile& other = outputs[j];
            if (out.path == "-" && other.path == "-")
                return Tr("{1} - and {2} - both write to standard output; nothing was written. Name a file for one "
                          "of them.",
                          {out.option, other.option});
            if (other.path.empty() || !SameFile(out.path, other.path)) continue;
            return Tr("{1} {2} and {3} {4} name the same file, so one output would replace the other; nothing was "
                      "written.",
                      {out.option, out.path, other.option, other.path});
        }
    }
    return {};
}

} // namespace telvir::cli
