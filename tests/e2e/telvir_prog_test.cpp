// telvir-prog end to end: the built executable against the simulated module, one state file per
// scenario so separate runs act on one module. Full runs cost real CPU time, so each scenario
// checks as much as it can from a single run.
#include "image/builtin_image.h"
#include "image/container.h"
#include "common/file_io.h"
#include "image/hex_reader.h"
#include "core/recording_view.h"
#include "image/memory_image.h"
#include "sim/sim_module.h"
#include "tests/support/prog_run.h"

#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <limits>

namespace telvir {
namespace {

namespace fs = std::filesystem;

using test::ProgRun;

// Whole files the test reads back as text; traces of whole commands run past the station's bound
// for its own input files.
std::string ReadAll(const fs::path& file) { return ReadWholeFile(file, std::numeric_limits<std::uintmax_t>::max()); }

class TelvirProg : public test::ProgFolderTest {
protected:
    TelvirProg() : ProgFolderTest("telvir-prog-e2e") {}

    std::unique_ptr<SimModule> loadState(const std::string& name) {
        auto sim = std::make_unique<SimModule>();
        std::string error;
        EXPECT_TRUE(sim->loadState(path(name).string(), error)) << error;
        return sim;
    }
    void saveState(const SimModule& sim, const std::string& name) {
        std::string error;
        ASSERT_TRUE(sim.saveState(path(name).string(), error)) << error;
    }

    static std::unique_ptr<MemoryImage> builtInImage() {
        auto img = std::make_unique<MemoryImage>();
        RecordingView ui;
        img->EraseFill();
        EXPECT_EQ(ExecuteResurse(*img, ui), 0);
        return img;
    }
    static bool holds(const SimModule& sim, const MemoryImage& img) {
        for (int w = 0; w < MemoryImage::ProgSize; ++w)
            if (sim.programWord(w) != img.ProgWord(w)) return false;
        return true;
    }
};

TEST_F(TelvirProg, CompleteAutoRunPrintsTheStationLinesAndLeavesTheChipProgrammedAndProtected) {
    SimModule fresh;
    fresh.setIdWord(3, 0x5A5A);
    saveState(fresh, "chip.txt");

    const ProgRun r = run("--simulate --sim-state chip.txt --stats auto");
    EXPECT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> expected = {"Проверка чистоты.", "Контроль чистоты ОК", "Конфигурация OK",
                                               "Прогр. OK", "Сравнение ОК", "NN-Ok"};
    auto lines = r.lines();
    ASSERT_GE(lines.size(), expected.size() + 2);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 6), expected);
    EXPECT_EQ(lines[6].rfind("stats: ticks ", 0), 0u) << lines[6];
    EXPECT_NE(lines[6].find("timing violations 0"), std::string::npos) << lines[6];
    EXPECT_EQ(lines[7].rfind("stats: limit 1.695 s: 1642520 port accesses at 1.000 us", 0), 0u) << lines[7];
    EXPECT_EQ(lines[8].rfind("stats: device-ID check before the command (not counted above): ticks ", 0), 0u)
        << lines[8];
    EXPECT_EQ(lines.back(), "result: OK");
    EXPECT_EQ(lines.size(), 10u);

    auto chip = loadState("chip.txt");
    EXPECT_TRUE(holds(*chip, *builtInImage()));
    EXPECT_EQ(chip->configByte(8) & 0x0F, 0x00);  // code protected
    EXPECT_EQ(chip->configByte(9) & 0xC0, 0x80);
    EXPECT_EQ(chip->idWord(0), 0xFFFF);
    EXPECT_EQ(chip->idWord(1), 0x0000);
    EXPECT_EQ(chip->idWord(2), 0x1455);
    EXPECT_EQ(chip->idWord(3), 0x5A5A);

    // The next run acts on the same module: the ID words as JSON.
    const ProgRun id = run("--simulate --sim-state chip.txt --json id read");
    EXPECT_EQ(id.code, 0);
    const auto j = id.json();
    EXPECT_EQ(j["result"], "OK");
    EXPECT_EQ(j["data"]["idWords"], nlohmann::json({"FFFF", "0000", "1455", "5A5A"}));
    EXPECT_TRUE(j["stats"].contains("portReads"));
}

