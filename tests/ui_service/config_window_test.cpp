#include "config/bit_reference.h"
#include "config/ui/form_config.h"
#include "tests/support/sim_rig.h"
#include "ui_config.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

using namespace telvir;
using telvir::test::SimRig;

namespace {

QStringList PaneLines(const TFormConfig& form) {
    return form.ui()->Memoconfig->toPlainText().split(u'\n');
}

// Every implemented bit used, bytes 8, 9 and 11 at values no forced mode gives.
void FillImplemented(MemoryImage& image) {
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

void ConfigWindowTest::designState() {
    SimRig rig;
    TFormConfig form(*rig.image, rig.config);
    QCOMPARE(form.windowTitle(), QStringLiteral("Чтение/запись слова конфигурации."));
    QCOMPARE(form.ui()->LabeledEdit1Label->text(), QStringLiteral(" Config1L 300000h "));
    QCOMPARE(form.ui()->LabeledEdit16Label->text(), QStringLiteral(" DEVID2   3FFFFFh "));
    QVERIFY(form.ui()->SpeedButton9->isChecked());
    QVERIFY(!form.ui()->SpeedButton2->isEnabled());
    QVERIFY(form.statusText().isEmpty());
    QVERIFY(form.ui()->Memoconfig->isReadOnly());
    for (int i = 0; i < MemoryImage::ConfigCount; ++i) {
        QVERIFY(form.readField(i)->isReadOnly());
        QCOMPARE(form.selectButton(i)->text(), QStringLiteral("Выбор"));
        QVERIFY(!form.selectButton(i)->isChecked());
    }
}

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
    TFormConfig form(*rig.image, rig.config);

    QVERIFY(form.WriteWordConfig(static_cast<std::uint8_t>(mode)));
    QCOMPARE(form.statusText(), status);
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
    TFormConfig form(*rig.image, rig.config);
    QVERIFY(!form.WriteWordConfig(1));
    QCOMPARE(form.statusText(), QStringLiteral("Ошибка записи конфигурации"));
    QCOMPARE(rig.image->ConfigWrite[8], std::uint8_t{0x05});
    QCOMPARE(rig.image->ConfigWrite[9], std::uint8_t{0x40});
    QCOMPARE(rig.image->ConfigWrite[11], std::uint8_t{0xE0});

    // A later success replaces the failure text.
    rig.image->ConfigWrite[1] = 0x22;
    QVERIFY(form.WriteWordConfig(0));
    QCOMPARE(form.statusText(), QStringLiteral("Конфигурация OK"));
}

void ConfigWindowTest::writeButtonWritesConfigWriteUnchanged() {
    SimRig rig;
    FillImplemented(*rig.image);
    const auto before = rig.image->ConfigWrite;
    TFormConfig form(*rig.image, rig.config);
    form.show();
    QVERIFY(!form.ui()->SpeedButton2->isEnabled());
    form.ui()->IzmConfig->click();
    form.ui()->SpeedButton2->click();
    QCOMPARE(form.statusText(), QStringLiteral("Конфигурация OK"));
    QVERIFY(rig.image->ConfigWrite == before);
    for (int i = 0; i < MemoryImage::ConfigCount; ++i) QCOMPARE(rig.sim.configByte(i), before[i]);
    // The READ column is only refreshed by the read button.
    QCOMPARE(form.readField(1)->text(), QString());
}

void ConfigWindowTest::readFillsReadAndDeviceIdFields() {
    SimRig rig;
    rig.sim.setConfigByte(1, 0x22);
    rig.sim.setConfigByte(6, 0x85);
    rig.sim.setDeviceId(0x24, 0x42);
    TFormConfig form(*rig.image, rig.config);
    form.show();
    form.ui()->ReadConfig->click();
    QCOMPARE(form.readField(1)->text(), QStringLiteral("00100010"));
    QCOMPARE(form.readField(6)->text(), QStringLiteral("10000101"));
    QCOMPARE(form.readField(0)->text(), QStringLiteral("00000000"));
    QCOMPARE(form.ui()->LabeledEdit15->text(), QStringLiteral("00100100"));
    QCOMPARE(form.ui()->LabeledEdit16->text(), QStringLiteral("01000010"));
    QCOMPARE(rig.image->DevIdBytes[0], std::uint8_t{0x24});
}

void ConfigWindowTest::byteTextAndCheckBoxes() {
    SimRig rig;
    rig.image->ConfigWrite[6] = 0x85;
    TFormConfig form(*rig.image, rig.config);
    form.show();
    QCOMPARE(form.ui()->Edit7->text(), QStringLiteral("10000101"));
    QCOMPARE(form.selectedRegister(), -1);
    form.ui()->SpeedButton10->click();
    QCOMPARE(form.selectedRegister(), 6);
    const QList<QCheckBox*> boxes = {form.ui()->CheckBox1, form.ui()->CheckBox2, form.ui()->CheckBox3,
                                     form.ui()->CheckBox4, form.ui()->CheckBox5, form.ui()->CheckBox6,
                                     form.ui()->CheckBox7, form.ui()->CheckBox8};
    for (int n = 1; n <= 8; ++n) {
        QCOMPARE(boxes[n - 1]->isChecked(), n == 8 || n == 3 || n == 1);
    }
}

void ConfigWindowTest::referencePaneIsReplacedNeverAccumulated() {
    SimRig rig;
    TFormConfig form(*rig.image, rig.config);
    form.show();
    form.ui()->SpeedButton3->click();
    QStringList lines = PaneLines(form);
    QCOMPARE(lines.size(), 14);
    QCOMPARE(lines.front(), QStringLiteral("Биты 2:0"));
    QCOMPARE(lines.back(), QStringLiteral("0 = Timer1 oscillator system clock option enabled"));

    for (QPushButton* reserved : {form.ui()->SpeedButton1, form.ui()->SpeedButton6, form.ui()->SpeedButton11}) {
        reserved->click();
        QCOMPARE(PaneLines(form), QStringList{QStringLiteral("Резерв.")});
    }
    // A second press of the same button does not add its text again.
    form.ui()->SpeedButton16->click();
    form.ui()->SpeedButton16->click();
    QCOMPARE(PaneLines(form).size(), 16);
    QCOMPARE(PaneLines(form)[1], QStringLiteral("EBTR0 Table Read Protection bit (code memory area 0200h - 01FFFh)"));
    // Once one is down, one stays down.
    QVERIFY(form.ui()->SpeedButton16->isChecked());
}

void ConfigWindowTest::changeSelectedWord() {
    SimRig rig;
    rig.image->ConfigWrite = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE};
    const auto before = rig.image->ConfigWrite;
    TFormConfig form(*rig.image, rig.config);
    form.show();

