// telvir-prog as a Linux program: where its settings come from and which backend they choose,
// Intel HEX under its other names, -v/--verbose on stderr only, and --help a user can read in an
// 80-column terminal with placeholders instead of the parser's type tags.
#include "tests/support/prog_run.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Columns as a terminal counts them: UTF-8 continuation bytes take none.
std::size_t columns(const std::string& line) {
    std::size_t n = 0;
    for (unsigned char c : line) n += (c & 0xC0) != 0x80;
    return n;
}

using telvir::test::ProgRun;

class Conventions : public telvir::test::ScratchFolderTest {
protected:
    Conventions() : ScratchFolderTest("telvir-conventions") {}
    void SetUp() override {
        ScratchFolderTest::SetUp();
        fs::create_directories(dir_ / "work");
        fs::create_directories(dir_ / "home");
    }

    // Runs in dir/work with HOME=dir/home, XDG_CONFIG_HOME as given (unset when empty) and the
    // language variables cleared, then `language` added ("LANG=... LOCPATH=...").
    ProgRun run(const std::string& args, const std::string& xdg = "", const std::string& language = "") {
        std::string env = "env -u XDG_CONFIG_HOME -u LANGUAGE -u LC_ALL -u LC_MESSAGES -u LANG HOME='" +
                          (dir_ / "home").string() + "'";
        if (!xdg.empty()) env += " XDG_CONFIG_HOME='" + xdg + "'";
        env += " " + language;
        return telvir::test::RunShell("cd '" + (dir_ / "work").string() + "' && " + env + " '" TELVIR_PROG "' " + args,
                                      dir_ / "stderr.txt");
    }
    void writeSettings(const fs::path& file, const std::string& backend) {
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "[Port]\nBackend=" << backend << "\n";
    }
};

TEST_F(Conventions, TheFirstSettingsFileFoundChoosesTheBackend) {
    // Backend=sim runs on the simulated module without --simulate; a wrong value is refused and
    // names the file it came from, so which file won is visible from outside.
    const fs::path xdgFile = dir_ / "xdg/telvir/telvir-prog.ini";
    const fs::path homeFile = dir_ / "home/.config/telvir/telvir-prog.ini";
    const fs::path workFile = dir_ / "work/telvir-prog.ini";

    writeSettings(homeFile, "sim");
    ProgRun r = run("-q blank-check");
    EXPECT_EQ(r.code, 0) << "~/.config without XDG_CONFIG_HOME: " << r.out << r.err;

    writeSettings(xdgFile, "bogus-from-xdg");
    r = run("-q blank-check", (dir_ / "xdg").string());
    EXPECT_EQ(r.code, 4) << "XDG_CONFIG_HOME wins over ~/.config: " << r.out << r.err;
    EXPECT_NE(r.err.find("Backend=bogus-from-xdg"), std::string::npos) << r.err;

    writeSettings(workFile, "sim");
    r = run("-q blank-check", (dir_ / "xdg").string());
    EXPECT_EQ(r.code, 0) << "the working folder wins over XDG: " << r.out << r.err;

    writeSettings(workFile, "bogus-from-work");
    r = run("-q blank-check", (dir_ / "xdg").string());
    EXPECT_EQ(r.code, 4) << r.out << r.err;
    EXPECT_NE(r.err.find("Backend=bogus-from-work"), std::string::npos) << r.err;

    // --ini wins over every place, and --simulate over the file's backend.
    writeSettings(dir_ / "named.ini", "sim");
    r = run("-q --ini ../named.ini blank-check", (dir_ / "xdg").string());
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    r = run("-q --simulate blank-check", (dir_ / "xdg").string());
    EXPECT_EQ(r.code, 0) << r.out << r.err;
}

