/*
 * Turns the station's command line into a StationOptions through QCommandLineParser, and reads a
 * parallel-port base address from hexadecimal text. ParseStationOptions declares every option and
 * lets help and version end the parse with ExitOk, the text going into `message`. It then checks
 * the port choice, the address and each simulator option in turn, stopping at the first problem
 * with Error. Everything is collected in a local StationOptions and moved into the caller's only
 * when all checks pass, so on ExitOk or Error the caller's options are left as they were. Nothing
 * is printed and nothing exits here; the caller acts on the outcome and the message.
 */
#include "app/options.h"

#include "port/port_address.h"

#include "telvir_version.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace telvir::app {

// At most one prefix or suffix is stripped, tested in the order 0x, $, h. For example, " 0x378 "
// trims to "0x378", loses "0x" and reads as 378h (888), and "278h" loses its h. A combined form
// such as "0x378h" keeps its h and fails the hex read.
std::optional<std::uint16_t> ParseLptAddress(const QString& text) {
    QString t = text.trimmed();
    if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) t = t.mid(2);
    else if (t.startsWith(QLatin1Char('$'))) t = t.mid(1);
    else if (t.endsWith(QLatin1Char('h'), Qt::CaseInsensitive)) t.chop(1);
    // More than four digits is refused before the read, so a value above FFFFh never reaches the
    // cast to 16 bits. An empty remainder, as from "", "0x" or "h", is refused too.
    if (t.isEmpty() || t.size() > 4) return std::nullopt;
    bool ok = false;
    const uint value = t.toUInt(&ok, 16);
    // Non-hex digits and values outside MinLptBase..MaxLptBase both give nullopt, the same as
    // malformed text.
    if (!ok || value < MinLptBase || value > MaxLptBase) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