TEST_F(TelvirProg, FailuresOfTheRunEndWithTheirLinesAndExitCodes) {
    // Bit 0 of byte 0 either never takes (stuck) or takes but is lost once programming mode is
    // left (leaky): the write sees the first, only the verify of step 6 sees the second.
    const std::uint16_t word0 = builtInImage()->ProgWord(0);
    ASSERT_EQ(word0 & 1, 0) << "these cases need a 0 in bit 0 of the image's first word";
    char writeLine[64], compareLine[64];
    std::snprintf(writeLine, sizeof writeLine, "Адр.:%3X  Эт=%4X  Чип=%4X", 0u, unsigned{word0}, word0 | 1u);
    std::snprintf(compareLine, sizeof compareLine, "%3X: Эт.%4X Рез.%4X", 0u, unsigned{word0}, word0 | 1u);

    struct Case {
        const char* fault;
        int code;
        const char* result;
        std::vector<std::string> tail;  // the last log lines
        bool programmed;
    };
    const Case cases[] = {
        // A run that ends X names the step that failed, also where the step logs nothing itself.
        {"config-stuck=1", 1, "X", {"Ошибка записи конфигурации", "X: ошибка на шаге 2 (запись конфигурации без защиты)"}, false},
        {"stuck-bits=0:01", 1, "X",
         {"Запись не возможна.", writeLine, "Прогр. прервано.", "X: ошибка на шаге 4 (программирование)"}, false},
        {"leaky-bits=0:01", 1, "X", {"Прогр. OK", compareLine, "Кол. ошибок. = 1 ", "X: ошибка на шаге 6 (верификация)"},
         false},
        {"config-stuck=8", 1, "X", {"Сравнение ОК", "X: ошибка на шаге 8 (запись конфигурации с защитой)"}, true},
        {"id-stuck=2", 0, "OK", {"Ош.зап. NN"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        const ProgRun r = run(std::string("--simulate --json --sim-fault ") + c.fault + " auto");
        EXPECT_EQ(r.code, c.code) << r.err;
        const auto j = r.json();
        EXPECT_EQ(j["result"], c.result);
        EXPECT_EQ(j["exitCode"], c.code);
        EXPECT_EQ(j["data"]["indicator"], c.result);
        const auto log = j["log"].get<std::vector<std::string>>();
        ASSERT_GE(log.size(), c.tail.size());
        const std::vector<std::string> tail(log.end() - static_cast<std::ptrdiff_t>(c.tail.size()), log.end());
        EXPECT_EQ(tail, c.tail);
        const bool compared = std::find(log.begin(), log.end(), "Сравнение ОК") != log.end();
        EXPECT_EQ(compared, c.programmed);
    }
}

TEST_F(TelvirProg, StopAfterStepFourIsStoppedNotOk) {
    const ProgRun r = run("--simulate --sim-state chip.txt auto --stop-after-step 4");
    EXPECT_EQ(r.code, 5) << r.err;
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"Проверка чистоты.", "Контроль чистоты ОК", "Конфигурация OK",
                                                   "Прогр. OK",
                                                   "Остановлено после шага 4: модуль не проверен и не защищён",
                                                   "result: STOPPED"}));
    auto chip = loadState("chip.txt");
    EXPECT_TRUE(holds(*chip, *builtInImage()));
    EXPECT_EQ(chip->configByte(8) & 0x0F, 0x0F);  // not protected
    EXPECT_EQ(chip->idWord(2), 0xFFFF);            // step 11 never ran

    // A stop after the last step has nothing left to skip.
    const ProgRun last = run("--simulate --sim-state chip.txt --json auto --stop-after-step 11");
    EXPECT_EQ(last.code, 0) << last.err;
    EXPECT_EQ(last.json()["result"], "OK");
}

TEST_F(TelvirProg, NoChipIsAWrongConnectionAndLeavesTheChipAlone) {
    SimModule fresh;
    fresh.setProgramWord(0x40, 0x1234);
    saveState(fresh, "chip.txt");
    const std::string before = ReadAll(path("chip.txt"));

    const ProgRun r = run("--simulate --sim-state chip.txt --sim-fault no-chip=low auto");
    EXPECT_EQ(r.code, 2);
    // The device ID reads 0000h: no chip answers, and the run does not start.
    EXPECT_EQ(r.lines(), (std::vector<std::string>{"result: NO CHIP"}));
    EXPECT_NE(r.err.find("no chip answers (device ID 0000h"), std::string::npos) << r.err;
    EXPECT_EQ(ReadAll(path("chip.txt")), before);

    // A chip whose ID word 0 was written answers, but is a wrong connection for the run.
    const ProgRun wrong = run("--simulate --sim-fault id0=0000 auto");
    EXPECT_EQ(wrong.code, 2);
    EXPECT_EQ(wrong.lines(), (std::vector<std::string>{"Не верное подключение!",
                                                       "Программирование не начато: неверное подключение (слово ID 0 не FFFFh)",
                                                       "result: WRONG CONNECTION"}));
}

TEST_F(TelvirProg, ReadToHexProgramOntoAnErasedChipAndVerify) {
    // A chip that holds the built-in image, read out to Intel HEX and raw binary.
    ASSERT_EQ(run("-q --simulate --sim-state a.txt program").code, 0);
    ASSERT_EQ(run("-q --simulate --sim-state a.txt read --out chip.hex").code, 0);
    ASSERT_EQ(run("-q --simulate --sim-state a.txt read --out chip.bin").code, 0);
    EXPECT_EQ(fs::file_size(path("chip.bin")), 0x8000u);

    // A fresh (erased) module programmed from that file, then verified against it.
    const ProgRun prog = run("--simulate --sim-state b.txt program --image chip.hex");
    EXPECT_EQ(prog.code, 0) << prog.err;
    EXPECT_EQ(prog.lines(), (std::vector<std::string>{
                                "program writes program memory only: the file's ID locations, data EEPROM and"
                                " configuration were not written (write --image chip.hex writes every region)",
                                "Прогр. OK", "Сравнение ОК", "result: OK"}));  // verified after the write
    const ProgRun verify = run("--simulate --sim-state b.txt verify --image chip.bin");
    EXPECT_EQ(verify.code, 0) << verify.err;
    EXPECT_EQ(verify.lines(), (std::vector<std::string>{"Сравнение ОК", "program memory: equal (32768 bytes in the file)",
                                                        "result: OK"}));

    auto a = loadState("a.txt");
    auto b = loadState("b.txt");
    for (int w = 0; w < MemoryImage::ProgSize; ++w) ASSERT_EQ(a->programWord(w), b->programWord(w)) << w;

    // A verify against a different image fails with exit 1 and the compare lines.
    SimModule other;
    other.setProgramWord(0, 0x0000);
    saveState(other, "c.txt");
    const ProgRun bad = run("--simulate --sim-state c.txt --json verify --image chip.hex");
    EXPECT_EQ(bad.code, 1);
    EXPECT_EQ(bad.json()["log"].back().get<std::string>().rfind("Кол. ошибок. = ", 0), 0u);

    // A code-protected chip reads as zeros, which the read itself cannot judge: it says so.
    const auto prot = run("--simulate --sim-fault protected --json read --out prot.bin").json();
    EXPECT_EQ(prot["exitCode"], 0);
    EXPECT_NE(prot["data"]["warning"].get<std::string>().find("code protected"), std::string::npos);
    EXPECT_FALSE(run("--simulate --json read --out plain.bin").json()["data"].contains("warning"));
}

