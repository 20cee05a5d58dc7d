// Fault faults, the state file and the VCD trace of the simulated module.
#include "sim/sim_module.h"
#include "tests/support/register_driver.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace telvir {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        // The directory name joins the run's random seed and the current test's name, so two tests
        // of one run never share a directory; a parameterized test's name carries its parameter
        // suffix, which keeps each case apart too.
        path_ = fs::temp_directory_path() /
                ("telvir-sim-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clearing first means files left by an earlier run with the same seed and test name
        // cannot be mistaken for this test's output.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() { fs::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    fs::path path_;
};

std::string readAll(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeAll(const std::string& path, const std::string& text) {
    // Binary mode writes the text byte for byte, so the CRLF endings and the embedded NUL in the
    // corrupt-file cases reach the loader unchanged.
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// ---- fault faults --------------------------------------------------------------------------

TEST(SimFaultText, AcceptedSpecsCombine) {
    // Every spec is parsed into the same options: flags and single values overwrite, stuck-bits
    // and leaky-bits append, and config-stuck and id-stuck OR in one bit each.
    SimOptions o;
    std::string error;
    // Hex numbers are accepted bare, with a 0x prefix or with an h suffix: "0100:81" gives address
    // 100h and mask 81h, and "0x7FFF:1h" gives 7FFFh and mask 01h.
    for (const char* fault : {"no-chip=low", "slow-echo=12", "stuck-bits=0100:81", "stuck-bits=0x7FFF:1h",
                             "leaky-bits=20:0x10", "config-stuck=13", "config-stuck=2", "id-stuck=3", "id0=0h", "protected",
                             "revision=7", "no-adapter"}) {
        EXPECT_TRUE(ParseSimFault(fault, o, error)) << fault << ": " << error;
    }
    EXPECT_TRUE(o.noAdapter);
    EXPECT_EQ(o.noChip, SimOptions::DataStuck::Low);
    EXPECT_EQ(o.echoReads, 12);
    ASSERT_EQ(o.stuckBits.size(), 2u);
    EXPECT_EQ(o.stuckBits[0].address, 0x100u);
    EXPECT_EQ(o.stuckBits[0].mask, 0x81);
    EXPECT_EQ(o.stuckBits[1].address, 0x7FFFu);
    EXPECT_EQ(o.stuckBits[1].mask, 0x01);
    ASSERT_EQ(o.leakyBits.size(), 1u);
    EXPECT_EQ(o.leakyBits[0].address, 0x20u);
    EXPECT_EQ(o.leakyBits[0].mask, 0x10);
    // Two config-stuck specs combine rather than replace: bits 13 and 2 give 2004h.
    EXPECT_EQ(o.configStuckMask, (1u << 13) | (1u << 2));
    EXPECT_EQ(o.idStuckMask, 1u << 3);
    EXPECT_EQ(o.id0, 0);
    EXPECT_TRUE(o.codeProtected);
    EXPECT_EQ(o.revision, 7);
}

class SimFaultBad : public ::testing::TestWithParam<const char*> {};

// A rejected spec must also leave the options untouched, and the message must quote the spec it
// refused.
TEST_P(SimFaultBad, IsRejectedWithAMessage) {
    SimOptions o;
    std::string error;
    EXPECT_FALSE(ParseSimFault(GetParam(), o, error));
    EXPECT_NE(error.find(GetParam()), std::string::npos) << error;
    EXPECT_FALSE(o.noAdapter);
    EXPECT_TRUE(o.stuckBits.empty());
    EXPECT_TRUE(o.leakyBits.empty());
}

// Taken together, the rejected specs bound the accepted ones: addresses below 8000h, masks from
// 01h to FFh, config bits 0 to 13, id bits 0 to 3, revision at most 31, and a positive slow-echo
// within range.
INSTANTIATE_TEST_SUITE_P(Faults, SimFaultBad,
                         ::testing::Values("", "bogus", "no-chip", "no-chip=maybe", "slow-echo=0", "slow-echo=x",
                                           "slow-echo=99999999999", "stuck-bits=8000:1", "stuck-bits=100",
                                           "stuck-bits=100:0", "stuck-bits=100:100", "leaky-bits=8000:1",
                                           "leaky-bits=100:0", "leaky-bits", "config-stuck=14",
                                           "id-stuck=4", "id0=10000", "id0=", "protected=1",
                                           "no-adapter=yes", "revision=32"));

// ---- state file ---------------------------------------------------------------------------

TEST(SimState, RoundTripKeepsEveryMemory) {
    TempDir dir;
    const auto path = dir.file("chip.state");
    SimOptions options;
    // The revision lands in the low bits of the first device id byte, so revision 9 gives devId1
    // 29h while devId2 stays 04h.
    options.revision = 9;
    SimModule a(options);
    a.setProgramWord(0, 0x1234);
    a.setProgramWord(0x3FFF, 0xABCD);
    a.setConfigByte(8, 0x00);
    a.setConfigByte(1, 0x22);
    a.setIdWord(2, 0x5634);
    a.setEepromByte(0x21, 0x00);
    a.setEepromByte(0xFF, 0x5A);
    std::string error;
    ASSERT_TRUE(a.saveState(path, error)) << error;
    // A successful save must leave no path.tmp file behind.
    EXPECT_FALSE(fs::exists(path + ".tmp"));

    // b starts from defaults, so every memory compared below must have come from the file.
    SimModule b;
    ASSERT_TRUE(b.loadState(path, error)) << error;
    for (std::uint32_t w = 0; w < SimModule::ProgramBytes / 2; ++w) ASSERT_EQ(b.programWord(w), a.programWord(w)) << w;
    for (int i = 0; i < SimModule::ConfigBytes; ++i) EXPECT_EQ(b.configByte(i), a.configByte(i)) << i;
    for (int i = 0; i < SimModule::IdWordCount; ++i) EXPECT_EQ(b.idWord(i), a.idWord(i)) << i;
    for (std::uint32_t i = 0; i < SimModule::EepromBytes; ++i) ASSERT_EQ(b.eepromByte(i), a.eepromByte(i)) << i;
    EXPECT_EQ(b.devId1(), 0x29);
    EXPECT_EQ(b.devId2(), 0x04);
    // Only the two program rows and the two EEPROM rows that are not erased are listed.
    const std::string text = readAll(path);
    // Rows are 32 bytes (64 hex digits). Word 0 falls in program row 0 and word 3FFFh in row
    // 7FE0h, while EEPROM bytes 21h and FFh fall in rows 20h and E0h, so four row lines are
    // expected beyond the six fixed ones.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n') - 6, 4);

    // A file written before the chip had its EEPROM loads, with the EEPROM erased.
    writeAll(path, "telvir-sim-state 1\ndevid 24 04\nconfig 00 27 0F 0F 00 01 85 00 0F C0 0F E0 0F 40\n"
                   "id FFFF FFFF FFFF FFFF\nend\n");
    // A file without eeprom lines still loads, and the EEPROM comes back fully erased.
    ASSERT_TRUE(b.loadState(path, error)) << error;
    for (std::uint32_t i = 0; i < SimModule::EepromBytes; ++i) ASSERT_EQ(b.eepromByte(i), 0xFF) << i;
}

// The first module is saved and destroyed inside the inner scope, so only the file carries the
// data written through the port.
TEST(SimState, ChipProgrammedThroughThePortSurvivesAReload) {
    TempDir dir;
    const auto path = dir.file("chip.state");
    std::string error;
    {
        SimModule sim;
        test::RegisterDriver d(sim);
        d.initLines();
        d.enter();
        d.singlePanelSetup();
        // Words 80h to 83h sit at byte address 100h, which is where the reloaded chip's table
        // pointer is set below.
        d.writeBlock8(0x80, {1, 2, 3, 4});
        d.exitFull();
        ASSERT_TRUE(sim.saveState(path, error)) << error;
    }
    SimModule sim;
    ASSERT_TRUE(sim.loadState(path, error)) << error;
    test::RegisterDriver d(sim);
    d.initLines();
    d.enter();
    d.setTblPtr(0x100);
    EXPECT_EQ(d.readWord(), 1);
    EXPECT_EQ(d.readWord(), 2);
}

// name becomes the suffix of the test name, and expect must appear somewhere in the load error.
struct CorruptCase {
    const char* name;
    std::string text;
    const char* expect;  // part of the message
};

class SimStateCorrupt : public ::testing::TestWithParam<CorruptCase> {};

// Good is a valid header without the closing end line, so each case can append its own rows and
// ending.
const std::string Good = "telvir-sim-state 1\ndevid 24 04\nconfig 00 27 0F 0F 00 01 85 00 0F C0 0F E0 0F 40\n"
                         "id FFFF FFFF FFFF FFFF\n";
// A program row at 0100h with 32 zero bytes, which is the row of word 80h.
const std::string Row = "prog 0100 " + std::string(64, '0') + "\n";

TEST_P(SimStateCorrupt, IsRejectedAndTheChipIsUntouched) {
    TempDir dir;
    const auto path = dir.file("bad.state");
    writeAll(path, GetParam().text);
    SimModule sim;
    // Word 5 is set beforehand so that any partial load would show. The checks on word 5, on word
    // 80h (which Row would have zeroed) and on config byte 1 require a failed load to change
    // nothing.
    sim.setProgramWord(5, 0x5555);
    std::string error;
    EXPECT_FALSE(sim.loadState(path, error));
    EXPECT_NE(error.find(GetParam().expect), std::string::npos) << error;
    EXPECT_EQ(sim.programWord(5), 0x5555);
    EXPECT_EQ(sim.programWord(0x80), 0xFFFF);
    EXPECT_EQ(sim.configByte(1), 0x27);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SimStateCorrupt,
    ::testing::Values(
        CorruptCase{"empty", "", "empty file"},
        CorruptCase{"binary", std::string("\x00\xff\x13garbage", 10), "not a simulator state file"},
        CorruptCase{"version", "telvir-sim-state 2\n", "not a simulator state file"},
        CorruptCase{"truncated", Good + Row, "missing end"},
        CorruptCase{"truncatedRow", Good + "prog 0100 00FF\nend\n", "64 hex digits"},
        CorruptCase{"missingConfig", "telvir-sim-state 1\nid FFFF FFFF FFFF FFFF\nend\n", "missing config"},
        CorruptCase{"shortConfig", "telvir-sim-state 1\nconfig 00 27\n", "14 hex bytes"},
        CorruptCase{"unimplementedBits", "telvir-sim-state 1\nconfig FF 27 0F 0F 00 01 85 00 0F C0 0F E0 0F 40\n",
                    "does not implement"},
        CorruptCase{"badHex", Good + "prog 0100 " + std::string(63, '0') + "G\nend\n", "bad hex"},
        CorruptCase{"rowAddress", Good + "prog 0110 " + std::string(64, '0') + "\nend\n", "bad row address"},
        CorruptCase{"rowBeyond", Good + "prog 8000 " + std::string(64, '0') + "\nend\n", "bad row address"},
        CorruptCase{"rowTwice", Good + Row + Row + "end\n", "given twice"},
        CorruptCase{"unknownKey", Good + "flash 00\nend\n", "unknown keyword"},
        CorruptCase{"eepromRowBeyond", Good + "eeprom 100 " + std::string(64, '0') + "\nend\n", "bad EEPROM row offset"},
        CorruptCase{"eepromRowUnaligned", Good + "eeprom 10 " + std::string(64, '0') + "\nend\n", "bad EEPROM row offset"},
        CorruptCase{"eepromRowShort", Good + "eeprom 20 " + std::string(62, '0') + "\nend\n", "exactly 64 hex digits"},
        // A NUL in the quoted word must not cut the message short.
        CorruptCase{"nulInKeyword", Good + std::string("ee\0prom 00\nend\n", 14), "ee?prom' (fix the file"},
        CorruptCase{"afterEnd", Good + "end\n" + Row, "after the end"},
        CorruptCase{"huge", std::string(2 << 20, '#'), "larger than 1 MB"}),
    [](const auto& info) { return std::string(info.param.name); });

// Saving into a directory chain that does not exist must fail with a message rather than create
// the directories.
TEST(SimState, MissingFileAndUnwritablePathGiveMessages) {
    TempDir dir;
    SimModule sim;
    std::string error;
    EXPECT_FALSE(sim.loadState(dir.file("none.state"), error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
    EXPECT_FALSE(sim.saveState(dir.file("no/such/dir/x.state"), error));
    EXPECT_NE(error.find("cannot create"), std::string::npos) << error;
}

// The file has no devid line, so devId1 keeps its default of 24h while the id word and config byte
// 8 come from the file.
TEST(SimState, CommentsBlankLinesAndCrLfAreAccepted) {
    TempDir dir;
    const auto path = dir.file("ok.state");
    writeAll(path, "# hand written\r\n\r\ntelvir-sim-state 1\r\nconfig 00 27 0F 0F 00 01 85 00 00 C0 0F E0 0F 40\r\n"
                   "id FFFF 1234 FFFF FFFF\r\nend\r\n");
    SimModule sim;
    std::string error;
    ASSERT_TRUE(sim.loadState(path, error)) << error;
    EXPECT_EQ(sim.idWord(1), 0x1234);
    EXPECT_EQ(sim.configByte(8), 0x00);
    EXPECT_EQ(sim.devId1(), 0x24);
}

// ---- VCD trace ----------------------------------------------------------------------------

TEST(SimTrace, VcdHasHeaderAndValueChanges) {
    TempDir dir;
    const auto path = dir.file("lines.vcd");
    SimModule sim;
    std::string error;
    ASSERT_TRUE(sim.startTrace(path, error)) << error;
    test::RegisterDriver d(sim);
    d.initLines();
    d.enter(2, 0, 0, 2);
    d.sendCommand(9);
    d.readData8();
    sim.stopTrace();
    const std::string vcd = readAll(path);
    for (const char* part : {"$timescale", "$enddefinitions $end", "$dumpvars", "clock $end", "data_out $end",
                             "data_line $end", "vpp $end", "strobe $end", "echo $end", "prog_mode $end"}) {
        EXPECT_NE(vcd.find(part), std::string::npos) << part;
    }
    // Header ids: ! clock, $ vpp, % strobe, & echo, ' programming.
    std::istringstream in(vcd.substr(vcd.find("$enddefinitions")));
    std::string line;
    long lastTime = -1;
    int clockRises = 0, vppRises = 0, echoRises = 0, progRises = 0;
    bool timesIncrease = true;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        if (line[0] == '#') {
            // Lines starting with '#' are timestamps in nanoseconds, and each must be strictly
            // greater than the one before.
            const long t = std::stol(line.substr(1));
            timesIncrease = timesIncrease && t > lastTime;
            lastTime = t;
        }
        // A line such as "1!" sets signal ! to 1, meaning a rise of the clock; each comparison
        // adds 0 or 1.
        clockRises += line == "1!";
        vppRises += line == "1$";
        echoRises += line == "1&";
        progRises += line == "1'";
    }
    EXPECT_TRUE(timesIncrease);
    EXPECT_EQ(clockRises, 1 + 20);  // InitLines, then the 20 clocks of the read
    EXPECT_EQ(vppRises, 1);
    EXPECT_EQ(progRises, 1);
    // Each tick raises the echo once, so the echo rises match the tick counter exactly.
    EXPECT_EQ(static_cast<std::uint64_t>(echoRises), sim.counters().ticks);
    // Modelled time: 1 us per port access by default.
    EXPECT_EQ(lastTime, static_cast<long>(1000 * (sim.counters().portReads + sim.counters().portWrites)));
    EXPECT_EQ(static_cast<std::uint64_t>(lastTime), sim.modelledNs());
}

TEST(SimTrace, UnwritablePathIsReported) {
    SimModule sim;
    std::string error;
    // The path sits under a root directory that does not exist, so creating the trace file fails.
    EXPECT_FALSE(sim.startTrace("/nonexistent-dir/x.vcd", error));
    EXPECT_NE(error.find("cannot create the trace file"), std::string::npos);
    // A port write after the failed start must still work with no trace open.
    sim.out(0x378, 1);  // still fine without a trace
}

} // namespace
} // namespace telvir
