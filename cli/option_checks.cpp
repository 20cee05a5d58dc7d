/*
 * Builds the checks CLI11 runs on option values before a command sees them: empty values refused
 * on options that take a value, numbers that must be finite, and input files that must exist and
 * not be directories, or be `-`. Each validator is a function-local static built on its first
 * call, so every option that uses it shares the one object. Its messages come from Tr.
 */
#include "cli/option_checks.h"

#include "common/translation.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace telvir::cli {

void RefuseEmptyValues(CLI::App& app) {
    static const CLI::Validator nonEmpty(
        [](std::string& value) { return value.empty() ? std::string(Tr("an empty value is no value; give one")) : std::string(); },
        "", "NONEMPTY");
    for (CLI::Option* option : app.get_options()) {
        // Flags take no value (an expected minimum or type size of zero), so they are left
        // unchecked.
        if (option->get_items_expected_min() > 0 && option->get_type_size() > 0) option->check(nonEmpty);
    }
    for (CLI::App* sub : app.get_subcommands({})) RefuseEmptyValues(*sub);
}

const CLI::Validator& FiniteNumber() {
    static const CLI::Validator finite(
        [](std::string& value) {
            char* end = nullptr;
            // strtod alone would take "12abc" as 12. The end pointer refuses that, and refuses an
            // empty text, where end stays at the start. "inf" and "nan" do parse, so isfinite
            // catches them.
            const double v = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end != '\0') return Tr("not a number: {1}", {value});
            return std::isfinite(v) ? std::string() : Tr("not a finite number: {1}", {value});
        },
        "", "FINITE");
    return finite;
}

const CLI::Validator& ExistingInputFile() {
    static const CLI::Validator existing(
        [](std::string& value) {
            if (value == "-") return std::string();  // standard input
            struct stat st {};
            if (::stat(value.c_str(), &st) != 0) return Tr("File does not exist: {1}", {value});
            if (S_ISDIR(st.st_mode)) return Tr("File is actually a directory: {1}", {value});
            return std::string();
        },
        "", "FILE");
    return existing;
}

} // namespace telvir::cli