TEST_F(TelvirProg, CompareBeforeWriteRewritesOnlyTheRowsThatDiffer) {
    // The built-in image with one word changed in its third row (80h..BFh) and one new block at
    // byte 1000h: two rows differ from a chip that holds the built-in image.
    auto img = builtInImage();
    img->ProgBuf[0x90] = static_cast<std::uint8_t>(img->ProgBuf[0x90] ^ 0xFF);
    for (int i = 0; i < 8; ++i) img->ProgBuf[0x1000 + i] = static_cast<std::uint8_t>(i);
    WriteWholeFile(path("other.bin"), std::span<const std::uint8_t>(img->ProgBuf.data(), 0x8000));
    int rowsBuiltIn = 0;
    for (int row = 0; row < 0x8000; row += 64)
        rowsBuiltIn += std::any_of(&img->ProgBuf[row], &img->ProgBuf[row + 64], [](std::uint8_t b) { return b != 0xFF; });
    rowsBuiltIn -= 1;  // the row at 1000h is only in the other image

    struct Step {
        const char* args;
        int rowErases;
    };
    const Step steps[] = {
        {"program", rowsBuiltIn},               // erased chip: every row the image uses
        {"program", 0},                         // already there: only read
        {"program --image other.bin", 2},
        {"program --image other.bin", 0},
        {"verify --image other.bin", 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.args);
        const ProgRun r = run(std::string("--simulate --sim-state chip.txt --json ") + s.args);
        EXPECT_EQ(r.code, 0) << r.err;
        const auto stats = r.json()["stats"];
        EXPECT_EQ(stats["rowErases"], s.rowErases);
        EXPECT_EQ(stats["programCycles"], 8 * s.rowErases);  // eight 8-byte blocks per row
        EXPECT_EQ(stats["codeErases"], 0);
        EXPECT_EQ(stats["timingViolations"], 0);
    }
}

TEST_F(TelvirProg, ImageOutsideTheChipIsRefusedBeforeProgramming) {
    {
        std::FILE* f = std::fopen(path("far.hex").c_str(), "w");
        // One byte at 0, then two bytes at 9000h: past program memory.
        std::fputs(":0100000012ED\n:02900000AABB09\n:00000001FF\n", f);
        std::fclose(f);
        std::FILE* g = std::fopen(path("big.bin").c_str(), "w");
        for (int i = 0; i < 0x8001; ++i) std::fputc(0, g);
        std::fclose(g);
    }
    {
        // An empty file would load as an erased image, which compare before write would program
        // by erasing every row of the chip.
        std::FILE* f = std::fopen(path("empty.hex").c_str(), "w");
        std::fclose(f);
    }
    struct Case {
        const char* file;
        const char* message;
    };
    for (const Case& c : {Case{"far.hex", "9000h"}, Case{"big.bin", "8000h"}, Case{"empty.hex", "holds no data at all"}}) {
        SCOPED_TRACE(c.file);
        SimModule programmed;
        programmed.setProgramWord(0, 0x1234);
        saveState(programmed, "chip.txt");
        const ProgRun r = run(std::string("--simulate --sim-state chip.txt program --image ") + c.file);
        EXPECT_EQ(r.code, 4);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.lines(), (std::vector<std::string>{"result: ERROR"}));
        EXPECT_EQ(loadState("chip.txt")->programWord(0), 0x1234);  // nothing was programmed
    }
}

TEST_F(TelvirProg, ImageDumpsEqualTheLoader) {
    auto img = builtInImage();
    ASSERT_EQ(run("-q image --out-bin p.bin --out-config c.bin").code, 0);
    EXPECT_EQ(ReadAll(path("p.bin")), std::string(img->ProgBuf.begin(), img->ProgBuf.end()));
    EXPECT_EQ(ReadAll(path("c.bin")), std::string(img->ConfigWrite.begin(), img->ConfigWrite.end()));

    {
        std::FILE* f = std::fopen(path("small.hex").c_str(), "w");
        std::fputs(":0400100001020304E2\n:020000040030CA\n:0100010022DC\n:00000001FF\n", f);
        std::fclose(f);
    }
    auto hex = std::make_unique<MemoryImage>();
    hex->EraseFill();
    RecordingView ui;
    ASSERT_EQ(ExecuteHex(path("small.hex"), *hex, ui), 0);
    const ProgRun r = run("image --hex small.hex --out-bin p2.bin --out-config c2.bin");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadAll(path("p2.bin")), std::string(hex->ProgBuf.begin(), hex->ProgBuf.end()));
    EXPECT_EQ(ReadAll(path("c2.bin")), std::string(hex->ConfigWrite.begin(), hex->ConfigWrite.end()));
    EXPECT_EQ(hex->ConfigWrite[1], 0x22);

    // The built-in container as a file, through both container decoders.
    const auto block = FindBuiltInBlock(kBuiltInBlockName);
    ASSERT_FALSE(block.empty());
    WriteWholeFile(path("fw.crp"), block);
    auto crp = std::make_unique<MemoryImage>();
    crp->EraseFill();
    ASSERT_EQ(ExecuteCRPtoHex(path("fw.crp").string(), *crp, ui), 0);
    EXPECT_EQ(run("-q image --crp fw.crp --out-bin p3.bin --out-config c3.bin").code, 0);
    EXPECT_EQ(ReadAll(path("p3.bin")), std::string(crp->ProgBuf.begin(), crp->ProgBuf.end()));
    EXPECT_EQ(ReadAll(path("c3.bin")), std::string(crp->ConfigWrite.begin(), crp->ConfigWrite.end()));

    auto raw = std::make_unique<MemoryImage>();
    raw->EraseFill();
    ASSERT_EQ(ExecuteCRP(path("fw.bin").string(), *raw, ui), 0);  // the file name rule: fw.bin -> fw.crp
    EXPECT_EQ(run("-q image --raw-crp fw.bin --out-bin p4.bin --out-config c4.bin").code, 0);
    EXPECT_EQ(ReadAll(path("p4.bin")), std::string(raw->ProgBuf.begin(), raw->ProgBuf.end()));
    EXPECT_NE(ReadAll(path("p4.bin")), ReadAll(path("p3.bin")));  // raw, not HEX text
}

