// The fast timing profile through telvir-prog on the simulated module: the same module as the
// station's profile in a fraction of the modelled time with no broken timing rule, faults still
// caught, and the fall-back to the station's profile when the lines are too slow for it.
#include "sim/sim_module.h"
#include "tests/support/prog_run.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace telvir {
namespace {

namespace fs = std::filesystem;

constexpr const char* FastLine = "Профиль fast: такты фаз по скорости порта, выдержки по линии задержки";
constexpr const char* StationLine = "Профиль station: такт линии задержки на каждую фазу";
constexpr const char* CheckFailed = "Проверка линий на скорости порта не пройдена";

struct ProgResult {
    int code = -1;
    nlohmann::json j;
    bool logHas(const std::string& text) const {
        for (const auto& line : j["log"])
            if (line.get<std::string>().find(text) != std::string::npos) return true;
        return false;
    }
};

class FastProfile : public test::ProgFolderTest {
protected:
    FastProfile() : ProgFolderTest("telvir-fast-e2e") {}

    // telvir-prog --simulate --json --stats in the test's folder (its settings file, if any).
    ProgResult run(const std::string& args) const {
        const test::ProgRun r = ProgFolderTest::run("--simulate --json --stats " + args);
        return {r.code, nlohmann::json::parse(r.out, nullptr, false)};
    }
};

TEST_F(FastProfile, AutoRunEndsWithTheSameModuleInAQuarterOfTheTimeWithoutABrokenRule) {
    const ProgResult station = run("--sim-state station.txt auto");
    const ProgResult fast = run("--sim-state fast.txt --profile fast auto");
    ASSERT_EQ(station.code, 0) << station.j.dump();
    ASSERT_EQ(fast.code, 0) << fast.j.dump();
    EXPECT_EQ(station.j["result"], "OK");
    EXPECT_EQ(fast.j["result"], "OK");
    // The station's profile keeps its ticks exactly.
    EXPECT_EQ(station.j["stats"]["ticks"], 5600185);
    EXPECT_EQ(station.j["stats"]["profile"], "station");
    EXPECT_EQ(fast.j["stats"]["profile"], "fast");
    EXPECT_EQ(fast.j["stats"]["timingViolations"], 0);
    EXPECT_EQ(station.j["stats"]["timingViolations"], 0);
    EXPECT_TRUE(fast.logHas(FastLine));
    // The station's profile, not asked for, keeps its log as it was.
    EXPECT_FALSE(station.logHas(StationLine));
    EXPECT_FALSE(fast.logHas(CheckFailed));
    // Modelled time is deterministic: the ratio is a property of the sequences, not of the host.
    const double ratio = fast.j["stats"]["modelledSeconds"].get<double>() /
                         station.j["stats"]["modelledSeconds"].get<double>();
    EXPECT_LE(ratio, 0.25) << ratio;
    // The same module: program memory, configuration (protected), ID words.
    EXPECT_FALSE(file("fast.txt").empty());
    EXPECT_EQ(file("fast.txt"), file("station.txt"));

    // The limit depends on the command and the image, not on the profile; no run beats it, and
    // the fast one stays within a quarter above it.
    const double limit = fast.j["stats"]["limitSeconds"].get<double>();
    EXPECT_DOUBLE_EQ(station.j["stats"]["limitSeconds"].get<double>(), limit);
    EXPECT_GT(limit, 1.6);
    const double fastSeconds = fast.j["stats"]["modelledSeconds"].get<double>();
    EXPECT_GE(fastSeconds, limit);
    EXPECT_LE(fastSeconds, 1.25 * limit) << fastSeconds << " s against a limit of " << limit << " s";
    // After the erase only the image's non-blank blocks are written, and nothing is rewritten.
    EXPECT_EQ(fast.j["stats"]["rowErases"], 0);
    EXPECT_EQ(fast.j["stats"]["programCycles"], fast.j["stats"]["limit"]["programCycles"]);
}

TEST_F(FastProfile, AWeakCellIsStillFoundByTheVerify) {
    const ProgResult r = run("--sim-fault leaky-bits=0:01 --profile fast auto");
    EXPECT_EQ(r.code, 1) << r.j.dump();
    EXPECT_EQ(r.j["result"], "X");
    EXPECT_EQ(r.j["stats"]["profile"], "fast");
    EXPECT_EQ(r.j["stats"]["timingViolations"], 0);
}

TEST_F(FastProfile, AnEraseThatDidNotTakeOrAWeakCellEndsXNamingTheFirstBadAddress) {
    // A module that holds other code: every word 0000h.
    std::ofstream(dir_ / "zeros.bin", std::ios::binary) << std::string(0x8000, '\0');
    ASSERT_EQ(run("--sim-state old.txt program --image zeros.bin").code, 0);
    struct Case {
        const char* fault;
        const char* profile;
        int code;
        const char* firstBad;  // the line after the compare, empty: none
    };
    const Case cases[] = {
        {"erase-fails", "fast", 1, "Первое расхождение: адрес 0000h, Эт.EF20 Рез.0000 (нули там, где стирание ставит"},
        {"leaky-bits=0:01", "fast", 1, "Первое расхождение: адрес 0000h, Эт.EF20 Рез.EF21 (запись не прошла)"},
        // The station's profile compares before it writes, so a row the erase missed is erased and
        // written again there; its own log stays as it was.
        {"erase-fails", "station", 0, ""},
        {"leaky-bits=0:01", "station", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fault) + " " + c.profile);
        fs::copy_file(dir_ / "old.txt", dir_ / "module.txt", fs::copy_options::overwrite_existing);
        const ProgResult r = run(std::string("--sim-state module.txt --sim-fault ") + c.fault + " --profile " +
                                 c.profile + " auto");
        EXPECT_EQ(r.code, c.code) << r.j.dump().substr(0, 2000);
        EXPECT_EQ(r.j["result"], c.code == 0 ? "OK" : "X");
        EXPECT_EQ(r.j["stats"]["profile"], c.profile);
        EXPECT_EQ(r.j["stats"]["timingViolations"], 0);
        EXPECT_EQ(r.logHas("Первое расхождение"), *c.firstBad != 0);
        if (*c.firstBad) {
            EXPECT_TRUE(r.logHas(c.firstBad));
        }
    }
}

