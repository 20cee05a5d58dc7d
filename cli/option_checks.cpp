#include "cli/option_checks.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace telvir::cli {

void RefuseEmptyValues(CLI::App& app) {
    static const CLI::Validator nonEmpty(
        [](std::string& value) { return value.empty() ? std::string("an empty value is no value; give one") : std::string(); },
        "", "NONEMPTY");
    for (CLI::Option* option : app.get_options()) {
        if (option->get_items_expected_min() > 0 && option->get_type_size() > 0) option->check(nonEmpty);
    }
    for (CLI::App* sub : app.get_subcommands({})) RefuseEmptyValues(*sub);
}

const CLI::Validator& FiniteNumber() {
    static const CLI::Validator finite(
        [](std::string& value) {
            char* end = nullptr;
            const double v = std::strtod(value.c_str(), &end);
            if (end == value.c_str() || *end != '\0') return std::string("not a number: ") + value;
            return std::isfinite(v) ? std::string() : "not a finite number: " + value;
        },
        "", "FINITE");
    return finite;
}

} // namespace telvir::cli