TEST_F(TelvirProg, UsageAndPortErrorsHaveTheirExitCodes) {
    const ProgRun help = run("--help");
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Examples:"), std::string::npos);
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
    EXPECT_EQ(run("auto --help").code, 0);

    EXPECT_EQ(run("frobnicate").code, 4);
    const ProgRun wrongJson = run("--json --simulate auto --stop-after-step 0");
    EXPECT_EQ(wrongJson.code, 4);
    EXPECT_EQ(wrongJson.json()["exitCode"], 4);
    EXPECT_EQ(run("--simulate auto --stop-after-step 12").code, 4);
    EXPECT_EQ(run("--simulate id write 1 2").code, 4);
    EXPECT_EQ(run("--simulate id write 1 2 10000").code, 4);
    EXPECT_EQ(run("--simulate serial set 16777216").code, 4);
    EXPECT_EQ(run("--port ppdev --sim-fault protected auto").code, 4);
    EXPECT_EQ(run("--simulate --ini missing.ini auto").code, 4);
    EXPECT_EQ(run("--simulate --ini . auto").code, 4);
    EXPECT_EQ(run("--simulate read --out no/such/dir/x.hex").code, 4);
    {
        std::FILE* f = std::fopen(path("corrupt.txt").c_str(), "w");
        std::fputs("not a state file\n", f);
        std::fclose(f);
        const ProgRun corrupt = run("--simulate --sim-state corrupt.txt id read");
        EXPECT_EQ(corrupt.code, 4);
        EXPECT_NE(corrupt.err.find("corrupt.txt"), std::string::npos) << corrupt.err;
        EXPECT_EQ(ReadAll(path("corrupt.txt")), "not a state file\n");  // left for the user to fix
    }

    const ProgRun port = run("--port ppdev:/nonexistent/parport9 id read");
    EXPECT_EQ(port.code, 3);
    EXPECT_FALSE(port.err.empty());
}

