// `--sim-silicon KEY=VALUE`: one reading of a point the chip's documents leave open, chosen for
// the simulated chip. The first value of each key is the default; `strict` takes every second one.
#include "sim/sim_options.h"
#include "common/translation.h"

#include <array>
#include <string_view>

namespace telvir {
namespace {

using Readings = SiliconReadings;

struct Key {
    std::string_view name;
    std::string_view values[2];
    std::uint8_t Readings::*field;
};

// Every reading is a two-valued enum stored in one byte: first value 0, second value 1.
constexpr std::array<Key, 5> Keys = {{
    {"row-erase", {"self-timed", "clock-high"}, &Readings::rowErase},
    {"eecon1", {"zero", "unknown"}, &Readings::eecon1},
    {"buffer", {"erased", "stale"}, &Readings::buffer},
    {"config-goto", {"not-needed", "needed"}, &Readings::configGoto},
    {"bulk-erase-config", {"reset", "keep"}, &Readings::bulkEraseConfig},
}};

std::string keyList() {
    std::string text;
    for (const Key& k : Keys)
        text += (text.empty() ? "" : ", ") + std::string(k.name) + "=" + std::string(k.values[0]) + "|" +
                std::string(k.values[1]);
    return Tr("{1} or strict", {text});
}

} // namespace

bool ParseSimSilicon(const std::string& text, SimOptions& options, std::string& error) {
    if (text == "strict") {
        for (const Key& k : Keys) options.silicon.*k.field = 1;
        return true;
    }
    const std::size_t eq = text.find('=');
    const std::string_view name = std::string_view(text).substr(0, eq);
    for (const Key& k : Keys) {
        if (k.name != name) continue;
        const std::string_view value = eq == std::string::npos ? std::string_view() : std::string_view(text).substr(eq + 1);
        for (std::uint8_t v = 0; v < 2; ++v) {
            if (k.values[v] == value) {
                options.silicon.*k.field = v;
                return true;
            }
        }
        error = Tr("'{1}': {2} is {3} or {4}", {text, std::string(k.name), std::string(k.values[0]), std::string(k.values[1])});
        return false;
    }
    error = Tr("unknown reading '{1}'; the readings are {2}", {text, keyList()});
    return false;
}

std::string DescribeSilicon(const SiliconReadings& readings) {
    std::string text;
    for (const Key& k : Keys)
        text += (text.empty() ? "" : " ") + std::string(k.name) + "=" + std::string(k.values[readings.*k.field ? 1 : 0]);
    return text;
}

} // namespace telvir
