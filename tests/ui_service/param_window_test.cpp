/*
 * Drives a ParametersWindow built over the rig's port and ids, with message boxes captured into
 * ParamRig::boxes instead of shown. The three serial bytes are set before show. The DEC/HEX label
 * and the flag label are worked out from them, the step buttons change the value, and serialBytes
 * returns it after close. The port address field accepts only hex digits and is applied on Return
 * or on close, which emits lptBaseChanged. With service access on, an access code and the
 * activation buttons show or hide the service controls, enable the image path and signal the main
 * window. Settings and the image file dialog feed the image path.
 */
#include "ui/parameters_window.h"
#include "tests/support/sim_rig.h"
#include "ui_parameters_window.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace telvir;
using telvir::test::SimRig;

namespace {

struct ParamRig : SimRig {
    ParamRig() : form(port, ids) {
        // Each would-be message box appends its text, so the number of entries is the number of
        // warnings given.
        form.setMessageBoxHandler([this](QWidget*, const QString& text) { boxes << text; });
    }
    void open(std::array<std::uint8_t, 3> serial) {
        // The bytes must be set before show, because the labels, including the flag, are worked
        // out at show time.
        form.setSerialBytes(serial);
        form.show();
    }
    ParametersWindow form;
    QStringList boxes;
};

} // namespace

class ParamWindowTest : public QObject {
    Q_OBJECT

private slots:
    void designStateKeepsServiceControlsHidden();
    void stepBelowZeroCarriesIntoTheFlag();
    void stepPastBit23LeavesTheFlagUntilNextShow();
    void setSerialWritesIdLocations();
    void wrIdAndRdId();
    void portAddressTypedAndEntered();
    void keyFilterDropsAllButHexDigits();
    void emptyPortAddressKeepsTheOldOne();
    void closeHandsValuesBack();
    void activationLocksAndOpens();
    void settingsAndFileSelection();
};

void ParamWindowTest::designStateKeepsServiceControlsHidden() {
    ParamRig rig;
    rig.open({0, 0, 0});
    for (QWidget* control : rig.form.serviceControls()) QVERIFY2(control->isHidden(), qPrintable(control->objectName()));
    QVERIFY(rig.form.ui()->accessCodeEdit->isHidden());
    QVERIFY(rig.form.ui()->activationButton->isHidden());
    QVERIFY(rig.form.ui()->dataPathEdit->isHidden());
    QVERIFY(rig.form.ui()->updateBox->isHidden());
    QVERIFY(rig.form.ui()->imagePathEdit->isEnabled());
    QCOMPARE(rig.form.ui()->portAddressEdit->text(), QStringLiteral("378"));
    QCOMPARE(rig.form.ui()->portAddressEdit->maxLength(), 4);
    QCOMPARE(rig.form.windowTitle(), QStringLiteral("Путь доступа к загрузочным файлам."));
    // Equal minimum and maximum sizes make the window fixed at 642 by 163.
    QCOMPARE(rig.form.size(), QSize(642, 163));
    QCOMPARE(rig.form.minimumSize(), rig.form.maximumSize());

    rig.form.setServiceAccess(true);
    QVERIFY(!rig.form.ui()->accessCodeEdit->isHidden());
    QVERIFY(!rig.form.ui()->activationButton->isHidden());
    // Service access reveals the code field and the first activation button only. The second
    // activation button appears after a correct code.
    QVERIFY(rig.form.ui()->activation2Button->isHidden());
    QCOMPARE(rig.form.ui()->accessCodeEdit->echoMode(), QLineEdit::Password);
}

void ParamWindowTest::stepBelowZeroCarriesIntoTheFlag() {
    ParamRig rig;
    rig.open({0, 0, 0});
    QCOMPARE(rig.form.ui()->serialLabel->text(), QStringLiteral(" DEC=0  HEX=0"));
    QCOMPARE(rig.form.ui()->serial2Label->text(), QStringLiteral("0"));
    rig.form.ui()->minus1Button->click();
    // Worked example: 0 - 1 shows HEX FFFFFFFF, a 32-bit wrap. DEC is 8388607, which is the low 23
    // bits 0x7FFFFF. The flag label stays 0 until the next show.
    QCOMPARE(rig.form.ui()->serialLabel->text(), QStringLiteral(" DEC=8388607  HEX=FFFFFFFF"));
    QCOMPARE(rig.form.ui()->serial2Label->text(), QStringLiteral("0"));
    rig.form.close();
    // Close keeps only the low three bytes, FF FF FF.
    QCOMPARE(rig.form.serialBytes(), (std::array<std::uint8_t, 3>{0xFF, 0xFF, 0xFF}));
    rig.form.show();
    QCOMPARE(rig.form.ui()->serialLabel->text(), QStringLiteral(" DEC=8388607  HEX=FFFFFF"));
    // After the reshow HEX has six digits, and the flag is 1 from bit 23 of 0xFFFFFF.
    QCOMPARE(rig.form.ui()->serial2Label->text(), QStringLiteral("1"));
}