TEST_F(TelvirProg, BadFilesAreRefusedBeforeTheCommandRuns) {
    auto write = [&](const char* name, const std::string& text) {
        std::FILE* f = std::fopen(path(name).c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    // Third record with a wrong checksum; the reader only says "Ошибка формата или КС".
    write("bad3.hex", ":0400000001020304F2\n:0400040001020304EE\n:0400080001020304E0\n:00000001FF\n");
    // Larger than any image: refused by its size, never read into memory.
    write("huge.hex", "");
    fs::resize_file(path("huge.hex"), std::uintmax_t{1} << 30);
    SimModule programmed;
    programmed.setProgramWord(0, 0x1234);
    saveState(programmed, "chip.txt");
    const std::string before = ReadAll(path("chip.txt"));
    fs::create_directory(path("dir"));
    write("ro.txt", before);
    fs::permissions(path("ro.txt"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    struct Case {
        std::string args;
        const char* message;
    };
    const Case cases[] = {
        {"--sim-state chip.txt program --image bad3.hex", "line 3 is not a valid record"},
        {"--sim-state chip.txt verify --image huge.hex", "1073741824 bytes"},
        {"--sim-state chip.txt --ini huge.hex erase-all", "1073741824 bytes"},
        {"--sim-state ro.txt erase-all", "read-only"},
        {"--sim-state dir erase-all", "is a folder"},
        {"--sim-state no/such/folder.txt erase-all", "does not exist"},
        {"--sim-state chip.txt read --out ./chip.txt", "is the same file as --sim-state chip.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ProgRun r = run("--simulate --json " + c.args);
        EXPECT_EQ(r.code, 4);
        const auto j = r.json();
        EXPECT_NE(j["data"]["error"].get<std::string>().find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(j["stats"]["ticks"], 0);  // refused before the chip was touched
    }
    // A command that only reads the chip works on a read-only file and leaves it alone.
    const ProgRun readOnly = run("--simulate --sim-state ro.txt --json id read");
    EXPECT_EQ(readOnly.code, 0) << readOnly.err;
    EXPECT_EQ(ReadAll(path("chip.txt")), before);
    EXPECT_EQ(ReadAll(path("ro.txt")), before);

    // The image command's own ProgBuf dump (32769 bytes, spare byte FFh) programs as it stands.
    ASSERT_EQ(run("-q image --out-bin prog.bin --out-config config.bin").code, 0);
    const ProgRun prog = run("--simulate --sim-state fresh.txt program --image prog.bin");
    EXPECT_EQ(prog.code, 0) << prog.err;
    EXPECT_TRUE(holds(*loadState("fresh.txt"), *builtInImage()));

    // A word that is no command is named, and --json keeps every key for it.
    const ProgRun unknown = run("--json --simulate id frob");
    EXPECT_EQ(unknown.code, 4);
    const auto j = unknown.json();
    EXPECT_NE(j["data"]["error"].get<std::string>().find("unknown command 'frob'"), std::string::npos);
    for (const char* key : {"log", "messages", "status", "stats"}) EXPECT_TRUE(j.contains(key)) << key;
}

TEST_F(TelvirProg, AReaderThatGoesAwayDoesNotCutTheCommandShort) {
    // head exits at once; the programmer's first line comes only after the programming.
    run("--simulate --sim-state chip.txt --trace p.vcd program | head -c 0");
    EXPECT_TRUE(holds(*loadState("chip.txt"), *builtInImage()));
    const std::string vcd = ReadAll(path("p.vcd"));
    EXPECT_EQ(vcd.substr(vcd.rfind("$") - 1, 2), "0$");  // programming voltage off at the end
}

TEST_F(TelvirProg, CtrlCDuringAnOperationLetsItFinishAndSavesTheState) {
    // Ctrl-C once the operation is under way (its trace has begun to reach the file); in real time
    // the ID write lasts long enough.
    for (const char* sig : {"INT", "TERM"}) {
        SCOPED_TRACE(sig);
        fs::remove(path("chip.txt"));
        fs::remove(path("t.vcd"));
        const std::string cmd = "cd '" + dir_.string() + "' && ('" TELVIR_PROG
                                "' --simulate --sim-state chip.txt --sim-realtime --trace t.vcd id write 1 2 3"
                                " >out.txt 2>err.txt & pid=$!;"
                                // a program that ends before its trace begins must not hold the test
                                " while [ ! -s t.vcd ] && kill -0 $pid 2>/dev/null; do sleep 0.005; done;"
                                " kill -" + std::string(sig) + " $pid; wait $pid)";
        const int status = std::system(cmd.c_str());
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << ReadAll(path("err.txt"));
        EXPECT_NE(ReadAll(path("err.txt")).find("finishing the current operation"), std::string::npos);
        auto chip = loadState("chip.txt");
        EXPECT_EQ(chip->idWord(3), 3);
        const std::string vcd = ReadAll(path("t.vcd"));
        EXPECT_EQ(vcd.substr(vcd.rfind("$") - 1, 2), "0$");  // programming voltage off at the end
    }
}

TEST_F(TelvirProg, TraceOfACommandMatchesItsStats) {
    const ProgRun r = run("--simulate --json --trace id.vcd id read");
    ASSERT_EQ(r.code, 0) << r.err;
    const auto stats = r.json()["stats"];
    const std::string vcd = ReadAll(path("id.vcd"));
    ASSERT_NE(vcd.find("$enddefinitions $end"), std::string::npos);
    std::istringstream in(vcd.substr(vcd.find("$enddefinitions")));
    long last = -1;
    bool increasing = true;
    std::uint64_t echoRises = 0;
    char vpp = '?', prog = '?';
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        if (line[0] == '#') {
            const long t = std::stol(line.substr(1));
            increasing = increasing && t > last;
            last = t;
        }
        echoRises += line == "1&";
        if (line.size() == 2 && line[1] == '$') vpp = line[0];
        if (line.size() == 2 && line[1] == '\'') prog = line[0];
    }
    EXPECT_TRUE(increasing);
    // Every tick's echo: the tick check's measuring ticks, the device-ID check and the command's
    // own; 1 us of modelled time per port access, the two closing rest writes included.
    EXPECT_GT(stats["checkTicks"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(stats["measuringTicks"], 1000);
    EXPECT_EQ(echoRises, stats["ticks"].get<std::uint64_t>() + stats["checkTicks"].get<std::uint64_t>() +
                             stats["measuringTicks"].get<std::uint64_t>());
    EXPECT_EQ(last, 1000 * (stats["portReads"].get<long>() + stats["portWrites"].get<long>() +
                            stats["checkPortReads"].get<long>() + stats["checkPortWrites"].get<long>() + 2));
    EXPECT_EQ(vpp, '0');   // the command left programming mode
    EXPECT_EQ(prog, '0');
}

TEST_F(TelvirProg, IdWriteSerialConfigAndProbe) {
    EXPECT_EQ(run("-q --simulate --sim-state chip.txt id write 0 1455 abcd").code, 0);
    auto chip = loadState("chip.txt");
    EXPECT_EQ(chip->idWord(1), 0x0000);
    EXPECT_EQ(chip->idWord(2), 0x1455);
    EXPECT_EQ(chip->idWord(3), 0xABCD);

    // ID locations are flash too: only an erased chip takes any serial number.
    const ProgRun serial = run("--simulate --sim-state fresh.txt --json serial set 0x123456");
    EXPECT_EQ(serial.code, 0);
    // ID bytes 200002h.. become 34h, 12h, 56h, 00h, FFh, FFh.
    EXPECT_EQ(serial.json()["data"]["idWords"], nlohmann::json({"FFFF", "1234", "0056", "FFFF"}));
    EXPECT_EQ(run("-q --simulate --sim-fault id-stuck=1 id write 1 2 3").code, 1);

    const ProgRun cfg = run("--simulate --sim-state chip.txt config write --mode 1");
    EXPECT_EQ(cfg.code, 0) << cfg.err;
    EXPECT_EQ(cfg.lines().front(), "Конфигурация OK");
    const ProgRun stuck = run("--simulate --sim-fault config-stuck=8 --json config write --mode 2");
    EXPECT_EQ(stuck.code, 1);
    EXPECT_EQ(stuck.json()["data"]["configRead"][8], 0x0F);  // the read-back bytes, for the engineer
    const auto read = run("--simulate --sim-state chip.txt --json config read").json();
    EXPECT_EQ(read["data"]["device"], "PIC18F452 rev 4");
    EXPECT_EQ(read["data"]["config"][8]["value"], 0x0F);
    EXPECT_FALSE(read["data"]["config"][1]["fields"].empty());

    const auto probe = run("--simulate --json probe").json();
    EXPECT_EQ(probe["exitCode"], 0);
    EXPECT_EQ(probe["data"]["echo"], true);
    // An unplugged adapter's floating echo input: probe reports the tick and touches no chip.
    EXPECT_EQ(run("-q --simulate --sim-fault no-adapter probe").code, 3);
}


TEST_F(TelvirProg, ProbeReportsTheModelledTick) {
    const auto normal = run("--simulate --json probe").json();
    EXPECT_EQ(normal["exitCode"], 0);
    EXPECT_GE(normal["data"]["tickMicroseconds"].get<double>(), 10.0);
    EXPECT_LE(normal["data"]["tickMicroseconds"].get<double>(), 12.0);
    const auto slower = run("--simulate --sim-echo-us 20 --json probe").json();
    EXPECT_EQ(slower["exitCode"], 0);
    EXPECT_NEAR(slower["data"]["tickMicroseconds"].get<double>(), 20.0, 2.5);
    // A slower port access stretches the tick by the accesses it takes.
    const auto slowPort = run("--simulate --sim-port-us 2 --json probe").json();
    EXPECT_NEAR(slowPort["data"]["tickMicroseconds"].get<double>(), 14.0, 0.5);
    const ProgRun retired = run("--simulate --sim-echo 3 probe");
    EXPECT_EQ(retired.code, 4);
    EXPECT_NE(retired.err.find("--sim-echo-us"), std::string::npos) << retired.err;
}

TEST_F(TelvirProg, ABrokenDelayIsRefusedBeforeVppRises) {
    for (const char* fault : {"--sim-fault echo=stuck", "--sim-fault no-adapter", "--sim-echo-us 0", "--sim-fault echo=none"}) {
        SCOPED_TRACE(fault);
        fs::remove(path("t.vcd"));
        const ProgRun r = run(std::string("--simulate --sim-state chip.txt --trace t.vcd --json ") + fault + " auto");
        EXPECT_EQ(r.code, 3) << r.err;
        const auto j = r.json();
        EXPECT_EQ(j["result"], "PORT ERROR");
        const std::string text = j["data"]["error"];
        EXPECT_NE(text.find("мкс"), std::string::npos) << text;
        EXPECT_NE(text.find("Проверьте"), std::string::npos) << text;
        EXPECT_EQ(j["messages"], nlohmann::json::array({text}));  // the window's message box
        EXPECT_NE(r.err.find(text), std::string::npos);
        EXPECT_EQ(j["stats"]["ticks"], 0);
        // The programming voltage never rose.
        const std::string vcd = ReadWholeFile(path("t.vcd"));
        EXPECT_EQ(vcd.find("\n1$\n"), std::string::npos);
        EXPECT_NE(vcd.find("\n0$\n"), std::string::npos);
        // Nothing reached the chip, so no state file was made for it.
        EXPECT_FALSE(fs::exists(path("chip.txt")));
    }
    // The other commands that reach the chip refuse the same way.
    for (const char* command : {"erase", "read --out r.hex", "id read", "config read", "serial set 5", "probe"})
        EXPECT_EQ(run(std::string("-q --simulate --sim-fault echo=stuck ") + command).code, 3) << command;
}

TEST_F(TelvirProg, AShortTickLengthensTheHoldsAndTheRunKeepsEveryRule) {
    const ProgRun r = run("--simulate --sim-state chip.txt --sim-echo-us 5 --json auto");
    ASSERT_EQ(r.code, 0) << r.err;
    const auto j = r.json();
    EXPECT_EQ(j["result"], "OK");
    EXPECT_EQ(j["stats"]["timingViolations"], 0);
    const auto& log = j["log"];
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const auto& l) {
        return l.template get<std::string>().find("выдержки удлинены до 158") != std::string::npos;
    }));
    EXPECT_TRUE(holds(*loadState("chip.txt"), *builtInImage()));

    // The default adapter: every rule kept, and the run's modelled time reported.
    const ProgRun normal = run("--simulate --stats auto");
    ASSERT_EQ(normal.code, 0) << normal.err;
    const auto lines = normal.lines();
    const auto stats = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("stats: ticks", 0) == 0; });
    ASSERT_NE(stats, lines.end());
    EXPECT_NE(stats->find("measuring ticks 1000, modelled time "), std::string::npos) << *stats;
    EXPECT_NE(stats->find("timing violations 0,"), std::string::npos) << *stats;
}

TEST_F(TelvirProg, AFaultGivenForTheRunWinsOverTheStateFile) {
    ASSERT_EQ(run("-q --simulate --sim-state chip.txt id write 1 2 3").code, 0);
    const auto ids = run("--simulate --sim-state chip.txt --sim-fault id0=1234 --json id read").json();
    EXPECT_EQ(ids["data"]["idWords"], nlohmann::json({"1234", "0001", "0002", "0003"}));
    const auto cfg = run("--simulate --sim-state chip.txt --sim-fault protected --sim-fault revision=9 --json config read").json();
    EXPECT_EQ(cfg["data"]["config"][8]["value"], 0x00);
    EXPECT_EQ(cfg["data"]["device"], "PIC18F452 rev 9");
    // Without the faults the state file's own contents come back (it was saved with them).
    EXPECT_EQ(loadState("chip.txt")->idWord(0), 0x1234);
}

namespace wholechip {

std::string fixture(const std::string& name) { return std::string(TELVIR_FIXTURES) + "/" + name; }

std::vector<std::string> regionKeys(const nlohmann::json& regions) {
    std::vector<std::string> keys;
    for (const auto& r : regions) keys.push_back(r["region"].get<std::string>());
    return keys;
}

} // namespace wholechip

// Files in the shapes compilers write them (segments in any order, blank ID records, one-byte
// configuration records, CRLF ends, comments after the end record): write puts every region on
// the chip, verify finds it there, program takes only program memory and says what it left.
TEST_F(TelvirProg, WholeChipFilesInCompilerShapes) {
    using wholechip::fixture;
    struct Case {
        const char* file;
        std::vector<std::string> regions;
        const char* notWritten;  // what program says it left out
    };
    const Case cases[] = {
        {"xc8_shape.hex", {"code", "id", "config"}, "ID locations and configuration"},
        {"c18_shape.hex", {"code", "id", "eeprom", "config"}, "ID locations, data EEPROM and configuration"},
        {"mpasm_shape.hex", {"code", "config"}, "configuration"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove(path("chip.txt"));
        // C18 writes 0000h into ID word 0, which the station's connection check would refuse:
        // the write refuses it until that is asked for.
        const bool id0 = std::string(c.file) == "c18_shape.hex";
        if (id0) {
            const ProgRun refused = run("--simulate --sim-state chip.txt write --image " + fixture(c.file));
            EXPECT_EQ(refused.code, 4) << refused.out;  // a file that cannot be used
            EXPECT_NE((refused.out + refused.err).find("connection check"), std::string::npos) << refused.err;
        }
        const ProgRun w = run("--simulate --sim-state chip.txt --json write " + std::string(id0 ? "--allow-id0 " : "") +
                              "--image " + fixture(c.file));
        EXPECT_EQ(w.code, 0) << w.err << w.out;
        const auto j = w.json();
        EXPECT_EQ(wholechip::regionKeys(j["data"]["regions"]), c.regions);
        EXPECT_EQ(j["stats"]["timingViolations"], 0);

        auto chip = loadState("chip.txt");
        EXPECT_EQ(chip->programWord(0), 0x10EF);
        EXPECT_EQ(chip->programWord(8), 0x3412);
        EXPECT_EQ(chip->programByte(0x2F), 0x1F);
        EXPECT_EQ(chip->programByte(0x7FFF), 0xAA);
        EXPECT_EQ(chip->programByte(0x30), 0xFF);
        EXPECT_EQ(chip->configByte(1), 0x22);  // HS oscillator instead of the erased RC setting
        EXPECT_EQ(chip->configByte(2), 0x0E);
        EXPECT_EQ(chip->configByte(6), 0x81);
        if (std::string(c.file) == "c18_shape.hex") {
            EXPECT_EQ(chip->idWord(1), 0x3412);
            EXPECT_EQ(chip->idWord(2), 0x7856);
            EXPECT_EQ(chip->eepromByte(0), 0x01);
            EXPECT_EQ(chip->eepromByte(7), 0x08);
            EXPECT_EQ(chip->eepromByte(0xF9), 0x5A);
            EXPECT_EQ(chip->eepromByte(8), 0xFF);
        }

        const ProgRun v = run("--simulate --sim-state chip.txt --json verify --image " + fixture(c.file));
        EXPECT_EQ(v.code, 0) << v.err << v.out;
        const auto verified = v.json();
        for (const auto& r : verified["data"]["regions"]) EXPECT_EQ(r["result"], "equal") << r.dump();

        fs::remove(path("fresh.txt"));
        const ProgRun p = run("--simulate --sim-state fresh.txt program --image " + fixture(c.file));
        EXPECT_EQ(p.code, 0) << p.err;
        ASSERT_FALSE(p.lines().empty());
        EXPECT_NE(p.lines().front().find(std::string("the file's ") + c.notWritten + " were not written"),
                  std::string::npos) << p.lines().front();
        auto fresh = loadState("fresh.txt");
        EXPECT_EQ(fresh->programWord(0), 0x10EF);
        EXPECT_EQ(fresh->configByte(1), 0x27);  // left at its erased value
    }
}

// read then write restores a module: an unprotected one exactly, a protected one as far as the
// chip lets anything read it (its protected memories read 00h, and the file says so).
TEST_F(TelvirProg, ReadThenWriteRestoresAModule) {
    using wholechip::fixture;
    for (const char* source : {"c18_shape.hex", "protecting.hex"}) {
        SCOPED_TRACE(source);
        const bool protecting = std::string(source) == "protecting.hex";
        const std::string write = protecting ? "write" : "write --allow-id0";  // c18_shape.hex: ID word 0 0000h
        for (const char* f : {"a.txt", "b.txt"}) fs::remove(path(f));
        const ProgRun setUp = run("--simulate --sim-state a.txt --json " + write + " --image " + fixture(source));
        ASSERT_EQ(setUp.code, 0) << setUp.err;
        const auto config = setUp.json()["data"]["regions"].back();
        EXPECT_EQ(config["region"], "config");
        EXPECT_EQ(config.contains("protection"), protecting);

        const ProgRun readA = run("--simulate --sim-state a.txt --json read --out a.hex");
        ASSERT_EQ(readA.code, 0) << readA.err;
        EXPECT_EQ(readA.json()["data"]["regions"], (nlohmann::json{"code", "id", "eeprom", "config"}));
        EXPECT_EQ(readA.json()["data"].contains("protectedWarning"), protecting);

        const ProgRun w = run("--simulate --sim-state b.txt --json " + write + " --image a.hex");
        EXPECT_EQ(w.code, 0) << w.err << w.out;
        ASSERT_EQ(run("-q --simulate --sim-state b.txt read --out b.hex").code, 0);
        EXPECT_EQ(ReadWholeFile(path("a.hex")), ReadWholeFile(path("b.hex")));
        if (!protecting) {
            EXPECT_EQ(ReadWholeFile(path("a.txt")), ReadWholeFile(path("b.txt")));
            // Written over a module that holds something else, the same file restores it too.
            SimModule other;
            other.setProgramWord(0x100, 0x0000);
            other.setEepromByte(0x40, 0x00);
            other.setIdWord(3, 0x0000);  // needs erase-all: bits cannot be set again by writing
            saveState(other, "c.txt");
            const ProgRun onOther = run("--simulate --sim-state c.txt --json " + write + " --image a.hex");
            EXPECT_EQ(onOther.code, 1);
            const auto regions = onOther.json()["data"]["regions"];
            EXPECT_EQ(regions[0]["result"], "written");
            EXPECT_EQ(regions[1]["result"], "failed");
            EXPECT_NE(regions[1]["error"].get<std::string>().find("erase-all"), std::string::npos);
            EXPECT_EQ(regions[2]["result"], "not written");
            EXPECT_EQ(regions[3]["result"], "not written");
            ASSERT_EQ(run("-q --simulate --sim-state c.txt erase-all").code, 0);
            ASSERT_EQ(run("-q --simulate --sim-state c.txt " + write + " --image a.hex").code, 0);
            EXPECT_EQ(ReadWholeFile(path("a.txt")), ReadWholeFile(path("c.txt")));
        } else {
            EXPECT_EQ(loadState("b.txt")->configByte(8), 0x00);
            EXPECT_EQ(loadState("b.txt")->configByte(11) & 0x20, 0);
        }
    }
    // --regions picks what goes into the file.
    ASSERT_EQ(run("-q --simulate --sim-state a.txt read --out part.hex --regions config,id").code, 0);
    const std::string part = ReadWholeFile(path("part.hex"));
    EXPECT_EQ(part.rfind(":020000040020DA\n:08000000FFFFFFFFFFFFFFFF00\n:020000040030CA\n:0E000000", 0), 0u) << part;
    EXPECT_EQ(part.find(":020000040000FA"), std::string::npos);  // no program memory
    EXPECT_EQ(part.find(":0200000400F00A"), std::string::npos);  // no EEPROM
}

// A file cut short, one with no data, data outside every region, a device ID of another chip:
// every command that writes or verifies refuses them and leaves the chip alone.
TEST_F(TelvirProg, UnusableFilesAreRefusedByEveryWritingOrVerifyingCommand) {
    auto write = [&](const char* name, const std::string& text) {
        std::FILE* f = std::fopen(path(name).c_str(), "w");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    };
    const std::string whole = ReadWholeFile(wholechip::fixture("xc8_shape.hex"));
    std::string cut;  // the first four lines: program data, but no end record
    for (int lines = 0, i = 0; lines < 4; ++i) {
        cut += whole[i];
        if (whole[i] == '\n') ++lines;
    }
    write("cut.hex", cut);
    write("nodata.hex", ":00000001FF\n");
    write("eeprom_past.hex", ":0200000400F00A\n:0101000055A9\n:00000001FF\n");
    write("devid.hex", ":0400000001020304F2\n:02000004003FBB\n:02FFFE0080047D\n:00000001FF\n");
    struct Case {
        const char* file;
        const char* message;
    };
    const Case cases[] = {
        {"cut.hex", "without its end-of-file record"},
        {"nodata.hex", "holds no data at all"},
        {"eeprom_past.hex", "line 2 puts data at address F00100h"},
        {"devid.hex", "not the chip's"},
    };
    SimModule programmed;
    programmed.setProgramWord(0, 0x1234);
    saveState(programmed, "chip.txt");
    const std::string before = ReadWholeFile(path("chip.txt"));
    for (const Case& c : cases) {
        for (const char* command : {"program", "verify", "write"}) {
            SCOPED_TRACE(std::string(command) + " " + c.file);
            const ProgRun r = run(std::string("--simulate --sim-state chip.txt --json ") + command + " --image " + c.file);
            EXPECT_EQ(r.code, 4);
            EXPECT_NE(r.json()["data"]["error"].get<std::string>().find(c.message), std::string::npos) << r.out;
            EXPECT_EQ(r.json()["stats"]["programCycles"], 0);
            EXPECT_EQ(ReadWholeFile(path("chip.txt")), before);
        }
    }
}

} // namespace
} // namespace telvir

namespace telvir {
namespace {

// program and write read program memory back in a new programming-mode entry, once the voltage
// was off: a cell that loses its charge when programming mode is left (leaky-bits) is found there
// and nowhere else. Without the verify the result never says OK.
TEST_F(TelvirProg, ProgramAndWriteVerifyAfterTheVoltageWasOff) {
    {
        std::FILE* f = std::fopen(path("z.hex").c_str(), "w");
        std::fputs(":0100000000FF\n:00000001FF\n", f);  // a 0 in bit 4 of byte 0, which leaks
        std::fclose(f);
    }
    struct Case {
        const char* args;
        int code;
        const char* result;
        bool verified;
    };
    const Case cases[] = {
        {"--sim-fault leaky-bits=0:10 program", 1, "FAILED", true},
        {"--sim-fault leaky-bits=0:10 write --image z.hex", 1, "FAILED", true},
        {"program", 0, "OK", true},
        {"write --image z.hex", 0, "OK", true},
        {"--sim-fault leaky-bits=0:10 program --no-verify", 0, "not verified", false},
        {"--sim-fault leaky-bits=0:10 write --image z.hex --no-verify", 0, "not verified", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ProgRun r = run(std::string("--simulate --json ") + c.args);
        EXPECT_EQ(r.code, c.code) << r.err;
        const auto j = r.json();
        EXPECT_EQ(j["result"], c.result);
        EXPECT_EQ(j["data"]["verified"], c.verified);
        const auto log = j["log"].get<std::vector<std::string>>();
        const bool caught = std::find(log.begin(), log.end(), "Кол. ошибок. = 1 ") != log.end();
        EXPECT_EQ(caught, c.code != 0);
        // The verify's ticks and duration are counted apart from the write's.
        EXPECT_EQ(j["stats"].contains("verifyTicks"), c.verified);
        if (c.verified) {
            EXPECT_GT(j["stats"]["verifyTicks"].get<std::uint64_t>(), 0u);
            EXPECT_GT(j["stats"]["verifySeconds"].get<double>(), 0.0);
        }
    }
    // The --stats line shows the verify apart.
    const ProgRun text = run("--simulate --stats program");
    EXPECT_NE(text.out.find("stats: verify after the write (not counted above): ticks "), std::string::npos) << text.out;
}

} // namespace
} // namespace telvir
