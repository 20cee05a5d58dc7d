// The session a command of telvir-prog works on, and the figures of --stats.
#include "cli/command.h"

#include "common/translation.h"
#include "port/port_factory.h"
#include <cstdio>

namespace telvir::cli {

// Turns the --sim-* options into the simulated port's settings. Faults and silicon readings are
// parsed in the order given, into the same SimOptions, and the first one that fails throws a
// UsageError. Options not given keep SimOptions' defaults.
SimOptions simOptions(const Options& o) {
    SimOptions so;
    for (const auto& f : o.simFaults) {
        std::string error;
        if (!ParseSimFault(f, so, error)) throw UsageError("--sim-fault " + f + ": " + error);
    }
    for (const auto& reading : o.simSilicon) {
        std::string error;
        if (!ParseSimSilicon(reading, so, error)) throw UsageError("--sim-silicon: " + error);
    }
    if (o.simSeed) so.seed = *o.simSeed;
    // Microseconds become whole nanoseconds, rounded to the nearest by adding 0.5 before
    // truncation. 10 us gives 10000 ns, and 2.5004 us gives 2500.9, so 2500 ns.
    if (o.simEchoUs) so.echoDelayNs = static_cast<std::uint32_t>(*o.simEchoUs * 1000.0 + 0.5);
    if (o.simPortUs) so.portAccessNs = static_cast<std::uint32_t>(*o.simPortUs * 1000.0 + 0.5);
    so.realtime = o.simRealtime;
    return so;
}

// Opens the port and builds the rig; PortError when the port cannot be used.
void buildRig(Rig& rig, CliUi& ui, const Options& o, const Settings& settings, std::uint16_t lptBase, bool changesChip,
              bool forceBase) {
    // The port comes from --simulate first, then --port, then the settings file's [Port] Backend.
    // When none is given, the default-constructed PortChoice stays.
    PortChoice choice;
    if (o.simulate) {
        choice.kind = PortChoice::Kind::Sim;
    } else if (!o.port.empty()) {
        std::string error;
        if (!ParsePortChoice(o.port, choice, error)) throw UsageError("--port " + o.port + ": " + error);
    } else if (!settings.PortBackend.empty()) {
        std::string error;
        if (!ParsePortChoice(settings.PortBackend, choice, error))
            throw UsageError(Tr("settings file: [Port] Backend={1}: {2}", {settings.PortBackend, error}));
    }
    const bool sim = choice.kind == PortChoice::Kind::Sim;
    // --sim-echo is refused whenever it is given, whatever the port.
    if (o.simEcho)
        throw UsageError(Tr("--sim-echo N (status reads) is retired: the simulated echo now follows the strobe after a"
                            " modelled delay; use --sim-echo-us US (default 10), or --sim-fault slow-echo=N for a minimum"
                            " number of status reads"));
    // These options are judged against the resolved choice, so they are accepted when the settings
    // file, rather than --simulate, selects the simulated port.
    if (!sim && (!o.simState.empty() || !o.simFaults.empty() || !o.simSilicon.empty() || o.simSeed || o.simEchoUs ||
                 o.simPortUs || o.simRealtime || !o.trace.empty()))
        throw UsageError(Tr("--sim-state, --sim-fault, --sim-silicon, --sim-seed, --sim-echo-us, --sim-port-us,"
                            " --sim-realtime and --trace need the simulated port (--simulate)"));
    SessionOptions so;
    so.port = choice;
    so.base = lptBase;
    so.forceBase = forceBase;
    // simOptions runs only for the simulated port, which is the only port where the check above
    // lets --sim-fault and --sim-silicon through.
    so.sim = sim ? simOptions(o) : SimOptions{};
    so.simState = o.simState;
    so.trace = o.trace;
    so.changesChip = changesChip;
    so.journalSource = "cli";
    rig.session = Session::open(so);
    Session& session = *rig.session;
    ApplySettings(settings, session.image);
    session.attachView(ui);
    // These pointers all point into the session that rig.session holds, so they stay valid only
    // while that session does.
    rig.image = &session.image;
    rig.sim = session.sim();
    rig.lines = &session.lines();
    rig.icsp = &session.icsp();
    rig.ops = &session.device();
    rig.config = &session.config();
    rig.ids = &session.ids();
    rig.station = &session.station();
    rig.tickCheck = &session.tickCheck();
    // The option is checked by its parser; a setting that names no profile leaves the station's.
    TimingProfile profile = TimingProfile::Station;
    // The parse result is ignored: a text that names no profile leaves profile at Station.
    // --profile, when given, takes the place of the setting.
    ParseTimingProfile(o.profile ? *o.profile : settings.Profile, profile);
    rig.tickCheck->setProfile(profile);
    // What the main window does when it is created: lines at rest, the image erase-filled.
    rig.lines->InitLines();
    rig.image->EraseFill();
}

// A limit needs a plan, a tick check that has measured at least one tick, and a port access time
// above zero. The negated comparison also rejects a NaN time.
std::optional<UpdateLimit> commandLimit(const Rig& rig) {
    if (!rig.plan || !rig.tickCheck || rig.tickCheck->measuringTicks() == 0) return std::nullopt;
    const double accessUs = rig.tickCheck->lastMeasurement().accessNs / 1000.0;
    if (!(accessUs > 0)) return std::nullopt;
    return LimitFor(*rig.plan, accessUs);
}

// This only acts when the simulated chip counted a violation. A real port has no counters and
// leaves the outcome as it is.
void failOnTimingViolations(const Rig& rig, CliUi& ui, Outcome& outcome) {
    if (!rig.sim || rig.sim->counters().violations == 0) return;
    const auto& c = rig.sim->counters();
    std::string rules;
    // Index i of the counters pairs with ChipRules[i]. Only rules that fired are listed, joined by
    // commas, each with its id, description and count; a count of 3 selects the plural "3 times".
    for (std::size_t i = 0; i < c.rules.size(); ++i)
        if (c.rules[i])
            rules += (rules.empty() ? "" : ", ") +
                     TrN("{1} ({2}, {3} time)", "{1} ({2}, {3} times)", c.rules[i],
                         {ChipRules[i].id, Tr(ChipRules[i].what), std::to_string(c.rules[i])});
    const std::string text = TrN("the simulated chip counted {1} timing violation: {2}; what it did cannot be trusted on a"
                                 " real chip",
                                 "the simulated chip counted {1} timing violations: {2}; what it did cannot be trusted on"
                                 " a real chip",
                                 c.violations, {std::to_string(c.violations), rules});
    ui.note(text);
    outcome.data["timingViolations"] = text;
    // Whatever the command found, a run that broke the chip's timing rules is not a good one.
    if (outcome.code == ExitOk) {
        outcome.code = ExitFailed;
        outcome.result = "X";
    }
}

// Builds the --stats figures as JSON, and each group appears only when its source exists. The
// limit needs a plan and a measurement, the verify figures need a verify, and the port counters
// need the simulated port.
json statsJson(const Rig& rig) {
    json s;
    if (const auto limit = commandLimit(rig)) {
        s["limitSeconds"] = limit->seconds;
        s["limit"] = {{"portAccesses", limit->portAccesses},
                      {"portAccessUs", limit->portAccessUs},
                      {"accessSeconds", limit->accessSeconds},
                      {"holdSeconds", limit->holdSeconds},
                      {"bytesRead", rig.plan->bytesRead},
                      {"wordsWritten", rig.plan->wordsWritten},
                      {"programCycles", rig.plan->programCycles},
                      {"codeErases", rig.plan->codeErases},
                      {"rowErases", rig.plan->rowErases},
                      {"eepromBytes", rig.plan->eepromBytes}};
    }
    const std::uint64_t verifyTicks = rig.verify ? rig.verify->ticks : 0;
    // These are the command's own ticks: the port's total minus the device-ID check's and the
    // verify's, which are reported apart. With 1000 ticks in all, 100 for the check and 300 for
    // the verify, this gives 600. Without lines it is 0.
    s["ticks"] = rig.lines ? rig.lines->tickCount() - rig.checkTicks - verifyTicks : 0;
    if (rig.verify) {
        s["verifyTicks"] = rig.verify->ticks;
        s["verifySeconds"] = static_cast<double>(rig.verify->ns) / 1e9;
    }
    s["checkTicks"] = rig.checkTicks;
    s["measuringTicks"] = rig.tickCheck ? rig.tickCheck->measuringTicks() : 0;
    if (rig.tickCheck) s["profile"] = ProfileName(rig.tickCheck->activeProfile());
    if (rig.sim) {
        const auto& c = rig.counters();
        s["modelledSeconds"] = static_cast<double>(rig.sim->modelledNs()) / 1e9;
        // Reads and writes likewise leave out the check's, which are reported separately.
        s["portReads"] = c.portReads - rig.checkReads;
        s["portWrites"] = c.portWrites - rig.checkWrites;
        s["checkPortReads"] = rig.checkReads;
        s["checkPortWrites"] = rig.checkWrites;
        s["timingViolations"] = c.violations;
        json rules = json::object();
        // Every rule is listed by id, including those with a count of zero.
        for (std::size_t i = 0; i < c.rules.size(); ++i) rules[ChipRules[i].id] = c.rules[i];
        s["violationsByRule"] = rules;
        s["rowErases"] = c.rowErases;
        s["programCycles"] = c.programCycles;
        s["codeErases"] = c.codeErases;
        s["eepromWrites"] = c.eepromWrites;
        s["silicon"] = DescribeSilicon(rig.sim->options().silicon);
        s["seed"] = rig.sim->options().seed;
    }
    return s;
}

// Prints the same figures as text, each line starting with "stats:". The command's ticks subtract
// the check and verify ticks just as statsJson does.
void printStats(const Rig& rig, std::FILE* out) {
    if (!rig.lines) {
        std::fprintf(out, "stats: the port was not used\n");
        return;
    }
    std::fprintf(out, "stats: ticks %llu, measuring ticks %llu",
                static_cast<unsigned long long>(rig.lines->tickCount() - rig.checkTicks -
                                                (rig.verify ? rig.verify->ticks : 0)),
                static_cast<unsigned long long>(rig.tickCheck ? rig.tickCheck->measuringTicks() : 0));
    if (rig.sim) {
        const auto& c = rig.counters();
        std::fprintf(out, ", modelled time %.3f s, port reads %llu, port writes %llu, timing violations %llu, row erases %llu,"
                    " program cycles %llu, erases by code %llu, EEPROM bytes written %llu",
                    static_cast<double>(rig.sim->modelledNs()) / 1e9,
                    static_cast<unsigned long long>(c.portReads - rig.checkReads),
                    static_cast<unsigned long long>(c.portWrites - rig.checkWrites),
                    static_cast<unsigned long long>(c.violations), static_cast<unsigned long long>(c.rowErases),
                    static_cast<unsigned long long>(c.programCycles), static_cast<unsigned long long>(c.codeErases),
                    static_cast<unsigned long long>(c.eepromWrites));
        // The silicon and seed line appears only when the readings differ from a
        // default-constructed SiliconReadings.
        if (!(rig.sim->options().silicon == SiliconReadings{}))
            std::fprintf(out, "\nstats: silicon %s, seed %llu", DescribeSilicon(rig.sim->options().silicon).c_str(),
                        static_cast<unsigned long long>(rig.sim->options().seed));
        // Unlike the JSON, only rules with a non-zero count get a line here.
        for (std::size_t i = 0; i < c.rules.size(); ++i)
            if (c.rules[i])
                std::fprintf(out, "\nstats: violation %s (%s): %llu", ChipRules[i].id, ChipRules[i].what,
                            static_cast<unsigned long long>(c.rules[i]));
    } else {
        std::fprintf(out, " (port access counts are kept by the simulated port only)");
    }
    std::fprintf(out, "\n");
    if (rig.verify)
        std::fprintf(out, "stats: verify after the write (not counted above): ticks %llu, %.3f s%s\n",
                    static_cast<unsigned long long>(rig.verify->ticks), static_cast<double>(rig.verify->ns) / 1e9,
                    rig.sim ? " modelled" : "");
    // This line repeats commandLimit's conditions, so it is absent without a plan, without
    // measured ticks or without a positive access time.
    if (const auto limit = commandLimit(rig)) {
        const UpdatePlan& p = *rig.plan;
        std::fprintf(out, "stats: limit %.3f s: %llu port accesses at %.3f us = %.3f s (%llu bytes read, %llu words written),"
                    " holds %.3f s (%llu program cycles, %llu erases by code, %llu row erases, %llu EEPROM bytes)\n",
                    limit->seconds, static_cast<unsigned long long>(limit->portAccesses), limit->portAccessUs,
                    limit->accessSeconds, static_cast<unsigned long long>(p.bytesRead),
                    static_cast<unsigned long long>(p.wordsWritten), limit->holdSeconds,
                    static_cast<unsigned long long>(p.programCycles), static_cast<unsigned long long>(p.codeErases),
                    static_cast<unsigned long long>(p.rowErases), static_cast<unsigned long long>(p.eepromBytes));
    }
    // The device-ID check gets its own line only when it used ticks. Its port counts are shown
    // only on the simulated port.
    if (rig.checkTicks > 0) {
        std::fprintf(out, "stats: device-ID check before the command (not counted above): ticks %llu",
                    static_cast<unsigned long long>(rig.checkTicks));
        if (rig.sim)
            std::fprintf(out, ", port reads %llu, port writes %llu", static_cast<unsigned long long>(rig.checkReads),
                        static_cast<unsigned long long>(rig.checkWrites));
        std::fprintf(out, "\n");
    }
}

} // namespace telvir::cli