void ParamWindowTest::stepPastBit23LeavesTheFlagUntilNextShow() {
    ParamRig rig;
    rig.open({0x7F, 0xFF, 0xFF});
    rig.form.ui()->plus1Button->click();
    // 0x7FFFFF + 1 = 0x800000. Its low 23 bits are zero, so DEC is 0. The flag is still the value
    // from show time.
    QCOMPARE(rig.form.ui()->serialLabel->text(), QStringLiteral(" DEC=0  HEX=800000"));
    QCOMPARE(rig.form.ui()->serial2Label->text(), QStringLiteral("0"));
    rig.form.close();
    rig.form.show();
    QCOMPARE(rig.form.ui()->serial2Label->text(), QStringLiteral("1"));

    // Each step button adds its own amount.
    rig.form.close();
    rig.open({0, 0, 50});
    for (QPushButton* b : {rig.form.ui()->plus100Button, rig.form.ui()->plus10Button, rig.form.ui()->plus1Button,
                           rig.form.ui()->minus10Button}) {
        b->click();
    }
    // Starting from 50: 50 + 100 + 10 + 1 - 10 = 151.
    QCOMPARE(rig.form.serialNumber(), 50u + 100 + 10 + 1 - 10);
}

void ParamWindowTest::setSerialWritesIdLocations() {
    ParamRig rig;
    rig.open({0x12, 0x34, 0x56});
    // Bytes {0x12, 0x34, 0x56} go to id words 1 and 2. Words 0 and 3 keep 0xFFFF.
    rig.form.ui()->setSerialButton->click();
    QCOMPARE(rig.sim.idWord(0), std::uint16_t{0xFFFF});
    QCOMPARE(rig.sim.idWord(1), std::uint16_t{0x1234});  // 200002h = 34h, 200003h = 12h
    QCOMPARE(rig.sim.idWord(2), std::uint16_t{0x0056});  // 200004h = 56h, 200005h = 00h
    QCOMPARE(rig.sim.idWord(3), std::uint16_t{0xFFFF});
}

void ParamWindowTest::wrIdAndRdId() {
    ParamRig rig;
    rig.image->IdWords = {0x0000, 0x0000, 0x1455, 0x00AB};
    rig.open({0, 0, 0});
    rig.form.ui()->writeIdsButton->click();
    // The image's word 0 is 0x0000, yet chip word 0 stays 0xFFFF after the write. Only words 1 to
    // 3 follow the image.
    QCOMPARE(rig.sim.idWord(0), std::uint16_t{0xFFFF});
    QCOMPARE(rig.sim.idWord(1), std::uint16_t{0x0000});
    QCOMPARE(rig.sim.idWord(2), std::uint16_t{0x1455});
    QCOMPARE(rig.sim.idWord(3), std::uint16_t{0x00AB});

    // The image is emptied first, so the read must reload word 2 from the chip. The label shows
    // each word in hex without leading zeros.
    rig.image->IdWords = {};
    rig.form.ui()->readIdsButton->click();
    QCOMPARE(rig.form.ui()->serialLabel->text(), QStringLiteral("d[0]=FFFF d[1]=0 d[2]=1455 d[3]=AB"));
    QCOMPARE(rig.image->IdWords[2], std::uint16_t{0x1455});
}

void ParamWindowTest::portAddressTypedAndEntered() {
    ParamRig rig;
    rig.open({0, 0, 0});
    QSignalSpy changed(&rig.form, &ParametersWindow::lptBaseChanged);
    QLineEdit* edit = rig.form.ui()->portAddressEdit;
    edit->clear();
    // Lowercase input is accepted. Return applies it to both the port object and the sim, emits
    // the signal once and gives no warning.
    QTest::keyClicks(edit, "3bc");
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(rig.port.LptBase(), std::uint16_t{0x3BC});
    QCOMPARE(rig.sim.base(), std::uint16_t{0x3BC});
    QCOMPARE(changed.size(), 1);
    QVERIFY(rig.boxes.isEmpty());
    rig.form.close();
    rig.form.show();
    // The reshown field has the address in uppercase.
    QCOMPARE(edit->text(), QStringLiteral("3BC"));
}

