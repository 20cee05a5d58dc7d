// The whole-chip write, verify and read of image files against the simulated module: the order
// the regions and the protection bytes go in, what a failed region stops, and what a verify finds.
#include "core/whole_chip.h"

#include "core/station.h"
#include "tests/support/sim_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace telvir {
namespace {

struct WholeChip : ::testing::Test {
    explicit WholeChip(SimOptions options = {}) : rig(std::move(options)) {}
    test::SimRig rig;
    Station station{*rig.image, rig.ops, rig.config, rig.ids, rig.hooks};
    std::vector<std::string> notes;
    ChipParts parts() {
        return {rig.icsp, rig.ops, rig.config, station, *rig.image, [this](const std::string& l) { notes.push_back(l); }};
    }
};

// A file with every writable region: a little program memory, the ID block, some data EEPROM and
// a configuration that protects everything, WRTC included.
ChipImage fullFile() {
    ChipImage f;
    for (std::uint32_t i = 0; i < 16; ++i) f.set(Region::Code, 0x0200 + i, static_cast<std::uint8_t>(0x10 + i));
    for (std::uint32_t i = 0; i < 8; ++i) f.set(Region::Id, i, i < 2 ? 0xFF : static_cast<std::uint8_t>(0xF0 | i));
    for (std::uint32_t i = 0; i < 4; ++i) f.set(Region::Eeprom, 0x40 + i, static_cast<std::uint8_t>(0xA0 + i));
    // CP0-CP3, CPB, WRT*, WRTC and EBTR* cleared; CPD left set so the EEPROM stays readable.
    const std::uint8_t config[14] = {0x00, 0x22, 0x0D, 0x0E, 0x00, 0x01, 0x81, 0x00,
                                     0x00, 0x80, 0x00, 0x00, 0x00, 0x00};
    for (std::uint32_t i = 0; i < 14; ++i) f.set(Region::Config, i, config[i]);
    return f;
}

std::string results(const RegionsOutcome& o) {
    std::string s;
    for (const auto& r : o.regions) s += std::string(Info(r.region).key) + "=" + r.result + " ";
    return s;
}

TEST_F(WholeChip, WriteTakesEveryRegionProtectionLastAndVerifiesEqual) {
    const ChipImage file = fullFile();
    const RegionsOutcome w = WriteChipImage(parts(), file);
    EXPECT_TRUE(w.ok) << results(w);
    EXPECT_EQ(results(w), "code=written id=written eeprom=written config=written ");
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(rig.sim.programByte(0x0200 + i), 0x10 + i);
    EXPECT_EQ(rig.sim.idWord(0), 0xFFFF);
    EXPECT_EQ(rig.sim.idWord(1), 0xF3F2);
    EXPECT_EQ(rig.sim.idWord(3), 0xF7F6);
    EXPECT_EQ(rig.sim.eepromByte(0x43), 0xA3);
    for (int i = 0; i < 14; ++i) EXPECT_EQ(rig.sim.configByte(i), file.bytes(Region::Config)[i] & SimModule::ConfigMask[i]) << i;

    // Every configuration cycle after the code-protection bytes would be hidden or refused: the
    // protection bytes come last and 30000Bh (WRTC) last of all.
    std::vector<std::uint32_t> configCycles;
    for (const auto& e : rig.sim.events())
        if (e.kind == SimModule::EventKind::ProgramCycle && e.address >= 0x300000 && e.address < 0x30000E)
            configCycles.push_back(e.address);
    ASSERT_FALSE(configCycles.empty());
    EXPECT_EQ(configCycles.back(), 0x30000Bu);
    const auto firstProtection = std::find_if(configCycles.begin(), configCycles.end(), [](std::uint32_t a) { return a >= 0x300008; });
    EXPECT_TRUE(std::all_of(firstProtection, configCycles.end(), [](std::uint32_t a) { return a >= 0x300008; }));
    ASSERT_EQ(w.regions.back().protection.size(), 3u);  // CP, CPB, WRTC

    // Code protection reads program memory as 00h, so a verify of code on a protected chip
    // differs; the other regions stay readable and equal.
    ChipImage other;
    for (Region r : {Region::Id, Region::Eeprom, Region::Config})
        for (std::uint32_t i = 0; i < file.bytes(r).size(); ++i)
            if (file.has(r, i)) other.set(r, i, file.bytes(r)[i]);
    const RegionsOutcome v = VerifyChipImage(parts(), other);
    EXPECT_TRUE(v.ok) << results(v);
    EXPECT_EQ(results(v), "id=equal eeprom=equal config=equal ");
}

TEST_F(WholeChip, AFailedRegionStopsTheRegionsAfterItAndSaysWhatDidNotTake) {
    struct Case {
        const char* name;
        std::function<void(SimModule&)> chip;
        const char* results;
        const char* error;  // part of the failed region's error
    };
    const std::vector<Case> cases = {
        {"ID bit that only an erase sets again", [](SimModule& s) { s.setIdWord(1, 0x00FF); },
         "code=written id=failed eeprom=not written config=not written ", "needs bits set again"},
        {"protected data EEPROM", [](SimModule& s) { s.setConfigByte(9, 0x40); },
         "code=written id=written eeprom=failed config=not written ", "CPD/WRTD"},
        {"configuration already write protected", [](SimModule& s) { s.setConfigByte(11, 0xC0); },
         "code=written id=written eeprom=written config=failed ", "read back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::SimRig r;
        Station st{*r.image, r.ops, r.config, r.ids, r.hooks};
        c.chip(r.sim);
        std::vector<std::string> lines;
        const RegionsOutcome w = WriteChipImage(
            {r.icsp, r.ops, r.config, st, *r.image, [&](const std::string& l) { lines.push_back(l); }}, fullFile());
        EXPECT_FALSE(w.ok);
        EXPECT_EQ(results(w), c.results);
        std::string failed;
        for (const auto& reg : w.regions)
            if (reg.result == "failed") failed = reg.error;
        EXPECT_NE(failed.find(c.error), std::string::npos) << failed;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("FAILED") != std::string::npos; }));
    }
}

