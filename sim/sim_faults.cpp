// The `--sim-fault FAULT` strings of the simulated module.
#include "sim/chip_registers.h"
#include "common/translation.h"
#include "sim/sim_module.h"

#include <charconv>

namespace telvir {

namespace {

// Hexadecimal with an optional 0x prefix or h suffix.
bool parseHexNumber(std::string text, std::uint32_t max, std::uint32_t& value) {
    // A prefix is stripped only when digits follow it, and only one of the two forms is taken.
    // "0x" alone, "h" alone and "0x1Fh" all keep a character that from_chars rejects.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.erase(0, 2);
    else if (text.size() > 1 && (text.back() == 'h' || text.back() == 'H')) text.pop_back();
    // With at most eight hex digits the value always fits the 64-bit accumulator, so the later
    // range check against max cannot be fooled by wrap-around.
    if (text.empty() || text.size() > 8) return false;
    std::uint64_t v = 0;
    const char* end = text.data() + text.size();
    // from_chars takes no sign, prefix or spaces, and the whole text must be consumed. "1G" parses
    // "1", stops before the end, and fails.
    const auto [stop, ec] = std::from_chars(text.data(), end, v, 16);
    if (ec != std::errc() || stop != end) return false;
    if (v > max) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

bool parseDecimal(const std::string& text, std::uint32_t min, std::uint32_t max, std::uint32_t& value) {
    // Nine digits reach at most 999999999, which fits in 32 bits, so the loop below cannot
    // overflow. Signs and spaces fail the digit test.
    if (text.empty() || text.size() > 9) return false;
    std::uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<std::uint32_t>(c - '0');
    }
    // Both bounds are inclusive, e.g. min 1 rejects "0".
    if (v < min || v > max) return false;
    value = v;
    return true;
}

} // namespace

// The key is everything before the first '=', or the whole string without one. "key=" counts as
// having an empty value, so "no-adapter=" is refused. On failure only error is set; options filled
// by earlier calls stay as they are.
bool ParseSimFault(const std::string& fault, SimOptions& options, std::string& error) {
    const std::size_t eq = fault.find('=');
    const std::string key = fault.substr(0, eq);
    const bool hasValue = eq != std::string::npos;
    const std::string value = hasValue ? fault.substr(eq + 1) : std::string();
    // bad sets error and yields false, so each branch can simply return it.
    auto bad = [&](const std::string& what) {
        error = Tr("bad simulator fault '{1}': {2}", {fault, what});
        return false;
    };
    // Passes only when the fault had no '=' at all.
    auto noValue = [&] { return hasValue ? bad(Tr("{1} takes no value", {key})) : true; };
    std::uint32_t n = 0;

    if (key == "no-adapter") {
        if (!noValue()) return false;
        options.noAdapter = true;
    } else if (key == "no-chip") {
        if (value == "high") options.noChip = SimOptions::DataStuck::High;
        else if (value == "low") options.noChip = SimOptions::DataStuck::Low;
        else return bad(Tr("use no-chip=high or no-chip=low (the level the data line is stuck at)"));
    } else if (key == "echo") {
        if (value == "stuck") options.echo = SimOptions::Echo::Stuck;
        else if (value == "none") options.echo = SimOptions::Echo::None;
        else return bad(Tr("use echo=stuck (the echo input always reads \"arrived\", as with the adapter unplugged) "
                        "or echo=none (it never changes)"));
    } else if (key == "slow-echo") {
        if (!parseDecimal(value, 1, 1000000, n)) return bad(Tr("use slow-echo=N with N status reads, 1 to 1000000"));
        options.echoReads = static_cast<int>(n);
    } else if (key == "stuck-bits" || key == "leaky-bits") {
        const std::size_t colon = value.find(':');
        std::uint32_t address = 0, mask = 0;
        // The value is split at the first colon. For example "stuck-bits=1A:0x80" gives address
        // 1Ah and mask 80h. A mask of 0 is refused because it would change no bit.
        if (colon == std::string::npos || !parseHexNumber(value.substr(0, colon), 0x7FFF, address) ||
            !parseHexNumber(value.substr(colon + 1), 0xFF, mask) || mask == 0)
            return bad(Tr("use {1}=ADDR:MASK, a hex byte address 0..7FFF and a non-zero hex bit mask", {key}));
        // Each occurrence appends an entry, so repeated or duplicate addresses are all kept.
        auto& list = key == "stuck-bits" ? options.stuckBits : options.leakyBits;
        list.push_back({address, static_cast<std::uint8_t>(mask)});
    } else if (key == "erase-fails") {
        if (!noValue()) return false;
        options.eraseFails = true;
    } else if (key == "config-stuck") {
        if (!parseDecimal(value, 0, 13, n)) return bad(Tr("use config-stuck=IDX with a configuration byte index 0..13"));
        // Repeats accumulate: config-stuck=3 and then config-stuck=5 leave bits 3 and 5 set,
        // giving 0028h.
        options.configStuckMask = static_cast<std::uint16_t>(options.configStuckMask | (1u << n));
    } else if (key == "id-stuck") {
        if (!parseDecimal(value, 0, 3, n)) return bad(Tr("use id-stuck=N with an ID word 0..3"));
        // Same accumulation as config-stuck. Indexes 0..3 fit the 8-bit mask.
        options.idStuckMask = static_cast<std::uint8_t>(options.idStuckMask | (1u << n));
    } else if (key == "id0") {
        if (!parseHexNumber(value, 0xFFFF, n)) return bad(Tr("use id0=VALUE with a hex word 0..FFFF"));
        options.id0 = static_cast<std::uint16_t>(n);
    } else if (key == "protected") {
        if (!noValue()) return false;
        options.codeProtected = true;
    } else if (key == "revision") {
        if (!parseDecimal(value, 0, 31, n)) return bad(Tr("use revision=N with a silicon revision 0..31"));
        options.revision = static_cast<std::uint8_t>(n);
        // A separate flag is kept so that revision=0 is still applied.
        options.revisionGiven = true;
    } else if (key == "slow-edges") {
        if (!parseDecimal(value, 1, 1000, n))
            return bad(Tr("use slow-edges=US, the microseconds (1 to 1000) the data input lags the data line"));
        // Microseconds become nanoseconds, e.g. slow-edges=5 gives 5000.
        options.slowEdgesNs = n * 1000;
    } else {
        return bad(Tr("unknown fault; known: no-adapter, no-chip=high|low, echo=stuck|none, slow-echo=N, stuck-bits=ADDR:MASK, "
                   "leaky-bits=ADDR:MASK, erase-fails, config-stuck=IDX, id-stuck=N, id0=VALUE, protected, revision=N, slow-edges=US"));
    }
    return true;
}

// A fault that describes the chip's contents is put on the chip at construction and again after
// a state file was loaded, so it wins over the file.
void SimModule::applyContentFaults() noexcept {
    // Only an id0 fault that was given overrides ID word 0.
    if (options_.id0) contents().id[0] = *options_.id0;
    if (options_.codeProtected) {
        // Clearing a bit here means protected to codeProtectedAt, so all four per-panel bits and
        // the boot bit are cleared.
        contents().config[chip::Config5L] = static_cast<std::uint8_t>(contents().config[chip::Config5L] & ~0x0F);
        contents().config[chip::Config5H] = static_cast<std::uint8_t>(contents().config[chip::Config5H] & ~chip::BootBit);
    }
    // Only the low five bits of the revision are used, e.g. revision=3 gives 23h.
    if (options_.revisionGiven) contents().devid1 = static_cast<std::uint8_t>(0x20 | (options_.revision & 0x1F));
}

} // namespace telvir
