#pragma once
// CLI11's own parse errors told in the user's language: each error class CLI11 throws, with the
// names and values it put into its English text, becomes a sentence of our catalogue.
#include <CLI/CLI.hpp>

#include <string>

namespace telvir::cli {

// The sentence for `e` (English without a catalogue); CLI11's text when the form is not known.
std::string ParseErrorText(const CLI::ParseError& e);

} // namespace telvir::cli
