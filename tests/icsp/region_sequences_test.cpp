/*
 * Tests the EEPROM, ID and configuration sequences by running them through SimRig's lines onto the
 * simulated chip, then checking the chip through the simulator's accessors, counters (EEPROM
 * writes, violations) and event log. The cases cover mask-selected writes and reads, the
 * protection bits in configuration bytes 9 and 11, the two erases by code, and a hand-built EEPROM
 * write with and without its unlock and wait. The ID block and configuration byte writes are
 * checked too, including the order in which configuration bytes take effect.
 */
#include "config/config_sequences.h"
#include "icsp/region_sequences.h"
#include "tests/support/sim_rig.h"

#include <gtest/gtest.h>

#include <array>

namespace telvir {
namespace {

using test::SimRig;
using Bytes = std::array<std::uint8_t, icsp::EepromBytes>;

// With the odd multiplier 37, i * 37 + 5 takes each of the 256 byte values once: byte 0 is 05h,
// byte 7 is 08h, so a byte at a wrong address shows.
Bytes pattern() {
    Bytes b{};
    for (std::uint32_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 37 + 5);
    return b;
}

TEST(EepromSequences, WriteThenReadEveryByteWithinTheWriteWait) {
    SimRig rig;
    Bytes all{};
    all.fill(1);
    // A nonzero mask byte selects that address; the all-ones mask writes all 256.
    const EepromWriteResult w = WriteEeprom(rig.icsp, pattern(), all);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.written, 256);
    EXPECT_EQ(rig.sim.counters().eepromWrites, 256u);
    EXPECT_EQ(rig.sim.counters().violations, 0u);
    // Checked in the simulator first, then read back through the programmer path.
    for (std::uint32_t i = 0; i < 256; ++i) ASSERT_EQ(rig.sim.eepromByte(i), pattern()[i]) << i;
    Bytes read{};
    ReadEeprom(rig.icsp, read);
    EXPECT_EQ(read, pattern());

