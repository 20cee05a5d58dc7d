/*
 * Runs the configuration and ID-location sequences against the simulated chip in SimRig and checks
 * what they leave on the chip and in the image, and the exact number of ticks they spend. It also
 * unit-tests the pure helpers that split a serial number, format report text and print a byte in
 * binary. Each TEST_F starts from a fresh SimRig, and reset swaps in one built from other
 * SimOptions. Tick expectations are sums of the per-transaction constants in icsp plus the entry
 * cost of the EntryVariant the sequence opens with, so a change to a sequence's transactions has
 * to be mirrored in these sums.
 */
#include "config/config_sequences.h"
#include "icsp/id_sequences.h"
#include "common/text_format.h"
#include "icsp/texts.h"
#include "tests/support/sim_rig.h"

#include <gtest/gtest.h>

namespace telvir {
namespace {

using test::SimRig;

struct ChipSequencesTest : ::testing::Test {
    std::unique_ptr<SimRig> rig = std::make_unique<SimRig>();

    // Replaces the whole rig: chip, image and hook records all start over, so any reference into
    // the old rig has to be taken again after this.
    void reset(SimOptions o) { rig = std::make_unique<SimRig>(std::move(o)); }
    // Only the rig alive at the end is checked; a rig dropped by reset takes its counters with it
    // unchecked.
    void TearDown() override { EXPECT_EQ(rig->sim.counters().violations, 0u); }
    // A configuration every chip can hold: the implemented bits, all set.
    void setErasedConfigWrite() {
        // Writing exactly the masks gives a configuration whose read-back matches, because bits
        // outside the masks read back 0 (see the failure test).
        for (int i = 0; i < MemoryImage::ConfigCount; ++i) rig->image->ConfigWrite[i] = MemoryImage::ConfigMasks[i];
    }
};

// Sixteen byte reads in all: the fourteen configuration bytes, then the two device-ID bytes.
TEST_F(ChipSequencesTest, ReadConfigGivesTheFourteenBytesAndTheDeviceId) {
    rig->sim.setConfigByte(1, 0x22);
    const auto t0 = rig->lines.tickCount();
    rig->config.ReadConfig();
    // Bytes the test does not set read back as their masks, so only byte 1 differs from the masks.
    auto expected = MemoryImage::ConfigMasks;
    expected[1] = 0x22;
    EXPECT_EQ(rig->image->ConfigRead, expected);
    EXPECT_EQ(rig->image->DevIdBytes[0], 0x24);   // 20h + revision 4
    EXPECT_EQ(rig->image->DevIdBytes[1], 0x04);
    // The E entry, two table-pointer loads, one extra tick, then one command plus 8-bit read for
    // each of the sixteen bytes.
    EXPECT_EQ(rig->lines.tickCount() - t0,
              static_cast<std::uint64_t>(Lines::EntryTicks(EntryVariant::E)) + 2 * icsp::SetTblPtrTicks + 1 +
                  16 * (icsp::SendCommandTicks + icsp::ReadData8Ticks));
    // Control 01h with data 0Ch is the full exit form; the read must end in it.
    EXPECT_EQ(rig->sim.controlRegister(), 0x01);
    EXPECT_EQ(rig->sim.dataRegister(), 0x0C);
}

TEST_F(ChipSequencesTest, WriteWordConfigModes) {
    struct Case {
        std::uint8_t mode;
        std::uint8_t b8, b9, b11;   // expected on the chip
    };
    // Mode 0 writes 05h, 40h and 60h as they stand; the forced modes replace them.
    const Case cases[] = {{0, 0x05, 0x40, 0x60}, {1, 0x0F, 0xC0, 0xE0}, {2, 0x00, 0x80, 0xA0}};
    for (const Case& c : cases) {
        // Each mode needs a fresh chip, because a mode-2 write leaves protection that later writes
        // cannot lift.
        reset({});
        setErasedConfigWrite();
        auto& cw = rig->image->ConfigWrite;
        cw[1] = 0x22;                   // a setting that must be written
        cw[8] = 0x05;                   // what the forced modes replace, and 8/9 get back
        cw[9] = 0x40;
        cw[11] = 0x60;
        // A copy taken before the call, so the restore checks compare against the values
        // WriteWordConfig started from.
        const auto before = cw;
        const auto t0 = rig->lines.tickCount();
        EXPECT_TRUE(rig->config.WriteWordConfig(c.mode)) << int(c.mode);
        EXPECT_EQ(rig->config.StatusText(), texts::ConfigOk);
        EXPECT_EQ(rig->sim.configByte(1), 0x22);
        EXPECT_EQ(rig->sim.configByte(8), c.b8) << int(c.mode);
        EXPECT_EQ(rig->sim.configByte(9), c.b9) << int(c.mode);
        EXPECT_EQ(rig->sim.configByte(11), c.b11) << int(c.mode);
        // Bytes 8 and 9 get their earlier values back; byte 11 keeps the forced one.
        EXPECT_EQ(cw[8], before[8]);
        EXPECT_EQ(cw[9], before[9]);
        EXPECT_EQ(cw[11], c.mode == 0 ? before[11] : c.b11);
        // Cost of one byte pair: a pointer load, two command-plus-16-bit writes, two program
        // pulses and a core instruction; seven pairs cover the fourteen bytes.
        const std::uint64_t pair = icsp::SetTblPtrTicks + 2 * (icsp::SendCommandTicks + icsp::WriteData16Ticks) +
                                   2 * icsp::ProgramPulseTicks + icsp::CoreInstrTicks;
        // The D entry, a setup of one pointer load, one write and two core instructions, the seven
        // pairs, four waits of 1201 ticks, then a pointer load and fourteen byte reads for the
        // read-back.
        EXPECT_EQ(rig->lines.tickCount() - t0,
                  static_cast<std::uint64_t>(Lines::EntryTicks(EntryVariant::D)) + icsp::SetTblPtrTicks +
                      icsp::SendCommandTicks + icsp::WriteData16Ticks + 2 * icsp::CoreInstrTicks + 7 * pair +
                      4 * 1201 + icsp::SetTblPtrTicks + 14 * (icsp::SendCommandTicks + icsp::ReadData8Ticks));
        EXPECT_EQ(rig->sim.controlRegister(), 0x01);
        EXPECT_EQ(rig->sim.dataRegister(), 0x0C);
        // The code-protection pair goes last, so protection never lands before the other bytes.
        std::vector<std::uint32_t> written;
        // Program cycles are collected in the order they happened, so their addresses give the
        // write order.
        for (const auto& e : rig->sim.events())
            if (e.kind == SimModule::EventKind::ProgramCycle) written.push_back(e.address);
        // 300008h and 300009h come after 30000Ah through 30000Dh.
        EXPECT_EQ(written, (std::vector<std::uint32_t>{0x300000, 0x300001, 0x300002, 0x300003, 0x300004,
                                                       0x300005, 0x300006, 0x300007, 0x30000A, 0x30000B,
                                                       0x30000C, 0x30000D, 0x300008, 0x300009}))
            << int(c.mode);
    }
}

// The write fails whenever any read-back byte differs from what was written, and the status text
// reports ConfigError.
TEST_F(ChipSequencesTest, WriteWordConfigFailsOnAnyBitThatReadsBackDifferently) {
    // An unimplemented bit reads back 0.
    setErasedConfigWrite();
    rig->image->ConfigWrite[0] = 0x01;
    EXPECT_FALSE(rig->config.WriteWordConfig(0));
    EXPECT_EQ(rig->config.StatusText(), texts::ConfigError);
    EXPECT_EQ(rig->image->ConfigRead[0], 0x00);
    EXPECT_EQ(rig->image->ConfigWrite[0], 0x01);   // never masked here

    // A byte that does not take; the failure still restores bytes 8 and 9.
    SimOptions o;
    // Bit 2 of the stuck mask goes with byte 2, which is written below with a value that then
    // fails to read back.
    o.configStuckMask = 1u << 2;
    reset(o);
    setErasedConfigWrite();
    rig->image->ConfigWrite[2] = 0x03;
    rig->image->ConfigWrite[8] = 0x07;
    EXPECT_FALSE(rig->config.WriteWordConfig(1));
    EXPECT_EQ(rig->config.StatusText(), texts::ConfigError);
    // Even on failure, byte 8 gets back its 07h, while byte 11 keeps mode 1's forced E0h.
    EXPECT_EQ(rig->image->ConfigWrite[8], 0x07);
    EXPECT_EQ(rig->image->ConfigWrite[11], 0xE0);

    // Protection set by mode 2 cannot be lifted by writing: only an erase clears it.
    reset({});
    setErasedConfigWrite();
    // Mode 2 succeeds on its own. The mode-1 write after it fails, and it succeeds again only
    // after EraseChip.
    EXPECT_TRUE(rig->config.WriteWordConfig(2));
    EXPECT_FALSE(rig->config.WriteWordConfig(1));
    rig->ops.EraseChip();
    EXPECT_TRUE(rig->config.WriteWordConfig(1));
}

TEST_F(ChipSequencesTest, SerialNumberGoesIntoIdLocationsFrom200002h) {
    const auto t0 = rig->lines.tickCount();
    rig->ids.WriteSerial(0x123456);
    // 123456h splits into ID words 1234h and 0056h, stored low byte first as 34h 12h 56h 00h, and
    // the third word stays at the erased FFFFh.
    const std::uint8_t expected[6] = {0x34, 0x12, 0x56, 0x00, 0xFF, 0xFF};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig->sim.idWord(1 + i), expected[2 * i] | expected[2 * i + 1] << 8) << i;
    }
    // Word 0 is not part of the serial number and keeps its erased value.
    EXPECT_EQ(rig->sim.idWord(0), 0xFFFF);
    // The A entry, two pointer loads, one setup write with two core instructions, three word
    // writes and a single program pulse for all three words.
    EXPECT_EQ(rig->lines.tickCount() - t0,
              static_cast<std::uint64_t>(Lines::EntryTicks(EntryVariant::A)) + icsp::SetTblPtrTicks * 2 +
                  icsp::SendCommandTicks + icsp::WriteData16Ticks + 2 * icsp::CoreInstrTicks +
                  3 * (icsp::SendCommandTicks + icsp::WriteData16Ticks) + icsp::ProgramPulseTicks);
    // Messages are processed once for the whole write, not once per word.
    EXPECT_EQ(rig->hooks.processMessagesCalls, 1);

