/*
 * Turns a CLI11 parse error into a sentence from the translation catalogue. The error's dynamic
 * class selects regular expressions for CLI11's English wording, and the captured names and
 * numbers go to Tr or TrN. Any text no pattern matches is returned unchanged. For validation
 * errors the option prefix is kept, and only the validator's part is rewritten. Range numbers are
 * trimmed, and lists are reordered or respaced, before they are substituted.
 */
#include "cli/parse_errors.h"

#include "common/translation.h"

#include <regex>
#include <sstream>
#include <vector>

namespace telvir::cli {
namespace {

// "1000000.000000" as CLI11's range prints a double: "1000000".
std::string plainNumber(std::string text) {
    // Only a text that has a point and holds nothing but digits, minus signs and points is
    // trimmed. "1000000.000000" loses its zeros and then its point, giving "1000000", and
    // "2.500000" gives "2.5".
    if (text.find('.') == std::string::npos || text.find_first_not_of("-0123456789.") != std::string::npos) return text;
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

// It only receives \d+ captures. Its result picks TrN's singular or plural form.
unsigned long count(const std::string& digits) { return std::stoul(digits); }

// A validator's own words after "NAME: ": CLI::Range's and CLI::IsMember's English, translated;
// our own validators' texts are in the user's language already.
std::string validatorText(const std::string& text) {
    std::smatch m;
    static const std::regex range(R"(^Value (.*) not in range (\S+) to (\S+)$)");
    static const std::regex member(R"(^(.*) not in \{(.*)\}$)");
    if (std::regex_match(text, m, range))
        return Tr("{1} is not in the range {2} to {3}", {m[1].str(), plainNumber(m[2]), plainNumber(m[3])});
    if (std::regex_match(text, m, member)) {
        std::string choices = m[2].str();
        // Each comma becomes a comma and a space, and the next search starts past the inserted
        // space, so "a,b,c" becomes "a, b, c".
        for (std::size_t at = choices.find(','); at != std::string::npos; at = choices.find(',', at + 2))
            choices.replace(at, 1, ", ");
        return Tr("{1} is not one of {2}", {m[1].str(), choices});
    }
    return text;
}

} // namespace

std::string ParseErrorText(const CLI::ParseError& e) {
    const std::string text = e.what();
    std::smatch m;
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
        static const std::regex extras(R"(^The following arguments? (?:was|were) not expected: (.*)$)");
        if (!std::regex_match(text, m, extras)) return text;
        // CLI11 lists them last first.
        std::vector<std::string> words;
        std::istringstream in(m[1].str());
        // Inserting each word at the front reverses the list, so "c b a" comes out as "a b c". Its
        // three words select the plural sentence.
        for (std::string w; in >> w;) words.insert(words.begin(), w);
        std::string list;
        for (const std::string& w : words) list += (list.empty() ? "" : " ") + w;
        return TrN("this argument was not expected here: {1}", "these arguments were not expected here: {1}",
                   words.size(), {list});
    }
    if (dynamic_cast<const CLI::RequiredError*>(&e)) {
        static const std::regex required(R"(^(\S+) is required$)");
        if (std::regex_match(text, m, required)) return Tr("{1} is required", {m[1].str()});
        return text;
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e)) {
        static const std::regex missing(R"(^(\S+): (\d+) required (\S+) missing$)");
        static const std::regex atLeast(R"(^(\S+): At least (\d+) required but received (\d+)$)");
        static const std::regex atMost(R"(^(\S+): At Most (\d+) required but received (\d+)$)");
        static const std::regex exactly(R"(^Expected exactly (\d+) arguments to (\S+), got (\d+)$)");
        static const std::regex expectedAtLeast(R"(^Expected at least (\d+) arguments to (\S+), got (\d+)$)");
        if (std::regex_match(text, m, missing))
            return TrN("{1} needs a value: {3}", "{1} needs {2} values: {3}", count(m[2]), {m[1].str(), m[2].str(), m[3].str()});
        if (std::regex_match(text, m, atLeast) || std::regex_match(text, m, expectedAtLeast)) {
            // The two at-least forms put the name and the count in opposite orders. "--x: At least
            // 2 required but received 1" has the name first, while "Expected at least 2 arguments
            // to --x, got 1" has the count first. A text starting with Expected therefore takes
            // the two groups swapped.
            const bool named = text.rfind("Expected", 0) != 0;
            const std::string name = named ? m[1].str() : m[2].str(), n = named ? m[2].str() : m[1].str();
            return TrN("{1} takes at least {2} value, {3} given", "{1} takes at least {2} values, {3} given", count(n),
                       {name, n, m[3].str()});
        }
        if (std::regex_match(text, m, atMost))
            return TrN("{1} takes at most {2} value, {3} given", "{1} takes at most {2} values, {3} given", count(m[2]),
                       {m[1].str(), m[2].str(), m[3].str()});
        // In this form group 1 is the count and group 2 the name, so they are reordered to fit the
        // sentence's {1} name and {2} count.
        if (std::regex_match(text, m, exactly))
            return TrN("{1} takes exactly {2} value, {3} given", "{1} takes exactly {2} values, {3} given", count(m[1]),
                       {m[2].str(), m[1].str(), m[3].str()});
        return text;
    }
    if (dynamic_cast<const CLI::ValidationError*>(&e)) {
        // Only the first ": " is split. The option's name before it is kept as it is, and the
        // validator's text after it is translated.
        const std::size_t colon = text.find(": ");
        if (colon == std::string::npos) return validatorText(text);
        return text.substr(0, colon + 2) + validatorText(text.substr(colon + 2));
    }
    if (dynamic_cast<const CLI::ConversionError*>(&e)) {
        static const std::regex convert(R"(^Could not convert: (\S+) = (.*)$)");
        static const std::regex allowed(R"(^The value (.*) is not an allowed value for (\S+)$)");
        if (std::regex_match(text, m, convert)) return Tr("{1}: '{2}' is not a value it takes", {m[1].str(), m[2].str()});
        // This form names the value before the option, so the groups are swapped to fit the shared
        // sentence.
        if (std::regex_match(text, m, allowed)) return Tr("{1}: '{2}' is not a value it takes", {m[2].str(), m[1].str()});
        return text;
    }
    if (dynamic_cast<const CLI::RequiresError*>(&e)) {
        static const std::regex requires_(R"(^(\S+) requires (\S+)$)");
        if (std::regex_match(text, m, requires_)) return Tr("{1} works only together with {2}", {m[1].str(), m[2].str()});
        return text;
    }
    if (dynamic_cast<const CLI::ExcludesError*>(&e)) {
        static const std::regex excludes(R"(^(\S+) excludes (\S+)$)");
        if (std::regex_match(text, m, excludes)) return Tr("{1} and {2} cannot be given together", {m[1].str(), m[2].str()});
        return text;
    }
    return text;
}

} // namespace telvir::cli