TEST_F(FastProfile, ProgramWithoutAnEraseStillComparesBeforeItWrites) {
    ASSERT_EQ(run("--sim-state module.txt program").code, 0);
    // The module already holds the image: only read, nothing erased or written.
    const ProgResult same = run("--sim-state module.txt --profile fast program");
    EXPECT_EQ(same.code, 0) << same.j.dump();
    EXPECT_EQ(same.j["stats"]["profile"], "fast");
    EXPECT_EQ(same.j["stats"]["programCycles"], 0);
    EXPECT_EQ(same.j["stats"]["rowErases"], 0);
    EXPECT_EQ(same.j["stats"]["limit"]["bytesRead"], 0x8000);
    EXPECT_EQ(same.j["stats"]["timingViolations"], 0);
}

TEST_F(FastProfile, SlowLinesFallBackToTheStationProfileAndSaySo) {
    struct Case {
        const char* slowEdges;
        const char* profile;  // what the run ends up with
        bool checkFails;
    };
    // A station read comes more than 10 us after the chip changed the line, a fast one 2 us after.
    for (const Case& c : {Case{"slow-edges=5", "station", true}, Case{"slow-edges=1", "fast", false}}) {
        SCOPED_TRACE(c.slowEdges);
        const ProgResult r = run(std::string("--sim-fault ") + c.slowEdges + " --profile fast auto");
        ASSERT_EQ(r.code, 0) << r.j.dump();
        EXPECT_EQ(r.j["result"], "OK");
        EXPECT_EQ(r.j["stats"]["profile"], c.profile);
        EXPECT_EQ(r.j["stats"]["timingViolations"], 0);
        EXPECT_EQ(r.logHas(CheckFailed), c.checkFails);
        EXPECT_EQ(r.logHas(StationLine), c.checkFails);
    }
    // The station's profile never checks, and reads right through slow edges.
    const ProgResult station = run("--sim-fault slow-edges=5 auto");
    EXPECT_EQ(station.code, 0);
    EXPECT_EQ(station.j["stats"]["ticks"], 5600185);
    EXPECT_FALSE(station.logHas(CheckFailed));
}

