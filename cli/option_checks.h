#pragma once
// Option values that would otherwise be replaced by a default without a word: an empty value
// (`--ini ""` would read the default settings, `--regions ''` would read every region) and a
// number that is not finite (NaN passes every range check).
#include <CLI/CLI.hpp>

namespace telvir::cli {

// Adds a check to every option of `app` and of its subcommands that takes a value: an empty
// value is refused as a command-line error. Call after every option is added.
void RefuseEmptyValues(CLI::App& app);

// A number option's check: finite values only.
const CLI::Validator& FiniteNumber();

// An input file option's check: the file exists and is no folder (CLI::ExistingFile's test, its
// message in the user's language), or it is `-`, standard input.
const CLI::Validator& ExistingInputFile();

} // namespace telvir::cli
