/*
 * Passes each piece of CLI11's --help text through Tr before the base formatter lays it out: app
 * descriptions and footers, subcommand and option descriptions, and option group names. The
 * "Subcommands" heading is replaced after the base class has built that block.
 */
#include "cli/help_format.h"

#include "common/translation.h"

#include <sstream>

namespace telvir::cli {
namespace {

// The heading "Name:" at the start of a line of `text` in the user's language.
std::string translateHeading(std::string text, const char* name) {
    // Only the first occurrence is replaced, and only when it starts the text or a line, so a
    // description that happens to contain "Subcommands:" mid-line is left alone.
    const std::string heading = std::string(name) + ":";
    const std::size_t at = text.find(heading);
    if (at != std::string::npos && (at == 0 || text[at - 1] == '\n'))
        text.replace(at, heading.size(), std::string(Tr(name)) + ":");
    return text;
}

// An empty text is returned as is, without a catalogue lookup.
std::string translated(const std::string& text) { return text.empty() ? text : Tr(text.c_str()); }

} // namespace

std::string TranslatingFormatter::make_description(const CLI::App* app) const {
    const std::string description = translated(app->get_description());
    // The newline is added only for a non-empty text, so an app without a description leaves no
    // blank line.
    return description.empty() ? std::string() : description + "\n";
}

std::string TranslatingFormatter::make_footer(const CLI::App* app) const {
    const std::string footer = translated(app->get_footer());
    return footer.empty() ? std::string() : footer + "\n";
}

std::string TranslatingFormatter::make_subcommand(const CLI::App* sub) const {
    std::stringstream out;
    // Builds the line itself so that the translated description is laid out at the same
    // column_width_ as the base formatter's own lines.
    CLI::detail::format_help(out, sub->get_display_name(true), translated(sub->get_description()), column_width_);
    return out.str();
}

std::string TranslatingFormatter::make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const {
    return translateHeading(CLI::Formatter::make_subcommands(app, mode), "Subcommands");
}

std::string TranslatingFormatter::make_group(std::string group, bool isPositional,
                                             std::vector<const CLI::Option*> opts) const {
    return CLI::Formatter::make_group(Tr(group.c_str()), isPositional, std::move(opts));
}

std::string TranslatingFormatter::make_option_desc(const CLI::Option* opt) const {
    return translated(opt->get_description());
}

} // namespace telvir::cli