void ParamWindowTest::keyFilterDropsAllButHexDigits() {
    ParamRig rig;
    rig.open({0, 0, 0});
    QLineEdit* edit = rig.form.ui()->portAddressEdit;
    edit->clear();
    // Only the 1 and the 2 are hex digits, so only they get through.
    QTest::keyClicks(edit, "g1x-2 ");
    QCOMPARE(edit->text(), QStringLiteral("12"));
    // Backspace is filtered along with the other keys, so the text stays "12".
    QTest::keyClick(edit, Qt::Key_Backspace);
    QCOMPARE(edit->text(), QStringLiteral("12"));
    QApplication::clipboard()->setText(QStringLiteral("zz"));
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(edit->text(), QStringLiteral("12"));
    QTest::keyClick(edit, Qt::Key_Insert, Qt::ShiftModifier);
    QCOMPARE(edit->text(), QStringLiteral("12"));
    // The way a middle-click paste inserts.
    edit->insert(QStringLiteral("zz"));
    QCOMPARE(edit->text(), QStringLiteral("12"));
    // maxLength 4 stops the 9: "12" plus "aF" already fills the field.
    QTest::keyClicks(edit, "aF9");
    QCOMPARE(edit->text(), QStringLiteral("12aF"));
    // Delete is not a character key: it still removes the character after the cursor.
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Delete);
    QCOMPARE(edit->text(), QStringLiteral("2aF"));
    // Tab still leaves the field.
    QApplication::setActiveWindow(&rig.form);
    edit->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return edit->hasFocus(); }));
    QTest::keyClick(edit, Qt::Key_Tab);
    QVERIFY(!edit->hasFocus());
    QCOMPARE(edit->text(), QStringLiteral("2aF"));

    // Whatever reaches the field, the conversion stays within 16 bits.
    QCOMPARE(PortAddressFromText(QStringLiteral("2aF")), std::uint16_t{0x2AF});
    // Five F digits give 0xFFFF, and "G", which is not a hex digit, gives the character code of
    // 'G'.
    QCOMPARE(PortAddressFromText(QStringLiteral("FFFFF")), std::uint16_t{0xFFFF});
    QCOMPARE(PortAddressFromText(QStringLiteral("G")), std::uint16_t{'G'});
}

void ParamWindowTest::emptyPortAddressKeepsTheOldOne() {
    ParamRig rig;
    rig.port.setLptBase(0x278);
    rig.open({0, 0, 0});
    rig.form.ui()->portAddressEdit->clear();
    QTest::keyClick(rig.form.ui()->portAddressEdit, Qt::Key_Return);
    // An empty field on Return warns once, keeps the old base 0x278 and leaves the field empty.
    QCOMPARE(rig.boxes, QStringList{QStringLiteral("Не введен Адрес порта.")});
    QCOMPARE(rig.port.LptBase(), std::uint16_t{0x278});
    QVERIFY(rig.form.ui()->portAddressEdit->text().isEmpty());
    // Closing with the field still empty asks again and still keeps the address.
    rig.form.close();
    // Closing with the field still empty gives a second warning and again keeps 0x278.
    QCOMPARE(rig.boxes.size(), 2);
    QCOMPARE(rig.port.LptBase(), std::uint16_t{0x278});
}

void ParamWindowTest::closeHandsValuesBack() {
    ParamRig rig;
    rig.open({0x01, 0x02, 0x03});
    QStringList order;
    connect(&rig.form, &ParametersWindow::imageReloadRequested, [&] {
        // serialBytes is read inside the slot to show it is already updated when the reload is
        // requested: 0x03 + 10 = 0x0D, printed as 13.
        order << QStringLiteral("reload %1").arg(rig.form.serialBytes()[2]);
    });
    connect(&rig.form, &ParametersWindow::lptBaseChanged, [&](quint16 base) { order << QString::number(base, 16); });
    rig.form.ui()->plus10Button->click();
    // The text is set without Return, yet close still applies it, after the reload request.
    rig.form.ui()->portAddressEdit->setText(QStringLiteral("3bc"));
    rig.form.close();
    QCOMPARE(order, (QStringList{QStringLiteral("reload 13"), QStringLiteral("3bc")}));
    QCOMPARE(rig.form.serialBytes(), (std::array<std::uint8_t, 3>{0x01, 0x02, 0x0D}));
    QCOMPARE(rig.port.LptBase(), std::uint16_t{0x3BC});
}