    // Only the marked bytes are written.
    Bytes some{};
    // Only address 3 is marked: one write, and byte 4 keeps its pattern value.
    some[3] = 1;
    Bytes zeros{};
    EXPECT_EQ(WriteEeprom(rig.icsp, zeros, some).written, 1);
    EXPECT_EQ(rig.sim.eepromByte(3), 0x00);
    EXPECT_EQ(rig.sim.eepromByte(4), pattern()[4]);
}

TEST(EepromSequences, ProtectionAndErasesAsTheChipHasThem) {
    SimRig rig;
    rig.sim.setEepromByte(0x10, 0x42);
    Bytes read{};
    // CPD = 0: the EEPROM reads 00h from outside.
    rig.sim.setConfigByte(9, 0x40);
    ReadEeprom(rig.icsp, read);
    EXPECT_EQ(read[0x10], 0x00);
    // WRTD = 0: writes are ignored.
    rig.sim.setConfigByte(9, 0xC0);
    rig.sim.setConfigByte(11, 0x60);
    Bytes mask{};
    mask[0x10] = 1;
    Bytes values{};
    WriteEeprom(rig.icsp, values, mask);
    EXPECT_EQ(rig.sim.eepromByte(0x10), 0x42);
    EXPECT_EQ(rig.sim.counters().eepromWrites, 0u);

    // Erase code 81h: the EEPROM only, its protection lifted; 80h: the whole chip.
    rig.sim.setConfigByte(9, 0x40);
    rig.sim.setProgramWord(0, 0x1234);
    rig.lines.EnterProgMode(EntryVariant::A);
    // Erase 81h sets bit 7 in bytes 9 and 11 (C0h, E0h) and fills the EEPROM with FFh, but leaves
    // program word 0 alone.
    rig.icsp.EraseByCode(0x81);
    rig.lines.ExitProgMode(ExitForm::Full);
    EXPECT_EQ(rig.sim.eepromByte(0x10), 0xFF);
    EXPECT_EQ(rig.sim.configByte(9), 0xC0);
    EXPECT_EQ(rig.sim.configByte(11), 0xE0);
    EXPECT_EQ(rig.sim.programWord(0), 0x1234);
    rig.sim.setEepromByte(0x20, 0x00);
    rig.lines.EnterProgMode(EntryVariant::B);
    // FullErase clears program memory as well; it runs here under entry variant B and ends with
    // the short exit.
    rig.icsp.FullErase();
    rig.lines.ExitProgMode(ExitForm::Short);
    EXPECT_EQ(rig.sim.eepromByte(0x20), 0xFF);
    EXPECT_EQ(rig.sim.programWord(0), 0xFFFF);
    EXPECT_EQ(rig.sim.counters().violations, 0u);
}

// The write needs WREN and the 55h/AAh unlock right before WR, and its self-timed wait: the
// voltage taken away during it loses the byte and counts as a violation.
TEST(EepromSequences, UnlockAndWriteWaitAreRequired) {
    using namespace icsp;
    // Builds the EEPROM write instruction by instruction: address 07h, value 99h, WREN, the
    // optional 55h/AAh unlock into EECON2, then WR.
    auto start = [](SimRig& rig, bool unlock) {
        rig.lines.EnterProgMode(EntryVariant::A);
        rig.icsp.CoreInstr(BcfEepgd);
        rig.icsp.CoreInstr(BcfCfgs);
        rig.icsp.CoreInstr(MovlwBase | 0x07);
        rig.icsp.CoreInstr(MovwfEeadr);
        rig.icsp.CoreInstr(MovlwBase | 0x99);
        rig.icsp.CoreInstr(MovwfEedata);
        rig.icsp.CoreInstr(BsfWren);
        if (unlock) {
            rig.icsp.CoreInstr(Movlw55);
            rig.icsp.CoreInstr(MovwfEecon2);
            rig.icsp.CoreInstr(MovlwAA);
            rig.icsp.CoreInstr(MovwfEecon2);
        }
        rig.icsp.CoreInstr(BsfWr);
    };
    {
        SimRig rig;
        // Without the unlock, even after 1000 ticks and one more core instruction, byte 7 stays
        // FFh and one WriteIgnored event is logged.
        start(rig, false);
        rig.lines.Delay(1000);
        rig.icsp.CoreInstr(0x0000);
        rig.lines.ExitProgMode(ExitForm::Full);
        EXPECT_EQ(rig.sim.eepromByte(7), 0xFF);
        EXPECT_EQ(rig.events(SimModule::EventKind::WriteIgnored), 1u);
    }
    {
        SimRig rig;
        start(rig, true);
        rig.lines.ExitProgMode(ExitForm::Full);  // at once, inside the write wait
        EXPECT_EQ(rig.sim.eepromByte(7), 0xFF);
        EXPECT_EQ(rig.sim.counters().violations, 1u);
    }
    {
        SimRig rig;
        start(rig, true);
        // Waiting the chip's full EEPROM write time before leaving lets 99h land with no
        // violation.
        rig.lines.Delay(static_cast<int>(SimModule::EepromWriteTicks));
        rig.lines.ExitProgMode(ExitForm::Full);
        EXPECT_EQ(rig.sim.eepromByte(7), 0x99);
        EXPECT_EQ(rig.sim.counters().violations, 0u);
    }
}

TEST(RegionSequences, IdBlockAndSingleConfigurationBytes) {
    SimRig rig;
    WriteIdBlock(rig.icsp, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
    EXPECT_EQ(rig.sim.idWord(0), 0x1100);  // word 0 too, unlike the station's ID write
    EXPECT_EQ(rig.sim.idWord(3), 0x7766);

    // Bytes are written in the given order: byte 11 at C0h clears WRTC, so the later write to byte
    // 2 is refused and it stays 0Fh.
    const ConfigByte bytes[] = {{1, 0x22}, {6, 0x81}, {11, 0xC0}, {2, 0x00}};
    WriteConfigBytes(rig.icsp, bytes);
    EXPECT_EQ(rig.sim.configByte(1), 0x22);
    EXPECT_EQ(rig.sim.configByte(6), 0x81);
    EXPECT_EQ(rig.sim.configByte(11), 0xC0);
    EXPECT_EQ(rig.sim.configByte(2), 0x0F);  // after WRTC = 0 no configuration byte takes
    EXPECT_EQ(rig.sim.configByte(3), 0x0F);  // bytes not given are left alone
    EXPECT_EQ(rig.sim.counters().violations, 0u);
}

} // namespace
} // namespace telvir