    const auto t1 = rig->lines.tickCount();
    // RdId prints each word in hex without leading zeros, so 0056h appears as 56.
    EXPECT_EQ(rig->ids.RdId(), "d[0]=FFFF d[1]=1234 d[2]=56 d[3]=FFFF");
    EXPECT_EQ(rig->lines.tickCount() - t1,
              static_cast<std::uint64_t>(Lines::EntryTicks(EntryVariant::A)) + icsp::SetTblPtrTicks * 2 +
                  icsp::SendCommandTicks + icsp::WriteData16Ticks + 2 * icsp::CoreInstrTicks +
                  4 * icsp::ReadWordTicks);
    // RdId also stores the four words it read into the image.
    EXPECT_EQ(rig->image->IdWords, (std::array<std::uint16_t, 4>{0xFFFF, 0x1234, 0x0056, 0xFFFF}));
    EXPECT_EQ(rig->sim.controlRegister(), 0x01);
    EXPECT_EQ(rig->sim.dataRegister(), 0x0C);
}

TEST_F(ChipSequencesTest, WrIdWritesWordsOneToThree) {
    rig->image->IdWords = {0x0000, 0xA5A5, 0x5A5A, 0x1234};
    rig->ids.WrId();
    EXPECT_EQ(rig->sim.controlRegister(), 0x01);   // full exit form
    EXPECT_EQ(rig->sim.dataRegister(), 0x0C);
    EXPECT_EQ(rig->sim.idWord(0), 0xFFFF);   // word 0 is never written
    EXPECT_EQ(rig->sim.idWord(1), 0xA5A5);
    EXPECT_EQ(rig->sim.idWord(2), 0x5A5A);
    EXPECT_EQ(rig->sim.idWord(3), 0x1234);

    SimOptions o;
    o.idStuckMask = 1u << 2;
    reset(o);
    // With ID word 2 stuck, its write is lost and it reads back as the erased FFFFh. Words 1 and 3
    // still take, so the write goes on past the failed word, and word 0 is skipped.
    rig->image->IdWords = {0, 1, 2, 3};
    rig->ids.WrId();
    EXPECT_EQ(rig->ids.RdId(), "d[0]=FFFF d[1]=1 d[2]=FFFF d[3]=3");
}

