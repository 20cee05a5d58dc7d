// telvir-prog: the command-line programmer of the Тельвир station, on the same core as the window.
#include "cli/chip_check.h"
#include "cli/cli_files.h"
#include "cli/cli_ui.h"
#include "cli/command.h"
#include "cli/exit_codes.h"
#include "cli/gang.h"
#include "cli/help_format.h"
#include "cli/journal_cli.h"
#include "cli/option_checks.h"
#include "cli/output_checks.h"
#include "cli/parse_errors.h"
#include "common/translation.h"
#include "core/whole_chip.h"
#include "config/bit_reference.h"
#include "config/config_sequences.h"
#include "core/station.h"
#include "icsp/device_ops.h"
#include "icsp/icsp.h"
#include "icsp/id_sequences.h"
#include "icsp/lines.h"
#include "icsp/tick_check.h"
#include "image/builtin_image.h"
#include "image/cipher.h"
#include "image/container.h"
#include "common/file_io.h"
#include "image/hex_reader.h"
#include "image/hex_writer.h"
#include "image/image_loading.h"
#include "common/failure.h"
#include "common/io_error.h"
#include "common/output_file.h"
#include "image/memory_image.h"
#include "port/port.h"
#include "port/port_factory.h"
#include "settings/settings.h"
#include "settings/settings_lookup.h"
#include "session/session.h"
#include "sim/sim_module.h"
#include "telvir_version.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace telvir::cli {
namespace {

// Every line of --help fits in 80 columns: descriptions start at column 26 and are broken by
// hand at 54 characters. The sections below are also the man page's (scripts/make-man.sh).
constexpr std::size_t HelpColumn = 26;

constexpr const char* Examples = N_(R"(
Examples:
  telvir-prog --simulate --sim-state chip.txt auto
      The automatic run on the simulated module kept in chip.txt.
  telvir-prog --port auto auto
      The automatic run on the adapter, through ppdev for a user in group lp.
  telvir-prog --simulate --sim-fault no-chip=high auto
      A run with no chip on the adapter: ends with exit status 2.
  telvir-prog --simulate read --out chip.hex
      The whole chip to Intel HEX, a backup that write restores.
  telvir-prog --simulate write --image chip.hex
      Every region of an image file, configuration last.
  telvir-prog --simulate program --image fw.hex
      Program memory from an image file, rewriting only rows that differ.
  telvir-prog --simulate config read
      The configuration bytes decoded, and the device ID.
  telvir-prog --simulate --json id read
      The ID words as one JSON object.

Exit status:
  0      success; auto ended with OK
  1      an operation failed; auto ended with X
  2      wrong connection, or no chip answers
  3      port access failed, was refused or the port is in use
  4      usage or file error, also output that could not be written
  5      the automatic run was stopped before its last step
  6      with --journal-required: success, but the run was not recorded
  128+N  a second stop signal N (SIGINT, SIGTERM, SIGHUP) or one
         SIGQUIT: the lines were put at rest and the program ended
)");

// A validator's own text would join the placeholder ("INT:INT in [0 - 2]"); the option's help
// says the range in words instead.
CLI::Validator Unlabelled(CLI::Validator validator) {
    validator.description("");
    return validator;
}

} // namespace

