// Helpers every command of telvir-prog shares.
#include "cli/command.h"

#include "common/translation.h"

#include <cstdio>
#include <exception>

namespace telvir::cli {

// A false return from Ensure becomes a PortError that carries the text of the tick check's last
// judgement, so the command ends without reaching the chip.
void requireTick(Rig& rig, CliUi& ui) {
    if (!rig.tickCheck->Ensure(ui)) throw PortError(rig.tickCheck->lastJudgement().text);
}

// A failure gives exit code ExitFailed, the word "FAILED" and empty data; success gives the
// default Outcome, which is ExitOk and "OK".
Outcome judged(bool ok) { return ok ? Outcome{} : Outcome{ExitFailed, "FAILED", json::object()}; }

std::uint32_t parseNumber(const std::string& text, std::uint32_t max, bool hexDefault, const char* what) {
    std::string t = text;
    int base = hexDefault ? 16 : 10;
    // A 0x prefix or a trailing h forces base 16 whatever hexDefault says, so "0x1F" and "1Fh"
    // both give 31.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
        t = t.substr(2);
        base = 16;
    } else if (t.size() > 1 && (t.back() == 'h' || t.back() == 'H')) {
        t.pop_back();
        base = 16;
    }
    std::size_t used = 0;
    unsigned long long v = 0;
    // Signs are refused here because stoull would accept a leading '-'.
    bool ok = !t.empty() && t[0] != '-' && t[0] != '+';
    if (ok) {
        try {
            v = std::stoull(t, &used, base);
        } catch (const std::exception&) {
            ok = false;
        }
    }
    // If used is shorter than the text, there were trailing characters, so "12g" is refused.
    if (!ok || used != t.size() || v > max)
        throw UsageError(Tr("bad {1} '{2}': expected a number from 0 to {3}",
                            {Tr(what), text, hexDefault ? hex(max) + "h" : std::to_string(max)}));
    return static_cast<std::uint32_t>(v);
}

} // namespace telvir::cli