TEST_F(WholeChip, AnotherChipsDeviceIdRefusesTheFileBeforeAnythingIsWritten) {
    ChipImage file = fullFile();
    file.set(Region::DevId, 0, 0x44);  // a PIC18F252's
    file.set(Region::DevId, 1, 0x04);
    EXPECT_THROW(WriteChipImage(parts(), file), ImageFileError);
    EXPECT_EQ(rig.sim.counters().programCycles, 0u);
    EXPECT_EQ(rig.sim.programByte(0x0200), 0xFF);
}

// ID word 0 is what the connection check reads: a file that clears any bit of it is refused
// before anything is written, unless the caller allows it.
TEST_F(WholeChip, AnIdWordZeroOtherThanFfffIsWrittenOnlyWhenAllowed) {
    struct Case {
        std::uint32_t offset;
        std::uint8_t value;
        bool allow;
        bool refused;
    };
    for (const Case c : {Case{0, 0x00, false, true}, Case{1, 0x7F, false, true}, Case{1, 0x7F, true, false},
                         Case{0, 0xFF, false, false}, Case{2, 0x00, false, false}}) {
        SCOPED_TRACE(testing::Message() << c.offset << " " << int(c.value) << " " << c.allow);
        test::SimRig r;
        Station st{*r.image, r.ops, r.config, r.ids, r.hooks};
        ChipImage file;
        file.set(Region::Id, c.offset, c.value);
        const ChipParts p{r.icsp, r.ops, r.config, st, *r.image, [](const std::string&) {}};
        if (c.refused) {
            try {
                WriteChipImage(p, file, {.allowId0 = c.allow});
                ADD_FAILURE() << "not refused";
            } catch (const ImageFileError& e) {
                EXPECT_NE(std::string(e.what()).find("connection check"), std::string::npos) << e.what();
            }
            EXPECT_EQ(r.sim.counters().programCycles, 0u);
            EXPECT_EQ(r.sim.idWord(0), 0xFFFF);
        } else {
            EXPECT_TRUE(WriteChipImage(p, file, {.allowId0 = c.allow}).ok);
            EXPECT_EQ(r.sim.idWord(c.offset / 2) >> (8 * (c.offset % 2)) & 0xFF, c.value);
        }
    }
}

TEST_F(WholeChip, VerifyCountsTheDifferencesUnderTheConfigurationMasksAndReadReturnsTheChip) {
    rig.sim.setEepromByte(0x10, 0x55);
    rig.sim.setIdWord(2, 0x1234);
    ChipImage file;
    file.set(Region::Eeprom, 0x10, 0x56);
    file.set(Region::Eeprom, 0x11, 0xFF);
    file.set(Region::Id, 4, 0x34);
    file.set(Region::Id, 5, 0x12);
    file.set(Region::Config, 1, 0xFF);  // unimplemented bits set: equal under the mask (27h)
    const RegionsOutcome v = VerifyChipImage(parts(), file);
    EXPECT_FALSE(v.ok);
    EXPECT_EQ(results(v), "id=equal eeprom=differs config=equal ");
    EXPECT_EQ(v.regions[1].differences, 1u);

    const ChipImage chip = ReadChipRegions(parts(), HexRegions{false, true, true, true});
    EXPECT_FALSE(chip.holds(Region::Code));
    EXPECT_EQ(chip.bytes(Region::Eeprom)[0x10], 0x55);
    EXPECT_EQ(chip.bytes(Region::Id)[5], 0x12);
    EXPECT_EQ(chip.bytes(Region::Config)[1], 0x27);
}

} // namespace
} // namespace telvir
