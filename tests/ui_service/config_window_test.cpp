/*
 * Drives a ConfigWindow built over a SimRig's memory image and config object and checks its
 * captions, writes through writeConfigWord and the write button, the read button, the bit check
 * boxes, the reference pane and the view/edit modes. Each test builds its own rig and window, so
 * nothing carries over between tests. The image's ConfigWrite array is what the window writes, and
 * after a write the tests compare it with the simulated chip's configByte values. The status text
 * is checked after writes, after a switch to edit mode and when the window is shown again.
 */
#include "config/bit_reference.h"
#include "ui/config_window.h"
#include "tests/support/sim_rig.h"
#include "ui_config_window.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace telvir;
using telvir::test::SimRig;

namespace {

// Splitting at newlines makes a pane with no newline a single element, so the sizes compared below
// are line counts.
QStringList PaneLines(const ConfigWindow& form) {
    return form.ui()->referenceView->toPlainText().split(u'\n');
}

// Every implemented bit used, bytes 8, 9 and 11 at values no forced mode gives.
void FillImplemented(MemoryImage& image) {
    // Replaces the whole ConfigWrite array. Bytes 8, 9 and 11 must differ from anything a forced
    // mode writes, so a missing restore of the image shows up in the comparisons.
    image.ConfigWrite = {0x00, 0x22, 0x0E, 0x0F, 0x00, 0x01, 0x81, 0x00, 0x05, 0x40, 0x0F, 0x20, 0x0F, 0x40};
}

} // namespace

class ConfigWindowTest : public QObject {
    Q_OBJECT

private slots:
    void designState();
    void forcedModesRestoreCodeProtectionBytes_data();
    void forcedModesRestoreCodeProtectionBytes();
    void unimplementedBitFailsTheReadBack();
    void writeButtonWritesConfigWriteUnchanged();
    void readFillsReadAndDeviceIdFields();
    void byteTextAndCheckBoxes();
    void referencePaneIsReplacedNeverAccumulated();
    void changeSelectedWord();
    void viewAndEditModes();
    void statusOfAWriteMadeWhileClosed();
};

// The window as constructed, before any show: view mode (cancel down, write disabled), no status,
// and every row with a read-only READ field and an unpressed select button.
void ConfigWindowTest::designState() {
    SimRig rig;
    ConfigWindow form(*rig.image, rig.config);
    QCOMPARE(form.windowTitle(), QStringLiteral("Чтение/запись слова конфигурации."));
    QCOMPARE(form.ui()->byte0Label->text(), QStringLiteral(" Config1L 300000h "));
    QCOMPARE(form.ui()->devId2Label->text(), QStringLiteral(" DEVID2   3FFFFFh "));
    QVERIFY(form.ui()->cancelButton->isChecked());
    QVERIFY(!form.ui()->writeButton->isEnabled());
    QVERIFY(form.statusText().isEmpty());
    QVERIFY(form.ui()->referenceView->isReadOnly());
    for (int i = 0; i < MemoryImage::ConfigCount; ++i) {
        QVERIFY(form.readField(i)->isReadOnly());
        QCOMPARE(form.selectButton(i)->text(), QStringLiteral("Выбор"));
        QVERIFY(!form.selectButton(i)->isChecked());
    }
}

// mode is passed straight to writeConfigWord. byte11 is the value that both the image and the chip
// must hold in byte 11 after the write.
void ConfigWindowTest::forcedModesRestoreCodeProtectionBytes_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("byte11");
    QTest::addColumn<QString>("status");
    QTest::newRow("unprotected") << 1 << 0xE0 << QStringLiteral("Конфигурация OK");
    QTest::newRow("protected") << 2 << 0xA0 << QStringLiteral("Конфигурация OK");
}

void ConfigWindowTest::forcedModesRestoreCodeProtectionBytes() {
    QFETCH(int, mode);
    QFETCH(int, byte11);
    QFETCH(QString, status);
    SimRig rig;
    FillImplemented(*rig.image);
    ConfigWindow form(*rig.image, rig.config);

    QVERIFY(form.writeConfigWord(static_cast<std::uint8_t>(mode)));
    QCOMPARE(form.statusText(), status);
    // In the image, bytes 8 and 9 return to FillImplemented's 0x05 and 0x40, while byte 11 keeps
    // the forced value.
    QCOMPARE(rig.image->ConfigWrite[8], std::uint8_t{0x05});
    QCOMPARE(rig.image->ConfigWrite[9], std::uint8_t{0x40});
    QCOMPARE(int(rig.image->ConfigWrite[11]), byte11);
    // The chip holds the forced values, not the restored ones.
    QCOMPARE(int(rig.sim.configByte(8)), mode == 1 ? 0x0F : 0x00);
    QCOMPARE(int(rig.sim.configByte(9)), mode == 1 ? 0xC0 : 0x80);
    QCOMPARE(int(rig.sim.configByte(11)), byte11);
}

