#pragma once
// telvir-prog's --help in the user's language: CLI11's formatter with every description, footer
// and heading passed through the gettext catalogue (common/translation.h). The texts stay where
// the options are declared; xgettext finds them there by the calls' argument positions
// (cmake/Translations.cmake), so no option needs a marker of its own.
#include <CLI/CLI.hpp>

#include <string>

namespace telvir::cli {

class TranslatingFormatter : public CLI::Formatter {
public:
    std::string make_description(const CLI::App* app) const override;
    std::string make_footer(const CLI::App* app) const override;
    std::string make_subcommand(const CLI::App* sub) const override;
    std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override;
    std::string make_group(std::string group, bool isPositional, std::vector<const CLI::Option*> opts) const override;
    std::string make_option_desc(const CLI::Option* opt) const override;
};

} // namespace telvir::cli
