// Gang runs of telvir-prog on simulated modules: four modules at once, one of them without a chip,
// each with its own result, journal row, state file and a trace that ends at rest; and the gangs
// that must be refused before any module is touched.
#include "tests/support/prog_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace telvir {
namespace {

namespace fs = std::filesystem;

using test::ProgRun;

class Gang : public test::ProgFolderTest {
protected:
    Gang() : ProgFolderTest("telvir-gang-e2e") {}
};

// The last value of every one-bit signal of a VCD trace.
std::map<std::string, char> lastValues(const std::string& vcd) {
    std::map<char, std::string> names;
    std::map<std::string, char> last;
    std::istringstream in(vcd);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string w, type, size, id, name;
        words >> w;
        if (w == "$var" && words >> type >> size >> id >> name && size == "1") names[id[0]] = name;
        if (line.size() == 2 && (line[0] == '0' || line[0] == '1') && names.count(line[1]))
            last[names[line[1]]] = line[0];
    }
    return last;
}

TEST_F(Gang, FourModulesOneWithoutAChipEachEndsOnItsOwn) {
    for (int m = 1; m <= 4; ++m) {
        const ProgRun r = run("--simulate -q --sim-state m" + std::to_string(m) + ".txt serial set " +
                              std::to_string(1000 + m));
        ASSERT_EQ(r.code, 0) << r.out << r.err;
    }
    const std::string before3 = file("m3.txt");
    const ProgRun text = run("--simulate --sim-state m1.txt --sim-state m2.txt --sim-state m3.txt --sim-state m4.txt "
                             "--trace t1.vcd --trace t2.vcd --trace t3.vcd --trace t4.vcd --sim-fault 3:no-chip=low "
                             "--journal j.sqlite --profile fast auto");
    // The worst module decides: no chip is exit 2.
    EXPECT_EQ(text.code, 2) << text.out << text.err;
    // One line per module as it ends, then the table naming the failed one, then the result.
    for (const char* line : {"module 1  sim:m1.txt  serial 1001  OK  ", "module 2  sim:m2.txt  serial 1002  OK  ",
                             "module 3  sim:m3.txt  serial -  NO CHIP  ", "module 4  sim:m4.txt  serial 1004  OK  "})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
    EXPECT_NE(text.out.find("NO CHIP            2"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("<- failed"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("<- failed"), text.out.rfind("<- failed")) << text.out;
    EXPECT_NE(text.out.find("result: X (3 of 4 modules OK)"), std::string::npos) << text.out;

    // Every trace ends with the lines at rest: Vpp off, clock high, data released, strobe down.
    for (int m = 1; m <= 4; ++m) {
        SCOPED_TRACE(m);
        const auto last = lastValues(file("t" + std::to_string(m) + ".vcd"));
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(last.at("vpp"), '0');
        EXPECT_EQ(last.at("clock"), '1');
        EXPECT_EQ(last.at("data_out"), '1');
        EXPECT_EQ(last.at("strobe"), '0');
        EXPECT_EQ(last.at("prog_mode"), '0');
    }
    // The module without a chip was only read: its state file is as it was.
    EXPECT_EQ(file("m3.txt"), before3);

    // One journal row per module, each naming its own port (here its state file) and result.
    const ProgRun rows = run("--journal j.sqlite journal export --json");
    ASSERT_EQ(rows.code, 0) << rows.err;
    const auto j = nlohmann::json::parse(rows.out);
    ASSERT_EQ(j.size(), 4u) << rows.out;
    std::map<std::string, std::string> resultByPort;
    for (const auto& row : j) resultByPort[row["port_backend"].get<std::string>()] = row["result"].get<std::string>();
    EXPECT_EQ(resultByPort, (std::map<std::string, std::string>{{"sim:m1.txt", "OK"},
                                                                 {"sim:m2.txt", "OK"},
                                                                 {"sim:m3.txt", "no chip"},
                                                                 {"sim:m4.txt", "OK"}}));

    // A gang with --json: every module's result and its own run object.
    const ProgRun js = run("--simulate --sim-state m1.txt --sim-state m2.txt --json id read");
    EXPECT_EQ(js.code, 0) << js.out << js.err;
    const auto g = nlohmann::json::parse(js.out, nullptr, false);
    ASSERT_TRUE(g.is_object()) << js.out;
    EXPECT_EQ(g["result"], "OK");
    EXPECT_EQ(g["command"], "id read");
    ASSERT_EQ(g["modules"].size(), 2u);
    for (const auto& m : g["modules"]) {
        EXPECT_EQ(m["exitCode"], 0);
        EXPECT_EQ(m["run"]["command"], "id read");
        // Step 11 wrote the ID pattern: word 1 = 0000h, word 2 = 1455h.
        EXPECT_NE(m["run"].dump().find("1455"), std::string::npos) << m.dump();
    }
}

TEST_F(Gang, GangsThatCannotRunAreRefusedBeforeAnyModuleIsTouched) {
    struct Case {
        const char* args;
        const char* says;
    };
    const Case cases[] = {
        {"--simulate --sim-state 1 --sim-state 2 --sim-state 3 --sim-state 4 --sim-state 5 --sim-state 6 "
         "--sim-state 7 --sim-state 8 --sim-state 9 auto",
         "at most 8 modules"},
        {"--port sim --port sim --port sim --sim-state a --sim-state b auto", "one --sim-state per module"},
        {"--port ppdev:/dev/parport0 --port ppdev:/dev/parport0 auto", "given twice"},
        {"--port direct --port ppdev:/dev/parport1 auto", "one ppdev node per adapter"},
        {"--simulate --sim-state a --sim-state a auto", "given for two modules"},
        {"--simulate --sim-state a --sim-state b read --out x.hex", "writes one output file"},
        {"--simulate --sim-state a --sim-state b serial set 5", "same serial number"},
        {"--simulate --sim-state a --sim-state b --sim-fault 3:no-chip=low auto", "there is no module 3"},
        {"--simulate --sim-state a --sim-state b", "a command is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const ProgRun r = run(c.args);
        EXPECT_EQ(r.code, 4);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "a")) << "a state file was written";
    }
}

} // namespace
} // namespace telvir