void ConfigWindowTest::unimplementedBitFailsTheReadBack() {
    SimRig rig;
    FillImplemented(*rig.image);
    // Bit 3 of Config1H is not implemented: the chip reads it back as 0.
    rig.image->ConfigWrite[1] = 0x2A;
    ConfigWindow form(*rig.image, rig.config);
    QVERIFY(!form.writeConfigWord(1));
    QCOMPARE(form.statusText(), QStringLiteral("Ошибка записи конфигурации"));
    // A failed write still restores bytes 8 and 9, and byte 11 holds 0xE0, the same value as the
    // mode 1 row.
    QCOMPARE(rig.image->ConfigWrite[8], std::uint8_t{0x05});
    QCOMPARE(rig.image->ConfigWrite[9], std::uint8_t{0x40});
    QCOMPARE(rig.image->ConfigWrite[11], std::uint8_t{0xE0});

    // A later success replaces the failure text.
    rig.image->ConfigWrite[1] = 0x22;
    // Mode 0 is also accepted, and its success text takes the place of the error text.
    QVERIFY(form.writeConfigWord(0));
    QCOMPARE(form.statusText(), QStringLiteral("Конфигурация OK"));
}

void ConfigWindowTest::writeButtonWritesConfigWriteUnchanged() {
    SimRig rig;
    FillImplemented(*rig.image);
    const auto before = rig.image->ConfigWrite;
    ConfigWindow form(*rig.image, rig.config);
    form.show();
    // In view mode the write button stays disabled. Only the edit button enables it.
    QVERIFY(!form.ui()->writeButton->isEnabled());
    form.ui()->editButton->click();
    form.ui()->writeButton->click();
    QCOMPARE(form.statusText(), QStringLiteral("Конфигурация OK"));
    QVERIFY(rig.image->ConfigWrite == before);
    // The chip receives exactly the image bytes, and the write leaves the image as it was.
    for (int i = 0; i < MemoryImage::ConfigCount; ++i) QCOMPARE(rig.sim.configByte(i), before[i]);
    // The READ column is only refreshed by the read button.
    QCOMPARE(form.readField(1)->text(), QString());
}

// The chip is seeded directly, so only the read button can bring these values into the window.
void ConfigWindowTest::readFillsReadAndDeviceIdFields() {
    SimRig rig;
    rig.sim.setConfigByte(1, 0x22);
    rig.sim.setConfigByte(6, 0x85);
    rig.sim.setDeviceId(0x24, 0x42);
    ConfigWindow form(*rig.image, rig.config);
    form.show();
    form.ui()->readButton->click();
    // READ fields show eight binary digits, most significant first: 0x22 gives 00100010 and 0x85
    // gives 10000101. The unseeded byte 0 reads as all zeros.
    QCOMPARE(form.readField(1)->text(), QStringLiteral("00100010"));
    QCOMPARE(form.readField(6)->text(), QStringLiteral("10000101"));
    QCOMPARE(form.readField(0)->text(), QStringLiteral("00000000"));
    QCOMPARE(form.ui()->readDevId1Field->text(), QStringLiteral("00100100"));
    QCOMPARE(form.ui()->readDevId2Field->text(), QStringLiteral("01000010"));
    // The read also stores the device id bytes back into the image, not just into the fields.
    QCOMPARE(rig.image->DevIdBytes[0], std::uint8_t{0x24});
}

void ConfigWindowTest::byteTextAndCheckBoxes() {
    SimRig rig;
    rig.image->ConfigWrite[6] = 0x85;
    ConfigWindow form(*rig.image, rig.config);
    form.show();
    QCOMPARE(form.ui()->writeByte6Field->text(), QStringLiteral("10000101"));
    // -1 means no register is selected yet.
    QCOMPARE(form.selectedRegister(), -1);
    form.ui()->selectByte6Button->click();
    QCOMPARE(form.selectedRegister(), 6);
    const QList<QCheckBox*> boxes = {form.ui()->bit0Box, form.ui()->bit1Box, form.ui()->bit2Box,
                                     form.ui()->bit3Box, form.ui()->bit4Box, form.ui()->bit5Box,
                                     form.ui()->bit6Box, form.ui()->bit7Box};
    // 0x85 is 10000101, so bits 7, 2 and 0 are set. With the 1-based n in this loop, those are
    // boxes 8, 3 and 1.
    for (int n = 1; n <= 8; ++n) {
        QCOMPARE(boxes[n - 1]->isChecked(), n == 8 || n == 3 || n == 1);
    }
}