void ParamWindowTest::activationLocksAndOpens() {
    ParamRig rig;
    rig.form.setServiceAccess(true);
    rig.open({0, 0, 0});
    QSignalSpy mainWindow(&rig.form, &ParametersWindow::serviceControlsRequested);
    auto check = [&](bool open) {
        for (QWidget* control : rig.form.serviceControls()) {
            QVERIFY2(control->isHidden() != open, qPrintable(control->objectName()));
        }
        QCOMPARE(rig.form.ui()->imagePathEdit->isEnabled(), open);
        QCOMPARE(rig.form.ui()->browseImageButton->isEnabled(), open);
        // Every activation attempt clears the code field. The keyClicks below therefore start from
        // an empty field.
        QVERIFY(rig.form.ui()->accessCodeEdit->text().isEmpty());
    };

    QTest::keyClicks(rig.form.ui()->accessCodeEdit, "2901");
    rig.form.ui()->activationButton->click();
    check(true);
    // A correct code alone does not signal the main window. Only the second activation button
    // does.
    QCOMPARE(mainWindow.size(), 0);
    rig.form.ui()->activation2Button->click();
    QCOMPARE(mainWindow.size(), 1);
    QCOMPARE(mainWindow.at(0).at(0).toBool(), true);

    // An empty field locks this window and the main window alike.
    rig.form.ui()->activationButton->click();
    check(false);
    QCOMPARE(mainWindow.size(), 2);
    QCOMPARE(mainWindow.at(1).at(0).toBool(), false);

    for (const char* wrong : {"29010", "2900", " 2901"}) {
        QTest::keyClicks(rig.form.ui()->accessCodeEdit, wrong);
        rig.form.ui()->activationButton->click();
        check(false);
    }
    // Three wrong codes give three more false signals, 2 + 3 = 5. A leading space or an extra
    // digit counts as wrong.
    QCOMPARE(mainWindow.size(), 5);
}

void ParamWindowTest::settingsAndFileSelection() {
    ParamRig rig;
    Settings settings;
    settings.ImagePath = "c:\\";
    settings.SerialByte1 = 0x80;
    settings.SerialByte3 = 0x07;
    // Settings are applied before show. SerialByte1 0x80 and SerialByte3 0x07 show as HEX 800007,
    // DEC 7 from the low 23 bits, and flag 1 from bit 23.
    rig.form.applySettings(settings);
    rig.form.show();
    QCOMPARE(rig.form.ui()->imagePathEdit->text(), QStringLiteral("c:\\"));
    QCOMPARE(rig.form.ui()->serialLabel->text(), QStringLiteral(" DEC=7  HEX=800007"));
    QCOMPARE(rig.form.ui()->serial2Label->text(), QStringLiteral("1"));

    // The path follows the dialog's selection, also when the dialog is then cancelled.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("image.hex"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    QFileDialog* dialog = rig.form.imageFileDialog();
    QVERIFY(dialog->nameFilters().front().endsWith(QStringLiteral("(*.hex *.bin *.crp)")));
    dialog->setDirectory(dir.path());
    dialog->show();
    // Clicking a file in the list makes it the current one.
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    auto* model = dialog->findChild<QFileSystemModel*>();
    QVERIFY(list && model);
    // The model fills in the directory in the background, so the test waits until the file has an
    // index.
    QVERIFY(QTest::qWaitFor([&] { return model->index(file).isValid(); }));
    list->setCurrentIndex(model->index(file));
    (void)QTest::qWaitFor([&] { return rig.form.ui()->imagePathEdit->text() == file; });
    QCOMPARE(rig.form.ui()->imagePathEdit->text(), file);
    // Passing over a folder keeps the file.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    const QString folder = dir.filePath(QStringLiteral("sub"));
    QVERIFY(QTest::qWaitFor([&] { return model->index(folder).isValid(); }));
    // Selecting a folder does not change the path. Rejecting the dialog keeps the last file
    // selected as well.
    list->setCurrentIndex(model->index(folder));
    QCOMPARE(rig.form.ui()->imagePathEdit->text(), file);
    dialog->reject();
    QCOMPARE(rig.form.ui()->imagePathEdit->text(), file);
}

QTEST_MAIN(ParamWindowTest)
#include "param_window_test.moc"