    // Nothing chosen yet: the boxes go nowhere.
    form.ui()->CheckBox8->setChecked(true);
    form.ui()->SpeedButton8->click();
    QVERIFY(rig.image->ConfigWrite == before);
    QCOMPARE(form.ui()->Edit1->text(), QStringLiteral("00010001"));

    // View mode: Config2L gets bits 7 and 0 only.
    form.ui()->SpeedButton4->click();
    QCOMPARE(form.ui()->Edit3->text(), QStringLiteral("00110011"));
    form.ui()->CheckBox2->setChecked(false);
    form.ui()->CheckBox5->setChecked(false);
    form.ui()->CheckBox6->setChecked(false);
    form.ui()->CheckBox8->setChecked(true);
    form.ui()->SpeedButton8->click();
    QCOMPARE(int(rig.image->ConfigWrite[2]), 0x81);
    QCOMPARE(form.ui()->Edit3->text(), QStringLiteral("10000001"));

    // Edit mode works alike, on the button left down.
    form.ui()->IzmConfig->click();
    form.ui()->CheckBox1->setChecked(false);
    form.ui()->SpeedButton8->click();
    QCOMPARE(int(rig.image->ConfigWrite[2]), 0x80);
    for (int i = 0; i < MemoryImage::ConfigCount; ++i) {
        if (i != 2) QCOMPARE(rig.image->ConfigWrite[i], before[i]);
    }
}

void ConfigWindowTest::viewAndEditModes() {
    SimRig rig;
    TFormConfig form(*rig.image, rig.config);
    form.show();
    auto checkView = [&](bool view) {
        QCOMPARE(form.ui()->SpeedButton2->isEnabled(), !view);
        for (int i = 0; i < MemoryImage::ConfigCount; ++i) {
            QCOMPARE(form.writeField(i)->isEnabled(), !view);
            QVERIFY(form.writeField(i)->isReadOnly());
            QCOMPARE(form.selectButton(i)->isEnabled(), view);
        }
        QCOMPARE(form.ui()->SpeedButton9->isChecked(), view);
        QCOMPARE(form.ui()->IzmConfig->isChecked(), !view);
    };
    checkView(true);

    form.ui()->SpeedButton12->click();
    form.WriteWordConfig(0);
    QVERIFY(!form.statusText().isEmpty());
    form.ui()->IzmConfig->click();
    checkView(false);
    QVERIFY(form.statusText().isEmpty());
    QVERIFY(form.ui()->SpeedButton12->isChecked());

    form.ui()->SpeedButton9->click();
    checkView(true);

    form.ui()->IzmConfig->click();
    form.close();
    QVERIFY(!form.ui()->SpeedButton2->isEnabled());
    // The next show starts in view mode again, with the WRITE column refreshed.
    rig.image->ConfigWrite[0] = 0xFF;
    form.show();
    checkView(true);
    QCOMPARE(form.ui()->Edit1->text(), QStringLiteral("11111111"));
}

void ConfigWindowTest::statusOfAWriteMadeWhileClosed() {
    SimRig rig;
    FillImplemented(*rig.image);
    TFormConfig form(*rig.image, rig.config);
    QVERIFY(rig.config.WriteWordConfig(2));
    form.show();
    QCOMPARE(form.statusText(), QStringLiteral("Конфигурация OK"));
    form.ui()->IzmConfig->click();
    form.close();
    form.show();
    QVERIFY(form.statusText().isEmpty());
}

QTEST_MAIN(ConfigWindowTest)
#include "config_window_test.moc"