TEST_F(Conventions, IhxAndIhexAreReadAsIntelHex) {
    ProgRun r = run("-q --simulate --sim-state a.txt auto");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    r = run("-q --simulate --sim-state a.txt read --out chip.ihx --regions code");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string hex = telvir::test::ReadText(dir_ / "work/chip.ihx");
    ASSERT_EQ(hex.rfind(":", 0), 0u) << "read --out .ihx writes Intel HEX";
    std::ofstream(dir_ / "work/chip.IHEX") << hex;
    for (const char* name : {"chip.ihx", "chip.IHEX"}) {
        SCOPED_TRACE(name);
        r = run(std::string("-q --simulate --sim-state a.txt verify --image ") + name);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        // Onto an erased module the same file programs what verify then finds.
        fs::remove(dir_ / "work/b.txt");
        r = run(std::string("-q --simulate --sim-state b.txt program --image ") + name);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
        r = run(std::string("-q --simulate --sim-state b.txt verify --image ") + name);
        EXPECT_EQ(r.code, 0) << r.out << r.err;
    }
    std::ofstream(dir_ / "work/chip.txt") << hex;
    r = run("-q --simulate --sim-state a.txt verify --image chip.txt");
    EXPECT_EQ(r.code, 4) << "an unknown extension stays refused";
}

TEST_F(Conventions, VerboseWritesStepsAndTimingsToStderrOnly) {
    const ProgRun plain = run("--simulate --sim-state a.txt blank-check");
    const ProgRun verbose = run("-v --simulate --sim-state a.txt blank-check");
    ASSERT_EQ(plain.code, 0) << plain.err;
    ASSERT_EQ(verbose.code, 0) << verbose.err;
    EXPECT_EQ(verbose.out, plain.out);
    EXPECT_TRUE(std::regex_search(verbose.err, std::regex(R"(\[ *[0-9]+\.[0-9]{3} s, modelled +[0-9]+\.[0-9]{3} s\] BlankCheck: started)")))
        << verbose.err;
    EXPECT_TRUE(std::regex_search(verbose.err, std::regex(R"(BlankCheck: done in [0-9.]+ s \(modelled [0-9.]+ s\))")))
        << verbose.err;
    // Every station line of stdout is there too, with its time.
    std::istringstream lines(plain.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("result:", 0) == 0) continue;
        EXPECT_NE(verbose.err.find("] " + line), std::string::npos) << line;
    }
    EXPECT_EQ(run("--verbose -q --simulate --sim-state a.txt blank-check").code, 0);
}

TEST_F(Conventions, JournalExportsForSpreadsheetsAndPipes) {
    ASSERT_EQ(run("-q --simulate --journal j.sqlite blank-check").code, 0);
    ProgRun r = run("--journal j.sqlite journal export --csv --bom");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("\xEF\xBB\xBFuuid,", 0), 0u) << r.out.substr(0, 20);
    r = run("--journal j.sqlite journal export --csv --out -");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("uuid,", 0), 0u) << "no mark unless asked for";
    EXPECT_FALSE(fs::exists(dir_ / "work/-"));
    EXPECT_EQ(run("--journal j.sqlite journal export --json --bom").code, 4) << "the mark belongs to the CSV";
    r = run("--journal j.sqlite journal report --html -");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("<html"), std::string::npos);
    EXPECT_EQ(r.out.find("report written"), std::string::npos) << "the page alone on standard output";
    EXPECT_FALSE(fs::exists(dir_ / "work/-"));
}