ParseOutcome ParseStationOptions(const QStringList& arguments, StationOptions& options, QString& message) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Тельвир update station: reprograms the module's PIC18F452 through the\n"
        "parallel-port adapter.\n"
        "Examples:\n"
        "  telvir-update\n"
        "      The station on the port the settings file names ([Port] Backend).\n"
        "  telvir-update --simulate\n"
        "      The station on the simulated module.\n"
        "  telvir-update --port ppdev:/dev/parport0 --service\n"
        "      Through the first port's ppdev node, the service commands reachable.\n"
        "  telvir-update --simulate --sim-state module.sim --sim-fault id0=1234\n"
        "      The simulated module kept in module.sim, its ID word 0 set to 1234h."));
    parser.addHelpOption();
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Print the version and exit."));
    const QCommandLineOption simulate(QStringLiteral("simulate"),
                                      QStringLiteral("Use the simulated adapter and module (the sim port backend)."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("direct | ppdev[:NODE] | auto | sim: the port backend. direct: I/O "
                                                 "instructions, root only; ppdev: /dev/parport0 or NODE, group lp; "
                                                 "auto: the /dev/parportN at the base if this user may open it, else "
                                                 "direct. Default: the settings file's [Port] Backend, else direct."),
                                  QStringLiteral("BACKEND"));
    const QCommandLineOption lpt(QStringLiteral("lpt"),
                                 QStringLiteral("378 | 278 | 3BC or a base the kernel lists: the parallel port's base "
                                                "address in hex (default: the settings file's AdrLpt, else 378)."),
                                 QStringLiteral("ADDR"));
    const QCommandLineOption fault(QStringLiteral("sim-fault"),
                                   QStringLiteral("A fault of the simulated module (repeatable): no-adapter | "
                                                  "no-chip=high|low | echo=stuck|none | slow-echo=N | stuck-bits=ADDR:MASK | "
                                                  "leaky-bits=ADDR:MASK | erase-fails | config-stuck=IDX | id-stuck=N | id0=VALUE | "
                                                  "protected | revision=N | slow-edges=US."),
                                   QStringLiteral("FAULT"));
    const QCommandLineOption silicon(
        QStringLiteral("sim-silicon"),
        QStringLiteral("One reading of a point the chip's documents leave open (repeatable; the first value of each is "
                       "the default): row-erase=self-timed|clock-high | eecon1=zero|unknown | buffer=erased|stale | "
                       "config-goto=not-needed|needed | bulk-erase-config=reset|keep | strict (every second value)."),
        QStringLiteral("KEY=VALUE"));
    const QCommandLineOption seed(QStringLiteral("sim-seed"),
                                  QStringLiteral("Seed of what --sim-silicon leaves undefined (default 1)."),
                                  QStringLiteral("N"));
    const QCommandLineOption echoUs(QStringLiteral("sim-echo-us"),
                                    QStringLiteral("Echo delay of the simulated delay element in microseconds (default 10)."),
                                    QStringLiteral("US"));
    const QCommandLineOption realtime(QStringLiteral("sim-realtime"),
                                      QStringLiteral("Let the simulated module's time pass on the wall clock (a run takes as long "
                                                     "as on the adapter)."));
    const QCommandLineOption state(QStringLiteral("sim-state"),
                                   QStringLiteral("State file of the simulated module: loaded at start when present, saved at exit."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption ini(QStringLiteral("ini"),
                                 QStringLiteral("Settings file to read. Default: the first found of telvir-update.ini in the "
                                                "working folder, $XDG_CONFIG_HOME/telvir/telvir-update.ini and "
                                                "/etc/telvir/telvir-update.ini."),
                                 QStringLiteral("FILE"));
    const QCommandLineOption service(QStringLiteral("service"),
                                     QStringLiteral("Service access: keep \"Парам.\" visible and offer the access code field."));
    const QCommandLineOption forceLpt(QStringLiteral("force-lpt"),
                                      QStringLiteral("Drive --lpt even where no parallel port is known to sit (not 378, 278, "
                                                     "3BC or a port the kernel lists); settings: [Port] ForceLptBase=1."));
    parser.addOptions({version, simulate, port, lpt, forceLpt, fault, silicon, seed, echoUs, realtime, state, ini, service});

    // parse() is used rather than process(), so the parser neither prints nor exits and every
    // outcome returns to the caller. An unknown option makes it fail, and its errorText becomes
    // the message.
    if (!parser.parse(arguments)) {
        message = parser.errorText();
        return ParseOutcome::Error;
    }
    // The toolkit's own options are not offered, so --help-all shows the same help.
    if (parser.isSet(QStringLiteral("help")) || parser.isSet(QStringLiteral("help-all"))) {
        message = parser.helpText();
        return ParseOutcome::ExitOk;
    }
    // Help is tested first, so a line with both help and version gets the help text. The trailing
    // newline lets the caller print the message as it is.
    if (parser.isSet(version)) {
        message = QStringLiteral("telvir-update " TELVIR_VERSION "\n");
        return ParseOutcome::ExitOk;
    }
    // Positional arguments are refused only after help and version, so "--help extra" still shows
    // the help.
    if (!parser.positionalArguments().isEmpty()) {
        message = QStringLiteral("Unexpected argument \"%1\"; see --help.").arg(parser.positionalArguments().first());
        return ParseOutcome::Error;
    }

    StationOptions parsed;
    // --port is parsed first so that the --simulate check below can see which backend it named.
    // ParsePortChoice's own error text is passed through unchanged.
    if (parser.isSet(port)) {
        std::string error;
        if (!ParsePortChoice(parser.value(port).toStdString(), parsed.port, error)) {
            message = QString::fromStdString(error);
            return ParseOutcome::Error;
        }
    }
    // --simulate counts as a port choice too. When neither option is given, portGiven stays false
    // and parsed.port keeps its default.
    parsed.portGiven = parser.isSet(port) || parser.isSet(simulate);
    if (parser.isSet(simulate)) {
        // "--port sim" together with --simulate agrees and is accepted. Any other backend named
        // alongside --simulate is refused, rather than letting one of the two silently win.
        if (parser.isSet(port) && parsed.port.kind != PortChoice::Kind::Sim) {
            message = QStringLiteral("--simulate and --port %1 contradict each other; give one of them.")
                          .arg(parser.value(port));
            return ParseOutcome::Error;
        }
        parsed.port.kind = PortChoice::Kind::Sim;
    }
    if (parser.isSet(lpt)) {
        parsed.lpt = ParseLptAddress(parser.value(lpt));
        if (!parsed.lpt) {
            message = QStringLiteral("Bad port address \"%1\"; give it in hexadecimal, for example 378 or 0x278.")
                          .arg(parser.value(lpt));
            return ParseOutcome::Error;
        }
    }
    parsed.forceLpt = parser.isSet(forceLpt);
    // Each --sim-fault is applied to parsed.sim in the order given, and the first one
    // ParseSimFault rejects ends the parse with its own text. Faults are parsed before the check
    // that needs the simulator, so a malformed fault given without --simulate reports the fault's
    // error first.
    for (const QString& faultText : parser.values(fault)) {
        std::string error;
        if (!ParseSimFault(faultText.toStdString(), parsed.sim, error)) {
            message = QString::fromStdString(error);
            return ParseOutcome::Error;
        }
    }
    for (const QString& reading : parser.values(silicon)) {
        std::string error;
        if (!ParseSimSilicon(reading.toStdString(), parsed.sim, error)) {
            // Unlike a fault's error, this one is prefixed with the option's name.
            message = QStringLiteral("--sim-silicon ") + QString::fromStdString(error);
            return ParseOutcome::Error;
        }
    }
    if (parser.isSet(seed)) {
        bool ok = false;
        // toULongLong reads base 10 here, so a hex form such as "0x10" is a bad seed.
        const qulonglong value = parser.value(seed).toULongLong(&ok);
        if (!ok) {
            message = QStringLiteral("Bad seed \"%1\"; give a whole number, for example 1.").arg(parser.value(seed));
            return ParseOutcome::Error;
        }
        parsed.sim.seed = value;
    }
    if (parser.isSet(echoUs)) {
        bool ok = false;
        const double us = parser.value(echoUs).toDouble(&ok);
        // The test is written as a negation so that a NaN, for which every comparison is false, is
        // refused along with negatives. The upper bound keeps the nanosecond value within 32 bits.
        if (!ok || !(us >= 0.0) || us > 1000000.0) {
            message = QStringLiteral("Bad echo delay \"%1\"; give microseconds from 0 to 1000000, for example 10.")
                          .arg(parser.value(echoUs));
            return ParseOutcome::Error;
        }
        // Microseconds become nanoseconds rounded to the nearest whole number. For example, 10
        // gives 10000, and 0.0007 gives 0.7 + 0.5 = 1.2, truncated to 1. The 1000000 limit gives
        // 1000000000, below the uint32 maximum of about 4.29e9.
        parsed.sim.echoDelayNs = static_cast<std::uint32_t>(us * 1000.0 + 0.5);
    }
    parsed.sim.realtime = parser.isSet(realtime);
    parsed.simState = parser.value(state);
    // This is checked against parsed.simulated() after --port and --simulate are both resolved, so
    // "--port sim" without --simulate also permits these options.
    if ((parser.isSet(fault) || parser.isSet(silicon) || parser.isSet(seed) || parser.isSet(state) ||
         parser.isSet(echoUs) || parser.isSet(realtime)) &&
        !parsed.simulated()) {
        message = QStringLiteral("--sim-fault, --sim-silicon, --sim-seed, --sim-echo-us, --sim-realtime and --sim-state "
                                 "need the simulated adapter; add --simulate.");
        return ParseOutcome::Error;
    }
    parsed.ini = parser.value(ini);
    parsed.service = parser.isSet(service);
    options = std::move(parsed);
    return ParseOutcome::Run;
}

} // namespace telvir::app