// Under the harsh reading of every open point of the chip the fast profile's sequences still end
// with the module as asked: the row erase held high, the panel set-up with CFGS, GOTO before the
// configuration, the whole ID block, protection and WRTC last. EECON1 and the holding registers
// come up as the seed draws them, and a sequence that leans on one draw passes some seeds and
// fails others (the automatic run's write onto the erased chip once set the panel mode with CFGS
// clear: seeds 3, 7 and 8 ended X), so every case runs over several seeds.
TEST_F(FastProfile, EveryCommandEndsOkUnderTheStrictReadingsWhateverTheSeed) {
    // A module programmed once (unprotected), its program memory as a HEX file, and a second
    // module programmed with something else in three rows.
    ASSERT_EQ(run("--sim-state programmed.txt program").code, 0);
    ASSERT_EQ(run("--sim-state programmed.txt read --out image.hex --regions code").code, 0);
    {
        SimModule other;
        other.setProgramWord(0x0000, 0x0000);
        other.setProgramWord(0x0123, 0x1234);
        other.setProgramWord(0x3FFF, 0x0F0F);
        std::string error;
        ASSERT_TRUE(other.saveState((dir_ / "other.txt").string(), error)) << error;
    }
    const auto progLines = [&](const std::string& name) {
        std::stringstream in(file(name));
        std::string line, text;
        while (std::getline(in, line))
            if (line.rfind("prog ", 0) == 0) text += line + "\n";
        return text;
    };
    ASSERT_FALSE(progLines("programmed.txt").empty());

    struct Case {
        const char* name;
        std::string args;
        const char* state;  // "other" starts from other.txt, anything else from a blank module
    };
    const Case cases[] = {
        {"auto", "auto", "auto"},
        {"program over a programmed module", "program", "other"},
        {"write over a programmed module", "write --image image.hex", "other"},
        {"config write 0", "config write --mode 0", "config0"},
        {"config write 1", "config write --mode 1", "config1"},
        {"config write 2", "config write --mode 2", "config2"},
        {"id write", "id write 1234 5678 9ABC", "id"},
        {"serial set", "serial set 0x123456", "serial"},
    };
    for (int seed = 1; seed <= 8; ++seed) {
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
            const std::string state = std::string(c.state) + "-" + std::to_string(++n) + "-" + std::to_string(seed) + ".txt";
            if (std::string(c.state) == "other") fs::copy_file(dir_ / "other.txt", dir_ / state);
            const ProgResult r = run("--sim-silicon strict --profile fast --sim-seed " + std::to_string(seed) +
                                     " --sim-state " + state + " " + c.args);
            EXPECT_EQ(r.code, 0) << r.j.dump();
            EXPECT_EQ(r.j["result"], "OK");
            EXPECT_EQ(r.j["stats"]["profile"], "fast");
            EXPECT_EQ(r.j["stats"]["timingViolations"], 0) << r.j["stats"]["violationsByRule"].dump();
            EXPECT_NE(r.j["stats"]["silicon"].get<std::string>().find("row-erase=clock-high"), std::string::npos);
            const std::string text = file(state);
            // Rewritten rows are erased first, and nothing lands in another panel: the program
            // memory is the programmed module's.
            if (c.args == "auto" || std::string(c.state) == "other") {
                EXPECT_EQ(progLines(state), progLines("programmed.txt"));
            }
            // ID word 0 stays FFFFh: the connection check still accepts the module.
            if (c.args == "auto" || c.args.rfind("id", 0) == 0 || c.args.rfind("serial", 0) == 0) {
                EXPECT_NE(text.find("\nid FFFF "), std::string::npos) << text;
            }
            if (c.args.rfind("id", 0) == 0) {
                EXPECT_NE(text.find("\nid FFFF 1234 5678 9ABC"), std::string::npos) << text;
            }
        }
    }
}

TEST_F(FastProfile, TheSettingsKeyChoosesTheProfileAndTheOptionWins) {
    std::ofstream(dir_ / "telvir-prog.ini") << "[Timing]\nProfile=fast\n";
    EXPECT_EQ(run("id read").j["stats"]["profile"], "fast");
    EXPECT_EQ(run("--profile station id read").j["stats"]["profile"], "station");
    std::ofstream(dir_ / "telvir-prog.ini") << "[Timing]\nProfile=quick\n";
    EXPECT_EQ(run("id read").j["stats"]["profile"], "station");
    EXPECT_EQ(run("--profile quick id read").code, 4);
}

} // namespace
} // namespace telvir