// `-` is standard input or output wherever a file is read or written. Output then goes out as
// it is, and the lines for a person go to stderr, so a pipe carries nothing else.
TEST_F(Conventions, DashIsStandardInputOrOutput) {
    // A module with an image of its own: erased, an ID word and the configuration written.
    ASSERT_EQ(run("-q --simulate --sim-state chip.txt erase-all").code, 0);
    ASSERT_EQ(run("-q --simulate --sim-state chip.txt id write 0 1455 FFFF").code, 0);
    const ProgRun read = run("--simulate --sim-state chip.txt read --out -");
    ASSERT_EQ(read.code, 0) << read.err;
    EXPECT_EQ(read.out.rfind(":", 0), 0u) << read.out.substr(0, 80);
    EXPECT_TRUE(read.out.ends_with(":00000001FF\n")) << "the HEX text alone";
    EXPECT_NE(read.err.find("written to standard output"), std::string::npos) << read.err;
    EXPECT_NE(read.err.find("result: OK"), std::string::npos) << read.err;
    std::ofstream(dir_ / "read.hex", std::ios::binary) << read.out;
    std::ofstream(dir_ / "text.txt") << "not a HEX file\n";
    EXPECT_EQ(run("-q --simulate --sim-state chip.txt erase-all").code, 0);

    struct Case {
        const char* args;
        int code;
        const char* out;  // what standard output begins with; nullptr: it stays empty
        const char* err;  // a text of standard error
    };
    const Case cases[] = {
        // The piped image written and verified; standard output is free for the lines then.
        {"--simulate --sim-state chip.txt write --image - < ../read.hex", 0, "", "program memory: written"},
        {"--simulate --sim-state chip.txt verify --image - < ../read.hex", 0, "", ""},
        // The module's program memory is erased, so the piped image has none to program.
        {"--simulate --sim-state chip.txt program --image - < ../read.hex", 4, "", "holds no program memory data"},
        // Outputs to standard output: the lines for a person on stderr.
        {"--simulate --trace - blank-check", 0, "$version telvir simulated adapter", "result: OK"},
        {"image --out-bin - --out-config config.bin", 0, "", "result: OK"},
        // Refused: nothing read, nothing written.
        {"--simulate verify --image - < /dev/null", 4, "", "the image on standard input holds no data at all"},
        {"--simulate verify --image - < ../text.txt", 4, "", "standard input is read as Intel HEX"},
        {"--simulate verify --image - < /dev/zero", 4, "", "standard input holds more than 16777216 bytes"},
        {"--simulate read --out - --trace -", 4, nullptr, "--out - and --trace - both write to standard output"},
        {"--simulate --json read --out -", 4, nullptr, "--json and an output to standard output (-) cannot share it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ProgRun r = run(c.args);
        EXPECT_EQ(r.code, c.code) << r.out.substr(0, 200) << r.err;
        if (c.out) {
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out.substr(0, 200);
        } else {
            EXPECT_EQ(r.out, "") << "nothing on standard output";
        }
        // Where the result line goes: standard output unless an output took it.
        const bool outputTaken = std::regex_search(c.args, std::regex("--(out|trace|out-bin) -( |$)"));
        if (c.code == 0 || !outputTaken) {
            EXPECT_NE((outputTaken ? r.err : r.out).find(c.code == 0 ? "result: OK" : "result: ERROR"), std::string::npos)
                << r.out.substr(0, 200) << r.err;
        }
        EXPECT_NE((r.err + r.out).find(c.err), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "work/-")) << "no file named -";
    }
    // The program's ProgBuf dump went to standard output byte for byte.
    EXPECT_EQ(run("image --out-bin - --out-config config.bin").out.size(), 32769u);
}