void ConfigWindowTest::referencePaneIsReplacedNeverAccumulated() {
    SimRig rig;
    ConfigWindow form(*rig.image, rig.config);
    form.show();
    form.ui()->selectByte1Button->click();
    QStringList lines = PaneLines(form);
    // Config1H's text is 14 lines, so each click must replace the pane rather than append to it.
    QCOMPARE(lines.size(), 14);
    QCOMPARE(lines.front(), QStringLiteral("Биты 2:0"));
    QCOMPARE(lines.back(), QStringLiteral("0 = Timer1 oscillator system clock option enabled"));

    // Reserved bytes show one line of their own, and it replaces the previous register's 14 lines.
    for (QPushButton* reserved : {form.ui()->selectByte0Button, form.ui()->selectByte4Button, form.ui()->selectByte7Button}) {
        reserved->click();
        QCOMPARE(PaneLines(form), QStringList{QStringLiteral("Резерв.")});
    }
    // A second press of the same button does not add its text again.
    form.ui()->selectByte12Button->click();
    form.ui()->selectByte12Button->click();
    // 16 lines after two presses, where appending would have given 32.
    QCOMPARE(PaneLines(form).size(), 16);
    QCOMPARE(PaneLines(form)[1], QStringLiteral("EBTR0 Table Read Protection bit (code memory area 0200h - 01FFFh)"));
    // Once one is down, one stays down.
    QVERIFY(form.ui()->selectByte12Button->isChecked());
}

void ConfigWindowTest::changeSelectedWord() {
    SimRig rig;
    rig.image->ConfigWrite = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    const auto before = rig.image->ConfigWrite;
    ConfigWindow form(*rig.image, rig.config);
    form.show();

    // Nothing chosen yet: the boxes go nowhere.
    form.ui()->bit7Box->setChecked(true);
    form.ui()->applyBitsButton->click();
    QVERIFY(rig.image->ConfigWrite == before);
    QCOMPARE(form.ui()->writeByte0Field->text(), QStringLiteral("00010001"));

    // View mode: Config2L gets bits 7 and 0 only.
    form.ui()->selectByte2Button->click();
    // Config2L is 0x33 (00110011). Clearing bits 1, 4 and 5 leaves 0x01, and setting bit 7 gives
    // 0x81.
    QCOMPARE(form.ui()->writeByte2Field->text(), QStringLiteral("00110011"));
    form.ui()->bit1Box->setChecked(false);
    form.ui()->bit4Box->setChecked(false);
    form.ui()->bit5Box->setChecked(false);
    form.ui()->bit7Box->setChecked(true);
    form.ui()->applyBitsButton->click();
    QCOMPARE(int(rig.image->ConfigWrite[2]), 0x81);
    QCOMPARE(form.ui()->writeByte2Field->text(), QStringLiteral("10000001"));

    // Edit mode works alike, on the button left down.
    form.ui()->editButton->click();
    form.ui()->bit0Box->setChecked(false);
    form.ui()->applyBitsButton->click();
    QCOMPARE(int(rig.image->ConfigWrite[2]), 0x80);
    for (int i = 0; i < MemoryImage::ConfigCount; ++i) {
        if (i != 2) QCOMPARE(rig.image->ConfigWrite[i], before[i]);
    }
}

void ConfigWindowTest::viewAndEditModes() {
    SimRig rig;
    ConfigWindow form(*rig.image, rig.config);
    form.show();
    // In view mode the select buttons are enabled and the write button and WRITE fields are
    // disabled; edit mode is the reverse. The WRITE fields stay read-only in both modes.
    auto checkView = [&](bool view) {
        QCOMPARE(form.ui()->writeButton->isEnabled(), !view);
        for (int i = 0; i < MemoryImage::ConfigCount; ++i) {
            QCOMPARE(form.writeField(i)->isEnabled(), !view);
            QVERIFY(form.writeField(i)->isReadOnly());
            QCOMPARE(form.selectButton(i)->isEnabled(), view);
        }
        QCOMPARE(form.ui()->cancelButton->isChecked(), view);
        QCOMPARE(form.ui()->editButton->isChecked(), !view);
    };
    checkView(true);

    form.ui()->selectByte8Button->click();
    form.writeConfigWord(0);
    QVERIFY(!form.statusText().isEmpty());
    // Entering edit mode clears the status text but keeps the selected register's button down.
    form.ui()->editButton->click();
    checkView(false);
    QVERIFY(form.statusText().isEmpty());
    QVERIFY(form.ui()->selectByte8Button->isChecked());

    form.ui()->cancelButton->click();
    checkView(true);

    form.ui()->editButton->click();
    form.close();
    QVERIFY(!form.ui()->writeButton->isEnabled());
    // The next show starts in view mode again, with the WRITE column refreshed.
    rig.image->ConfigWrite[0] = 0xFF;
    form.show();
    checkView(true);
    QCOMPARE(form.ui()->writeByte0Field->text(), QStringLiteral("11111111"));
}

void ConfigWindowTest::statusOfAWriteMadeWhileClosed() {
    SimRig rig;
    FillImplemented(*rig.image);
    ConfigWindow form(*rig.image, rig.config);
    // The write goes through the config object directly while the window has never been shown. Its
    // status still appears at the first show.
    QVERIFY(rig.config.WriteWordConfig(2));
    form.show();
    QCOMPARE(form.statusText(), QStringLiteral("Конфигурация OK"));
    form.ui()->editButton->click();
    form.close();
    form.show();
    // After a switch to edit mode and a close, the next show starts with empty status.
    QVERIFY(form.statusText().isEmpty());
}

QTEST_MAIN(ConfigWindowTest)
#include "config_window_test.moc"