int Main(int argc, char** argv) {
    // A reader that goes away (telvir-prog ... | head -1) must not kill the programmer in the
    // middle of an operation with the programming voltage on and the state unsaved: output
    // then just goes nowhere and the command runs to its end.
    std::signal(SIGPIPE, SIG_IGN);
    // --json is read by scripts: its object (the error texts in it too) is the same in every
    // language, so with it the program stays English. A gang's module is run with --json and
    // --json-in-language: its error goes into the gang's table in the user's language.
    auto given = [&](const char* flag) { return std::any_of(argv + 1, argv + argc, [&](const char* a) { return std::string(a) == flag; }); };
    if (!given("--json") || given("--json-in-language")) InitTranslations();
    // Several ports (or simulated modules): one process of this program per module.
    try {
        if (const auto gang = ParseGang(argc, argv)) return RunGang(*gang, "/proc/self/exe");
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "telvir-prog: %s\n", e.what());
        return ExitUsage;
    }
    Options o;
    // Named, not taken from argv[0]: the usage line stays one width wherever the program lies.
    CLI::App app{N_("telvir-prog: in-circuit programmer of the Тельвир module's PIC18F452"), "telvir-prog"};
    // --help in the user's language (every subcommand shares this formatter).
    auto formatter = std::make_shared<TranslatingFormatter>();
    formatter->column_width(HelpColumn);
    for (const char* label : {N_("Usage"), N_("OPTIONS"), N_("SUBCOMMAND"), N_("REQUIRED")}) formatter->label(label, Tr(label));
    // The group headings, for the catalogue (TranslatingFormatter translates them where shown).
    [[maybe_unused]] static constexpr const char* Headings[] = {N_("Options"), N_("Positionals"), N_("Subcommands")};
    app.formatter(formatter);
    app.set_help_flag("-h,--help", "print this help and exit");
    // CLI11's errors and its closing hint in the user's language.
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        const auto* parse = dynamic_cast<const CLI::ParseError*>(&e);
        return (parse ? ParseErrorText(*parse) : std::string(e.what())) + "\n" + Tr("Run with --help for more information.") +
               "\n";
    });
    app.footer(Examples);
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", "telvir-prog " TELVIR_VERSION, "print the version and exit");
    app.add_option("--port", o.port,
                   "direct | ppdev[:NODE] | auto | sim: the port backend\n"
                   "(default: the settings file's [Port] Backend, else\n"
                   "direct). auto: the /dev/parportN at the base if this\n"
                   "user may open it (group lp), else direct as root.\n"
                   "Given 2-8 times: a gang run, the command on one\n"
                   "module per port at once")
        ->type_name("BACKEND");
    app.add_flag("--simulate", o.simulate, "the same as --port sim");
    app.add_option("--lpt", o.lpt,
                   "378 | 278 | 3BC or a base the kernel lists: the\n"
                   "port's base address in hex (default: the settings\n"
                   "file's AdrLpt, else 378)")
        ->type_name("ADDR");
    app.add_flag("--force-lpt", o.forceLpt,
                 "drive --lpt even where no parallel port is known to\n"
                 "sit; settings file: [Port] ForceLptBase=1");
    app.add_option("--ini", o.ini,
                   "settings file (default: the first found of\n"
                   "./telvir-prog.ini, $XDG_CONFIG_HOME/telvir/ and\n"
                   "/etc/telvir/telvir-prog.ini)")
        ->type_name("FILE");
    app.add_option("--sim-state", o.simState, "simulated module's state: loaded before, saved after;\n"
                                              "given 2-8 times: a gang run, one module per file")
        ->type_name("FILE");
    app.add_option("--sim-fault", o.simFaults,
                   "a fault of the simulated module (repeatable):\n"
                   "no-adapter | no-chip=high|low | echo=stuck|none |\n"
                   "slow-echo=N | stuck-bits=ADDR:MASK |\n"
                   "leaky-bits=ADDR:MASK | erase-fails |\n"
                   "config-stuck=IDX | id-stuck=N | id0=VALUE |\n"
                   "protected | revision=N | slow-edges=US.\n"
                   "In a gang run, N:FAULT is module N's only")
        ->type_name("FAULT");
    app.add_option("--sim-silicon", o.simSilicon,
                   "one reading of a point the chip's documents leave\n"
                   "open (repeatable; the first value of each is the\n"
                   "default): row-erase=self-timed|clock-high |\n"
                   "eecon1=zero|unknown | buffer=erased|stale |\n"
                   "config-goto=not-needed|needed |\n"
                   "bulk-erase-config=reset|keep | strict (every second\n"
                   "value; see docs/sim.md)")
        ->type_name("READING");
    app.add_option("--sim-seed", o.simSeed,
                   "seed of what --sim-silicon leaves undefined\n"
                   "(EECON1, holding registers after entry; default 1):\n"
                   "one seed, one run")
        ->type_name("N");
    app.add_option("--sim-echo", o.simEcho, "retired: use --sim-echo-us")->group("");
    app.add_option("--sim-echo-us", o.simEchoUs,
                   "the simulated echo's delay, 0 to 1000000 us (default\n"
                   "10)")
        ->type_name("US")
        ->check(Unlabelled(FiniteNumber()))
        ->check(Unlabelled(CLI::Range(0.0, 1000000.0)));
    app.add_option("--sim-port-us", o.simPortUs,
                   "one simulated port access, 0.001 to 1000 us (default\n"
                   "1)")
        ->type_name("US")
        ->check(Unlabelled(FiniteNumber()))
        ->check(Unlabelled(CLI::Range(0.001, 1000.0)));
    app.add_flag("--sim-realtime", o.simRealtime,
                 "the simulated module's time passes on the wall clock\n"
                 "too (a run takes as long as on the adapter)");
    app.add_option("--trace", o.trace, "every line change of the simulated adapter as VCD\n"
                                       "(in a gang run, one per module, in order)")
        ->type_name("FILE.vcd");
    app.add_option("--profile", o.profile,
                   "station | fast: the timing profile (default: the\n"
                   "settings file's [Timing] Profile, else station).\n"
                   "fast: clock phases at port speed after a check of\n"
                   "the lines; every hold stays")
        ->type_name("PROFILE")
        ->check(Unlabelled(CLI::IsMember({"station", "fast"})));
    app.add_flag("--stats", o.stats,
                 "at the end: ticks, modelled time, port accesses,\n"
                 "timing violations, erase and programming cycles");
    app.add_flag("-q,--quiet", o.quiet, "only the closing result line");
    app.add_flag("-v,--verbose", o.verbose,
                 "each operation's step lines, start and end, with\n"
                 "timings, on standard error");
    app.add_flag("--json", o.json, "one JSON object (result, log, stats) instead of text");
    bool jsonInLanguage = false;  // read before parsing, above
    app.add_flag("--json-in-language", jsonInLanguage, "for a gang's modules: --json's texts in the user's language")
        ->group("");

    auto* cAuto = app.add_subcommand("auto", "the automatic run: erase, configure, program,\n"
                                             "verify, protect, ID words");
    cAuto->add_option("--stop-after-step", o.stopAfterStep, "press \"СТОП\" after step N (1 to 11)")
        ->type_name("N")
        ->check(Unlabelled(CLI::Range(1, 11)));
    cAuto->footer("Example: telvir-prog --simulate auto --stop-after-step 4");
    auto* cErase = app.add_subcommand("erase", "erase the boot block and code blocks, read,\n"
                                               "blank check");
    cErase->footer("Example: telvir-prog --simulate --sim-state chip.txt erase");
    auto* cEraseAll = app.add_subcommand("erase-all", "erase the whole chip and remove the code\n"
                                                     "protection");
    cEraseAll->footer("Example: telvir-prog --simulate --sim-fault protected erase-all");
    auto* cBlank = app.add_subcommand("blank-check", "read program memory, check that it is blank");
    cBlank->footer("Example: telvir-prog --port ppdev blank-check");
    auto* cProgram = app.add_subcommand("program", "program memory from the built-in image or\n"
                                                   "--image FILE");
    cProgram->add_option("--image", o.image,
                         "image file: .hex (.ihx, .ihex), .crp (enciphered) or\n"
                         ".bin (raw from address 0)")
        ->type_name("FILE")
        ->check(ExistingInputFile());
    cProgram->footer("Example: telvir-prog --simulate program --image fw.hex");
    auto* cWrite = app.add_subcommand("write", "every region of an image file: program memory,\n"
                                               "ID locations, data EEPROM, configuration last");
    cWrite->add_option("--image", o.image, "image file: .hex (.ihx, .ihex), .crp or .bin")
        ->type_name("FILE")
        ->check(ExistingInputFile())
        ->required();
    cWrite->add_flag("--allow-id0", o.allowId0,
                     "write an ID word 0 (200000h) other than FFFFh; the\n"
                     "station's connection check refuses such a module\n"
                     "from then on");
    for (CLI::App* writes : {cProgram, cWrite})
        writes->add_flag("--no-verify", o.noVerify,
                         "skip the verify after the write (program memory\n"
                         "read back once the programming voltage was off);\n"
                         "the result then says \"not verified\"");
    cWrite->footer("Example: telvir-prog --simulate write --image chip.hex");
    auto* cVerify = app.add_subcommand("verify", "compare the chip with the built-in image or\n"
                                                 "with every region of --image FILE");
    cVerify->add_option("--image", o.image, "image file: .hex (.ihx, .ihex), .crp or .bin")
        ->type_name("FILE")
        ->check(ExistingInputFile());
    cVerify->footer("Example: telvir-prog --simulate verify --image chip.hex");
    auto* cRead = app.add_subcommand("read", "the chip to a file: Intel HEX with every region,\n"
                                             "or .bin program memory");
    cRead->add_option("--out", o.out, "output file")->type_name("FILE")->required();
    cRead->add_option("--regions", o.regions,
                      "code | id | eeprom | config, comma-separated: the\n"
                      "regions of a HEX file (default all)")
        ->type_name("LIST");
    cRead->footer("Example: telvir-prog --simulate read --out chip.hex --regions code,config");

    auto* cId = app.add_subcommand("id", "ID locations 200000h-200007h");
    cId->require_subcommand(1);
    cId->footer("Examples: telvir-prog --simulate id read\n          telvir-prog --simulate id write 0 1455 FFFF");
    auto* cIdRead = cId->add_subcommand("read", "read the four ID words");
    cIdRead->footer("Example: telvir-prog --simulate --json id read");
    auto* cIdWrite = cId->add_subcommand("write", "write ID words 1..3 (hex) and read them back");
    cIdWrite->add_option("words", o.idWords, "W1 W2 W3 in hex")->type_name("WORD")->expected(3)->required();
    cIdWrite->footer("Example: telvir-prog --simulate id write 0 1455 FFFF");

    auto* cSerial = app.add_subcommand("serial", "factory serial number");
    cSerial->require_subcommand(1);
    cSerial->footer("Example: telvir-prog --simulate serial set 0x123456");
    auto* cSerialSet = cSerial->add_subcommand("set", "write serial number N into the ID locations\n"
                                                      "(\"Установить\")");
    cSerialSet->add_option("N", o.serial, "serial number, decimal or 0x hex, 0 to FFFFFFh")->type_name("")->required();
    cSerialSet->footer("Example: telvir-prog --simulate serial set 0x123456");

    auto* cConfig = app.add_subcommand("config", "configuration bytes 300000h-30000Dh");
    cConfig->require_subcommand(1);
    cConfig->footer("Examples: telvir-prog --simulate config read\n          telvir-prog --simulate config write --mode 2");
    auto* cConfigRead = cConfig->add_subcommand("read", "read and decode the configuration and device ID");
    cConfigRead->footer("Example: telvir-prog --simulate --json config read");
    auto* cConfigWrite = cConfig->add_subcommand("write", "write the configuration of the built-in image\n"
                                                          "(over the settings file's), read it back");
    cConfigWrite->add_option("--mode", o.configMode,
                             "0 | 1 | 2: as it stands, unprotected, code protected")
        ->type_name("MODE")
        ->check(Unlabelled(CLI::Range(0, 2)))
        ->required();
    cConfigWrite->footer("Example: telvir-prog --simulate config write --mode 1");

    auto* cImage = app.add_subcommand("image", "load an image into the memory image, dump\n"
                                               "ProgBuf and ConfigWrite");
    auto* oHex = cImage->add_option("--hex", o.hexSource, "Intel HEX file (ExecuteHex)")->type_name("FILE");
    auto* oCrp = cImage->add_option("--crp", o.crpSource, "enciphered HEX container (ExecuteCRPtoHex)")->type_name("FILE");
    auto* oRaw = cImage->add_option("--raw-crp", o.rawCrpSource,
                                    "raw enciphered image (ExecuteCRP: the last three\n"
                                    "characters of the name become crp)")
                     ->type_name("FILE");
    oHex->excludes(oCrp)->excludes(oRaw);
    oCrp->excludes(oRaw);
    cImage->add_option("--out-bin", o.outBin, "ProgBuf, 32769 bytes")->type_name("FILE")->required();
    cImage->add_option("--out-config", o.outConfig, "ConfigWrite, 14 bytes")->type_name("FILE")->required();
    cImage->footer("Example: telvir-prog image --out-bin prog.bin --out-config config.bin");
    auto* cProbe = app.add_subcommand("probe", "echo, tick duration, ID words and device ID");
    cProbe->footer("Example: telvir-prog --port ppdev:/dev/parport0 probe");
    auto* cDiagnose = app.add_subcommand("diagnose", "diagnostics for a real chip's first day, never\n"
                                                     "part of a run");
    cDiagnose->require_subcommand(1);
    auto* cDiagnoseRowErase = cDiagnose->add_subcommand(
        "row-erase", "erase the row of program memory that holds ADDR\n"
                     "and read it back: --clock held sends the row erase\n"
                     "every command sends (the NOP's 4th clock high\n"
                     "through the wait), --clock short the form the\n"
                     "station once sent (4th clock short, the wait with\n"
                     "the clock low); says erased, partly programmed or\n"
                     "unchanged (exit 1 unless erased)");
    cDiagnoseRowErase->add_option("ADDR", o.diagnoseAddress, "byte address in hex, 0 to 7FFF")->type_name("")->required();
    cDiagnoseRowErase->add_option("--clock", o.diagnoseClock, "held | short")
        ->type_name("CLOCK")
        ->check(Unlabelled(CLI::IsMember({"held", "short"})))
        ->required();
    cDiagnoseRowErase->footer("Example: telvir-prog --port ppdev diagnose row-erase 0 --clock short");
    cDiagnose->footer("Example: telvir-prog --port ppdev diagnose row-erase 0 --clock short");
    JournalOptions journalOptions;
    const JournalCommands journalCommands = AddJournalCommands(app, journalOptions);
    RefuseEmptyValues(app);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // A word that is no command leaves the parser saying only that a command is missing;
        // name the word instead.
        CLI::App* level = &app;
        while (!level->get_subcommands().empty()) level = level->get_subcommands().front();
        std::string message = ParseErrorText(e);
        int rc = 0;
        if (dynamic_cast<const CLI::RequiredError*>(&e) && level->get_require_subcommand_min() > 0) {
            std::string known;
            for (const CLI::App* sub : level->get_subcommands({})) known += (known.empty() ? "" : ", ") + sub->get_name();
            std::vector<std::string> extra = level->remaining();
            if (extra.empty()) extra = app.remaining();
            if (level == &app)
                message = extra.empty() ? Tr("a command is missing; the commands are: {1}", {known})
                                        : Tr("unknown command '{1}'; the commands are: {2}", {extra.front(), known});
            else
                message = extra.empty()
                              ? Tr("a command is missing; the commands of '{1}' are: {2}", {level->get_name(), known})
                              : Tr("unknown command '{1}'; the commands of '{2}' are: {3}",
                                   {extra.front(), level->get_name(), known});
            std::fprintf(stderr, "%s\n%s\n", message.c_str(), Tr("Run with --help for more information."));
            rc = ExitUsage;
        } else {
            rc = app.exit(e);
        }
        if (rc == 0) {
            // --help and --version: text that never reached its reader is no success either.
            if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return ExitOk;
            std::fprintf(stderr, "telvir-prog: %s\n",
                         Tr("cannot write to standard output: {1}", {SystemReason(errno ? errno : EIO)}).c_str());
            return ExitUsage;
        }
        // A script that asked for JSON gets its one object, with every key, also for a command
        // line it got wrong.
        if (std::find_if(argv + 1, argv + argc, [](const char* a) { return std::string(a) == "--json"; }) !=
            argv + argc) {
            const json j = {{"command", ""},          {"result", "ERROR"},      {"exitCode", int(ExitUsage)},
                            {"log", json::array()},   {"messages", json::array()}, {"status", json::array()},
                            {"data", {{"error", message}}}, {"stats", json::object()}};
            std::printf("%s\n", j.dump().c_str());
        }
        return ExitUsage;
    }

    if (*journalCommands.group) return RunJournalCommand(journalCommands, journalOptions);

    // The command table: the parsed command, its name in the output, whether it may change the
    // chip (its state file must then be one that can be saved), and its run function.
    struct CommandRow {
        const CLI::App* parsed;
        const char* name;
        bool changesChip;
        Outcome (*run)(Rig&, CliUi&, const Options&);
    };
    const CommandRow commands[] = {
        {cAuto, "auto", true, runAuto},
        {cErase, "erase", true, runErase},
        {cEraseAll, "erase-all", true, runEraseAll},
        {cBlank, "blank-check", false, runBlankCheck},
        {cProgram, "program", true, runProgram},
        {cVerify, "verify", false, runVerify},
        {cWrite, "write", true, runWrite},
        {cRead, "read", false, runRead},
        {cIdRead, "id read", false, runIdRead},
        {cIdWrite, "id write", true, runIdWrite},
        {cSerialSet, "serial set", true, runSerialSet},
        {cConfigRead, "config read", false, runConfigRead},
        {cConfigWrite, "config write", true, runConfigWrite},
        {cImage, "image", false, runImage},
        {cProbe, "probe", false, runProbe},
        {cDiagnoseRowErase, "diagnose row-erase", true, runDiagnoseRowErase},
    };
    const CommandRow* chosen = std::find_if(std::begin(commands), std::end(commands),
                                            [](const CommandRow& row) { return row.parsed->parsed() > 0; });
    if (chosen == std::end(commands)) {
        std::fprintf(stderr, "telvir-prog: %s\n", Tr("no command was given"));
        return ExitUsage;
    }

    // An output written to standard output (-) keeps it to itself: the lines meant for a person
    // go to standard error then, and --json, which needs it too, is refused.
    const bool stdoutTaken = IsStandardStream(o.out) || IsStandardStream(o.trace) || IsStandardStream(o.outBin) ||
                             IsStandardStream(o.outConfig);
    if (stdoutTaken && o.json) {
        std::fprintf(stderr, "telvir-prog: %s\n",
                     Tr("--json and an output to standard output (-) cannot share it; name a file for the output")
                     );
        return ExitUsage;
    }
    const bool echo = !o.quiet && !o.json;
    CliUi ui(echo, echo);
    if (stdoutTaken) ui.writeTextTo(stderr);
    ui.setVerbose(o.verbose);
    CliJournal journal(journalOptions, app);
    Rig rig;
    Outcome outcome;
    std::string command;
    auto fail = [&](int code, const char* word, const std::string& message) {
        outcome = {code, word, {{"error", message}}};
        ui.clearBar();
        std::fprintf(stderr, "telvir-prog: %s\n", message.c_str());
    };
    // From the first port access to the end: a stop signal stops, a second one (or a crash)
    // puts the lines at rest first.
    CliUi::catchInterrupt(false);
    try {
        // Settings first, as the window reads them before it loads the image.
        const fs::path iniPath = o.ini.empty() ? FindSettingsFile().path : fs::path(o.ini);
        Settings settings;
        if (!o.ini.empty()) {
            // A settings file named on the command line must be read: the defaults would drive
            // port 378h instead of the file's port.
            if (const std::string bad = CheckInputFile(iniPath, "--ini " + o.ini, MaxImageFileBytes); !bad.empty())
                throw UsageError(bad);
            settings = ParseSettings(ReadWholeFile(iniPath, MaxImageFileBytes));
        } else {
            settings = ReadSettingsFile(iniPath);
        }
        ApplySettings(settings, *rig.image);
        journal.setStationFromSettings(settings.JournalStation);
        for (const SettingsWarning& warning : settings.Warnings)
            std::fprintf(stderr, "telvir-prog: %s\n", DescribeSettingsWarning(iniPath, warning).c_str());
        // A mistyped address could drive another device's port: only --lpt overrides it.
        if (settings.PortBaseRefused && o.lpt.empty() && !*cImage)
            throw PortError(Tr("the settings file {1} gives no usable port address (AdrLpt); no port was driven. Mend "
                               "the file or give --lpt",
                               {iniPath.string()}));
        const std::uint16_t lptBase =
            o.lpt.empty() ? settings.PortBase : static_cast<std::uint16_t>(parseNumber(o.lpt, 0xFFFF, true, "--lpt"));

        // Only the image command works without a port: it never touches the chip.
        // No output may replace a file the command reads, nor another output.
        {
            const std::vector<NamedFile> outputs = {
                {"--out", o.out}, {"--trace", o.trace}, {"--out-bin", o.outBin}, {"--out-config", o.outConfig}};
            const std::vector<NamedFile> inputs = {
                {"--sim-state", o.simState},  {"--image", o.image},       {"--hex", o.hexSource},
                {"--crp", o.crpSource},       {"--raw-crp", o.rawCrpSource.empty() || IsStandardStream(o.rawCrpSource) ? o.rawCrpSource : ReplaceLastThree(o.rawCrpSource, "crp")},
                {"the settings file", iniPath.string()}, {"--journal", journalOptions.path}};
            if (const std::string clash = OutputClash(outputs, inputs); !clash.empty()) throw UsageError(clash);
            // Read's file is written only after the whole chip was read: a folder that takes no
            // file ends the command before the port is touched, with the message the write gives.
            if (*cRead && !IsStandardStream(o.out)) CheckReplaceable(o.out);
        }
        const bool changesChip = chosen->changesChip;
        if (!*cImage) buildRig(rig, ui, o, settings, lptBase, changesChip, o.forceLpt || settings.ForceLptBase);
        if (const SimModule* sim = rig.sim; sim && o.verbose)
            ui.setVerbose(true, [sim] { return static_cast<double>(sim->modelledNs()) / 1e9; });
        if (!*cImage) {
            journal.begin(rig.sim && !o.simState.empty() ? "sim:" + o.simState
                                                         : PortChoiceName(rig.session->portChoice()),
                          lptBase, (*cProgram || *cWrite || *cVerify) ? o.image : std::string(),
                          {rig.image, rig.lines, rig.icsp, rig.station});
            // The run's row is written as running once its connection check has passed.
            rig.station->onChipReached = [&journal] { journal.journal().chipReached(); };
        }

        // Image files are loaded before the chip is touched: a bad file ends here.
        if (*cProgram || *cVerify) rig.file = loadImage(rig, ui, o.image);
        if (*cWrite) rig.file = loadImageFile(o.image);
        if (CliUi::interruptedBySignal() && !*cImage)
            throw StoppedBeforeStart(Tr("stopped by a signal before the command started; nothing was done"));

        // No answer is no success: a missing chip must not read as an erased or a good one.
        if (!*cImage && !*cProbe) {
            // The check itself raises the programming voltage: the tick is measured first.
            requireTick(rig, ui);
            const std::uint64_t reads = rig.sim ? rig.sim->counters().portReads : 0;
            const std::uint64_t writes = rig.sim ? rig.sim->counters().portWrites : 0;
            const DeviceCheck check = CheckDeviceAnswers(*rig.icsp);
            rig.checkTicks = check.ticks;
            rig.codeProtected = check.codeProtected;
            if (rig.sim) {
                rig.checkReads = rig.sim->counters().portReads - reads;
                rig.checkWrites = rig.sim->counters().portWrites - writes;
            }
            rig.session->checkPort();
            // Only reading a chip that did not answer: its state file stays as it was.
            if (!check.answered) throw NoChip(NoChipMessage(check));
        }
        rig.chipTouched = !*cImage;
        if (!*cImage && !*cAuto) journal.journal().chipReached();

        command = chosen->name;
        outcome = chosen->run(rig, ui, o);
        failOnTimingViolations(rig, ui, outcome);
        if (rig.session) rig.session->checkPort();
        // A station command the tick check refused did nothing; for a script that is a port error.
        if (rig.tickCheck && rig.tickCheck->measuringTicks() > 0 && rig.tickCheck->lastJudgement().refused())
            throw PortError(rig.tickCheck->lastJudgement().text);
    } catch (...) {
        const ErrorExit error = ExitFor(std::current_exception());
        fail(error.code, error.word, error.message);
        // A refusal before the chip was reached is the command's one row, with its cause.
        const bool tickRefused = rig.tickCheck && rig.tickCheck->measuringTicks() > 0 &&
                                 rig.tickCheck->lastJudgement().refused();
        if (tickRefused) {
            journal.journal().setProfile(ProfileName(rig.tickCheck->activeProfile()));
            journal.journal().setMeasuredTick(rig.tickCheck->lastMeasurement().tickUs);
        }
        if (error.code == ExitPort) journal.portError(error.message, tickRefused);
        if (std::string(error.word) == "NO CHIP") journal.refused(journal::results::NoChip, error.message);
    }

    // The lines at rest and the port's lock given back only after the state is saved: no other
    // program may read the module file meanwhile.
    if (rig.sim) rig.endCounters = rig.sim->counters();
    if (rig.session) {
        if (rig.chipTouched) rig.session->markChipTouched();
        const Session::Closing closing = rig.session->close();
        if (!closing.traceError.empty()) {
            std::fprintf(stderr, "telvir-prog: --trace %s\n", closing.traceError.c_str());
            if (outcome.code == ExitOk) outcome = {ExitUsage, "ERROR", {{"error", closing.traceError}}};
        }
        // A command that ended before it reached the chip leaves the state file as it was (and
        // creates none).
        if (!closing.saveError.empty()) {
            std::fprintf(stderr, "telvir-prog: --sim-state %s: %s\n", o.simState.c_str(), closing.saveError.c_str());
            if (outcome.code == ExitOk) outcome = {ExitUsage, "ERROR", {{"error", closing.saveError}}};
        }
    }
    ui.clearBar();

    {
        std::vector<std::string> boxes;
        for (const auto& m : ui.messageBoxes) boxes.push_back(m.text);
        const auto error = outcome.data.find("error");
        if (rig.tickCheck && rig.tickCheck->measuringTicks() > 0) {
            journal.journal().setProfile(ProfileName(rig.tickCheck->activeProfile()));
            journal.journal().setMeasuredTick(rig.tickCheck->lastMeasurement().tickUs);
        }
        journal.finish(outcome.code, error != outcome.data.end() && error->is_string() ? error->get<std::string>() : "",
                       ui.allLog, boxes, outcome.data.value("tickMicroseconds", 0.0));
        // The result still describes the module; only the exit code tells that the record is missing.
        if (journal.turnsIntoJournalError(outcome.code)) {
            outcome.code = ExitJournal;
            outcome.data["journalError"] = "the run could not be recorded in the journal";
        }
        // The session is closed and the lines rest: the rows may go to the line's server now.
        journal.forward();
    }

    if (o.json) {
        json j;
        j["command"] = command;
        j["result"] = outcome.result;
        j["exitCode"] = outcome.code;
        j["log"] = ui.allLog;
        json boxes = json::array();
        for (const auto& m : ui.messageBoxes) boxes.push_back(m.text);
        j["messages"] = boxes;
        j["status"] = ui.statusLines;
        j["data"] = outcome.data;
        j["stats"] = statsJson(rig);
        std::printf("%s\n", j.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    } else {
        if (o.stats && !o.quiet) printStats(rig, ui.textStream());
        // The result word itself (OK, X, STOPPED ...) stays as scripts read it.
        std::fprintf(ui.textStream(), "%s\n", Tr("result: {1}", {outcome.result}).c_str());
    }
    // Output that could not be written is a failure: a script would otherwise take a result
    // it never saw.
    const bool flushed = std::fflush(stdout) == 0;
    if (!flushed || std::ferror(stdout)) {
        const int err = errno;
        std::fprintf(stderr, "telvir-prog: %s\n",
                     Tr("cannot write to standard output: {1}", {SystemReason(err ? err : EIO)}).c_str());
        if (outcome.code == ExitOk) outcome.code = ExitUsage;
    }
    return outcome.code;
}

} // namespace telvir::cli

int main(int argc, char** argv) { return telvir::cli::Main(argc, argv); }