// Russian under a Russian locale, English otherwise: the help, errors (the system's reason in the
// same language as the sentence around it), the result line and the report; the station's own
// texts, the choices and the result words stay as they are in every language, and so do the
// exit codes and what scripts read (--json, the CSV and JSON exports).
TEST_F(Conventions, SpeaksTheUsersLanguage) {
    // A ru_RU.UTF-8 locale of the test's own (a machine need not have one generated), and
    // Russian chosen through LANGUAGE on the C.UTF-8 locale every system has.
    std::vector<std::pair<std::string, std::string>> russian{{"LANGUAGE=ru", "LC_ALL=C.UTF-8 LANGUAGE=ru"}};
    const fs::path locales = dir_ / "locales";
    fs::create_directories(locales);
    if (std::system(("localedef -i ru_RU -f UTF-8 '" + (locales / "ru_RU.UTF-8").string() + "' >/dev/null 2>&1").c_str()) == 0)
        russian.push_back({"ru_RU.UTF-8", "LOCPATH='" + locales.string() + "' LANG=ru_RU.UTF-8"});
    else
        ADD_FAILURE() << "localedef could not make ru_RU.UTF-8 (package locales)";
    const std::vector<std::pair<std::string, std::string>> english{{"no locale", ""}, {"C.UTF-8", "LC_ALL=C.UTF-8"}};

    // A manual command and a failed automatic run: the report then has every part.
    ASSERT_EQ(run("-q --simulate --journal j.sqlite blank-check").code, 0);
    ASSERT_EQ(run("-q --simulate --sim-fault no-chip=high --journal j.sqlite auto").code, 2);
    // Files the lower layers refuse, and an erased chip's image to compare with. The image's name
    // holds "{2}": a file name is never taken for a placeholder of the sentence around it.
    std::ofstream(dir_ / "work/bad{2}.hex") << "zz\n";
    std::ofstream(dir_ / "work/notdb.sqlite") << "hello\n";
    std::ofstream(dir_ / "work/badstate.txt") << "hello\n";
    ASSERT_EQ(run("-q --simulate --sim-state erased.txt read --out erased.hex").code, 0);
    struct Case {
        const char* args;
        int code;
        bool onStderr;
        std::vector<std::string> en, ru;  // texts the output holds in each language
    };
    const Case cases[] = {
        {"--help", 0, false,
         {"\nExamples:\n", "  --port BACKEND          direct | ppdev[:NODE] | auto | sim: the port backend\n",
          "\nExit status:\n"},
         {"\nПримеры:\n", "  --port BACKEND          direct | ppdev[:NODE] | auto | sim: доступ к порту\n",
          "\nКоды выхода:\n"}},
        {"read --help", 0, false,
         {"code | id | eeprom | config, comma-separated"}, {"code | id | eeprom | config, через запятую"}},
        {"auto --help", 0, false, {"press \"СТОП\" after step N"}, {"нажать \"СТОП\" после шага N"}},
        {"--simulate blank-check", 0, false,
         {"Контроль чистоты ОК\nresult: OK\n"}, {"Контроль чистоты ОК\nрезультат: OK\n"}},
        {"--simulate --sim-fault no-chip=high auto", 2, false, {"result: NO CHIP\n"}, {"результат: NO CHIP\n"}},
        {"bogus", 4, true,
         {"unknown command 'bogus'; the commands are: auto, erase", "Run with --help for more information."},
         {"неизвестная команда «bogus»; команды: auto, erase", "Подробнее: запустите с --help."}},
        {"--simulate verify --image none.hex", 4, true,
         {"--image: File does not exist: none.hex"}, {"--image: Файла нет: none.hex"}},
        {"--simulate read --out missing/chip.hex", 4, true,
         {"cannot create 'missing/chip.hex': No such file or directory"},
         {"не удаётся создать «missing/chip.hex»: Нет такого файла или каталога"}},
        {"--journal j.sqlite journal report --html -", 0, false,
         {"<html lang=\"en\">", "<title>Production journal j.sqlite</title>", ">2 rows, 1 automatic run, from ",
          "<h2>Automatic runs per day</h2>", "<th class=\"l\">day</th><th>runs</th><th>OK</th><th>X (module)</th>",
          "<td class=\"l\">manual command: OK</td>", "failed step:"},
         {"<html lang=\"ru\">", "<title>Производственный журнал j.sqlite</title>", ">2 строки, 1 автоматический прогон, с ",
          "<h2>Автоматические прогоны по дням</h2>", "<th class=\"l\">день</th><th>прогоны</th><th>OK</th><th>X (модуль)</th>",
          "<td class=\"l\">ручная команда: OK</td>", "шаг отказа:"}},
        {"--journal j.sqlite journal list", 0, false, {"\n2 runs\n"}, {"\n2 прогона\n"}},
        // One row per layer below the command line: port, simulated module, image formats and the
        // whole-chip compare, journal, CLI11's own parse errors, gang runs.
        {"--port /dev/parport9 probe", 4, true,
         {"Unknown port \"/dev/parport9\"; use direct, ppdev, ppdev:/dev/parportN, auto or sim."},
         {"Неизвестный порт \"/dev/parport9\"; используйте direct, ppdev, ppdev:/dev/parportN, auto или sim."}},
        {"--simulate --lpt 2F8 probe", 3, true,
         {"I/O address 2F8h is not a parallel port (it is usually a serial port); nothing was written to it."},
         {"адрес ввода-вывода 2F8h — не параллельный порт (обычно там последовательный порт); туда ничего не записано."}},
        {"--simulate --sim-silicon foo=bar probe", 4, true,
         {"unknown reading 'foo=bar'; the readings are row-erase=self-timed|clock-high"},
         {"неизвестное прочтение «foo=bar»; прочтения: row-erase=self-timed|clock-high"}},
        {"--simulate --sim-state badstate.txt probe", 4, true,
         {"simulator state file badstate.txt, line 1: not a simulator state file (expected \"telvir-sim-state 1\")"},
         {"файл состояния симулятора badstate.txt, строка 1: это не файл состояния симулятора (ожидается "
          "\"telvir-sim-state 1\")"}},
        {"--simulate verify --image 'bad{2}.hex'", 4, true,
         {"the image file 'bad{2}.hex' could not be loaded: line 1 is not a valid record (it does not start with ':');"
          " nothing was done."},
         {"файл образа «bad{2}.hex»: загрузить не удалось: строка 1 — неверная запись (она не начинается с ':'); ничего"
          " не сделано."}},
        {"--simulate --sim-state erased.txt verify --image erased.hex", 0, false,
         {"program memory: equal (", "configuration: equal (14 bytes in the file)\n"},
         {"память программ: совпадает (", "конфигурация: совпадает (14 байт в файле)\n"}},
        {"--journal nothere.sqlite journal list", 4, true,
         {"journal nothere.sqlite: no such file"}, {"журнал nothere.sqlite: такого файла нет"}},
        {"--journal notdb.sqlite journal list", 4, true,
         {"journal notdb.sqlite: is not an SQLite database, so not a station journal"},
         {"журнал notdb.sqlite: это не база SQLite, а значит, не журнал станции"}},
        {"--simulate config write --mode 7", 4, true,
         {"--mode: 7 is not in the range 0 to 2\n"}, {"--mode: 7 вне диапазона от 0 до 2\n"}},
        {"--simulate config write --mode", 4, true, {"--mode needs a value: MODE\n"}, {"--mode: нужно 1 значение: MODE\n"}},
        {"--simulate erase bogus extra", 4, true,
         {"these arguments were not expected here: bogus extra\n"}, {"лишние аргументы: bogus extra\n"}},
        {"--simulate --sim-state g1.txt --sim-state g2.txt --sim-fault 2:no-chip=low blank-check", 2, false,
         {"module 2  sim:g2.txt  serial -  NO CHIP  ", "  no chip answers (device ID 0000h", "<- failed",
          "result: X (1 of 2 modules OK)"},
         {"модуль 2  sim:g2.txt  номер -  NO CHIP  ", "  кристалл не отвечает (ID кристалла 0000h", "<- отказ",
          "результат: X (OK у 1 из 2 модулей)"}},
        // The command line's own notes and refusals below --help.
        {"--simulate probe", 0, false, {"echo: present\ntick: 12.000 us (over 4000 ticks, ", "\nID words: FFFF"},
         {"эхо: есть\nтакт: 12.000 мкс (по 4000 тактам, ", "\nслова ID: FFFF"}},
        {"--simulate --lpt zz probe", 4, true,
         {"bad --lpt 'zz': expected a number from 0 to FFFFh"}, {"--lpt: неверное значение «zz»: ожидается число от 0 до FFFFh"}},
        {"--simulate --sim-state g1.txt --sim-state g1.txt blank-check", 4, true,
         {"g1.txt was given for two modules; each module needs files of its own"},
         {"g1.txt указан для двух модулей; каждому модулю нужны свои файлы"}},
    };
    auto check = [&](const std::string& language, bool inRussian) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.args);
            const ProgRun r = run(c.args, "", language);
            EXPECT_EQ(r.code, c.code) << r.out << r.err;
            const std::string& text = c.onStderr ? r.err : r.out;
            for (const std::string& expected : inRussian ? c.ru : c.en)
                EXPECT_NE(text.find(expected), std::string::npos) << expected << " in:\n" << text;
            for (const std::string& other : inRussian ? c.en : c.ru) EXPECT_EQ(text.find(other), std::string::npos) << other;
        }
    };
    // What scripts read, taken under the default language and compared in every other.
    const std::string scripts[] = {"--simulate --json blank-check", "--simulate --json read --out missing/chip.hex",
                                   "--simulate --json bogus", "--journal j.sqlite journal export --csv",
                                   "--journal j.sqlite journal export --json", "--port /dev/parport9 --json probe",
                                   "--simulate --json --sim-silicon foo=bar probe",
                                   "--simulate --json verify --image 'bad{2}.hex'",
                                   "--simulate --json config write --mode 7"};
    std::vector<ProgRun> plain;
    for (const std::string& args : scripts) plain.push_back(run(args));
    auto sameForScripts = [&](const std::string& language) {
        for (std::size_t i = 0; i < std::size(scripts); ++i) {
            const ProgRun r = run(scripts[i], "", language);
            EXPECT_EQ(r.code, plain[i].code) << scripts[i];
            EXPECT_EQ(r.out, plain[i].out) << scripts[i];
        }
    };
    for (const auto& [name, language] : russian) {
        SCOPED_TRACE(name);
        check(language, true);
        sameForScripts(language);
        // A gang's --json keeps its modules' errors English too (its timings differ run by run,
        // so it is not compared whole).
        const ProgRun gang =
            run("--simulate --json --sim-state g1.txt --sim-state g2.txt --sim-fault 2:no-chip=low blank-check", "", language);
        EXPECT_EQ(gang.code, 2);
        EXPECT_NE(gang.out.find("\"error\":\"no chip answers (device ID 0000h"), std::string::npos) << gang.out;
        EXPECT_EQ(gang.out.find("кристалл"), std::string::npos) << gang.out;
    }
    for (const auto& [name, language] : english) {
        SCOPED_TRACE(name);
        check(language, false);
    }
}