TEST(SerialToIdWords, SplitsTheSerialNumber) {
    struct Case { std::uint32_t serial; std::array<std::uint16_t, 3> words; };
    // The first word holds bits 23..8 and the second bits 7..0, padded to 00xxh: 123456h gives
    // 1234h and 0056h. The third word is FFFFh in each case.
    const Case cases[] = {
        {0x123456, {0x1234, 0x0056, 0xFFFF}},
        {0x000000, {0x0000, 0x0000, 0xFFFF}},
        {0xFFFFFF, {0xFFFF, 0x00FF, 0xFFFF}},
        {0xFFFFFFFF, {0xFFFF, 0x00FF, 0xFFFF}},   // a carry past bit 23 does not reach the chip
    };
    for (const Case& c : cases) EXPECT_EQ(SerialToIdWords(c.serial), c.words) << std::hex << c.serial;
}

// Hex is always printed uppercase, and a width pads with spaces even when it is written with a
// leading 0, as in %03x.
TEST(FormatText, NumbersFollowTheStationsRules) {
    struct Case { const char* format; std::int64_t a, b; const char* out; };
    const Case cases[] = {
        {"%03x:  %04x <> FFFF", 0x10, 0x12, " 10:    12 <> FFFF"},
        {"%03x", 0x12345, 0, "12345"},            // longer than the width: in full
        {"%x|%X", 0xabc, 0xdef, "ABC|DEF"},
        {"%d%%", 42, 0, "42%"},
        {"Кол. ошибок. = %d ", 3, 0, "Кол. ошибок. = 3 "},
        {" DEC=%d  HEX=%x", 0x7FFFFF, 0xFFFFFFFF, " DEC=8388607  HEX=FFFFFFFF"},
        {"%5d", -12, 0, "  -12"},
        {"%x %d", -1, -1, "FFFFFFFF -1"},         // a negative number in hex: 32-bit two's complement
        {"%q %x", 1, 0, "%q 1"},                   // unknown conversions stay as text
        {"%x %x %x", 1, 2, "1 2 "},                // a missing argument prints nothing
        {"10=%x ", 0, 0, "10=0 "},
    };
    // Each format takes at most the two arguments a and b; a third conversion prints nothing.
    for (const Case& c : cases) EXPECT_EQ(FormatText(c.format, c.a, c.b), c.out) << c.format;
    // FormatIdWords uses the same unpadded uppercase hex as RdId.
    EXPECT_EQ(FormatIdWords({0xFFFF, 0, 0x12, 0xABCD}), "d[0]=FFFF d[1]=0 d[2]=12 d[3]=ABCD");
}

TEST(ByteStrToBin, BitSevenFirst) {
    // 22h is 0010 0010: the leftmost character is bit 7.
    EXPECT_EQ(ByteStrToBin(0x22), "00100010");
    EXPECT_EQ(ByteStrToBin(0x85), "10000101");
    EXPECT_EQ(ByteStrToBin(0x00), "00000000");
    EXPECT_EQ(ByteStrToBin(0xFF), "11111111");
}

} // namespace
} // namespace telvir