// In both languages: the Russian texts are longer and broken by hand as well.
TEST_F(Conventions, HelpFitsEightyColumnsWithPlaceholders) {
    for (const char* language : {"", "LC_ALL=C.UTF-8 LANGUAGE=ru"}) {
        SCOPED_TRACE(language);
        std::vector<std::vector<std::string>> levels{{}};
        const std::regex commandLine(R"(^  ([a-z][a-z0-9-]*) )");
        std::size_t checked = 0;
        for (std::size_t i = 0; i < levels.size(); ++i) {
            std::string args;
            for (const auto& w : levels[i]) args += w + " ";
            const ProgRun r = run(args + "--help", "", language);
            ASSERT_EQ(r.code, 0) << args;
            std::istringstream in(r.out);
            bool inCommands = false;
            for (std::string line; std::getline(in, line);) {
                ++checked;
                EXPECT_LE(columns(line), 80u) << args << "--help: " << line;
                // CLI11's own type tags and validator texts instead of FILE, ADDR, US, ...
                EXPECT_FALSE(std::regex_search(line, std::regex(R"(\b(TEXT|INT|FLOAT|UINT)\b|\bin \[)"))) << args << ": " << line;
                if (line == "Subcommands:" || line == "Команды:") inCommands = true;
                else if (line.empty()) inCommands = false;
                std::smatch m;
                if (inCommands && std::regex_search(line, m, commandLine)) {
                    auto next = levels[i];
                    next.push_back(m[1]);
                    levels.push_back(next);
                }
            }
        }
        EXPECT_GT(levels.size(), 15u) << "every command's --help was read";
        EXPECT_GT(checked, 100u);
    }
    const ProgRun root = run("--help");
    for (const char* placeholder : {"--port BACKEND", "--lpt ADDR", "--ini FILE", "--sim-echo-us US", "--trace FILE.vcd",
                                    "--journal FILE", "Exit status:"})
        EXPECT_NE(root.out.find(placeholder), std::string::npos) << placeholder;
}

} // namespace
