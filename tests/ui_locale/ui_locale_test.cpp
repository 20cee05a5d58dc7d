// Qt's own texts follow the station's language, a settings file named with --ini must be there,
// and what the parameters window shows of a setting is what the file holds, in whatever
// encoding and line ends the user's editor saved it.
#include "ui/message_box.h"
#include "app/options.h"
#include "ui/connection_question.h"
#include "ui/main_window.h"
#include "app/qt_translations.h"
#include "app/startup.h"
#include "app/station_rig.h"
#include "sim/sim_module.h"
#include "ui_connection_question.h"

#include "ui/parameters_window.h"
#include "ui_parameters_window.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <vector>

using namespace telvir;
using namespace telvir::app;

class UiLocaleTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void localeChoice();
    void standardDialogsInRussian();
    void missingIniStopsTheStart_data();
    void missingIniStopsTheStart();
    void settingsShownAsTheFileHolds_data();
    void settingsShownAsTheFileHolds();
};

void UiLocaleTest::initTestCase() {
    // An English system keeps English texts.
    InstallQtTranslations(*QCoreApplication::instance(), QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel"));
    // No locale set (C): the station's own language. The translations must be installed
    // (qt6-translations-l10n); without them the operator sees English buttons.
    QVERIFY2(InstallQtTranslations(*QCoreApplication::instance(), QLocale::c()),
             "qtbase_ru.qm not found: install qt6-translations-l10n (scripts/deps.sh)");
}

void UiLocaleTest::localeChoice() {
    QCOMPARE(QtTextsLocale(QLocale::c()).language(), QLocale::Russian);
    QCOMPARE(QtTextsLocale(QLocale(QLocale::German, QLocale::Germany)).language(), QLocale::German);
    QCOMPARE(QtTextsLocale(QLocale(QLocale::Ukrainian, QLocale::Ukraine)).language(), QLocale::Ukrainian);
}

void UiLocaleTest::standardDialogsInRussian() {
    // The "Cancel" button of "Не верное подключение!" and the other standard buttons.
    QMessageBox box(QMessageBox::Information, QStringLiteral("t"), QStringLiteral("Не верное подключение!"),
                    QMessageBox::Cancel | QMessageBox::Ok);
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("Отмена"));
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("OK"));

    // Qt's own file dialog, as the parameters window uses it.
    QFileDialog dialog;
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    QStringList buttons;
    for (const QPushButton* b : dialog.findChildren<QPushButton*>()) buttons << b->text();
    QVERIFY2(buttons.contains(QStringLiteral("&Открыть")) && buttons.contains(QStringLiteral("Отмена")),
             qPrintable(buttons.join(u',')));
    const auto* fileName = dialog.findChild<QLabel*>(QStringLiteral("fileNameLabel"));
    QVERIFY(fileName);
    QCOMPARE(fileName->text(), QStringLiteral("&Имя файла:"));
    // The type column's words, which Qt 6 looks up under another name than its catalogue has.
    QCOMPARE(QCoreApplication::translate("QAbstractFileIconProvider", "Folder"), QStringLiteral("Папка"));

    // The context menu of a text field.
    QLineEdit field;
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList items;
    for (const QAction* a : menu->actions()) items << a->text();
    QVERIFY2(items.join(u',').contains(QStringLiteral("&Копировать")), qPrintable(items.join(u',')));
}

void UiLocaleTest::missingIniStopsTheStart_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("missing") << QStringLiteral("none.ini") << QStringLiteral("no such file");
    QTest::newRow("folder") << QStringLiteral("folder.ini") << QStringLiteral("is a folder");
}

// As telvir-prog refuses it (exit 4), the window says what is wrong and does not start on defaults.
void UiLocaleTest::missingIniStopsTheStart() {
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("folder.ini")));
    std::vector<MessageBoxRequest> boxes;
    SetMessageBoxHandler([&](const MessageBoxRequest& r) { boxes.push_back(r); });
    const int rc = RunStation(*qApp, {QStringLiteral("telvir-update"), QStringLiteral("--simulate"),
                                      QStringLiteral("--ini"), dir.filePath(name)});
    SetMessageBoxHandler({});
    QCOMPARE(rc, 4);
    QCOMPARE(boxes.size(), std::size_t(1));
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
    QVERIFY2(boxes[0].text.contains(expected) && boxes[0].text.contains(name), qPrintable(boxes[0].text));
    QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
            std::none_of(QApplication::topLevelWidgets().cbegin(), QApplication::topLevelWidgets().cend(),
                         [](const QWidget* w) { return w->isVisible(); }));
}

void UiLocaleTest::settingsShownAsTheFileHolds_data() {
    QTest::addColumn<QByteArray>("file");
    // "D:\Прошивки\fw.hex" in the parameters window's path field, however the file was saved.
    const QByteArray cp1251 = "D:\\\xCF\xF0\xEE\xF8\xE8\xE2\xEA\xE8\\fw.hex";
    const QByteArray utf8 = QStringLiteral("D:\\Прошивки\\fw.hex").toUtf8();
    QTest::newRow("Windows-1251, CRLF") << "[Form_Param]\r\nEdit1=" + cp1251 + "\r\nAdrLpt=0x278\r\n";
    QTest::newRow("UTF-8 with BOM, CRLF") << "\xEF\xBB\xBF[Form_Param]\r\nEdit1=" + utf8 + "\r\nAdrLpt=0x278\r\n";
    QTest::newRow("UTF-8, LF") << "[Form_Param]\nEdit1=" + utf8 + "\nAdrLpt=0x278\n";
    QTest::newRow("Windows-1251, bare CR") << "[Form_Param]\rEdit1=" + cp1251 + "\rAdrLpt=0x278\r";
}

void UiLocaleTest::settingsShownAsTheFileHolds() {
    QFETCH(QByteArray, file);
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("telvir-update.ini"));
    {
        QFile f(ini);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(file);
    }
    StationOptions options;
    QString message;
    QCOMPARE(ParseStationOptions({QStringLiteral("telvir-update"), QStringLiteral("--simulate"),
                                  QStringLiteral("--ini"), ini},
                                 options, message),
             ParseOutcome::Run);
    std::vector<MessageBoxRequest> boxes;
    SetMessageBoxHandler([&](const MessageBoxRequest& r) { boxes.push_back(r); });
    StationRig rig(std::make_unique<SimModule>());
    auto windows = CreateWindows(rig, options);
    ConnectionQuestion* pred = windows->connectionQuestion.get();
    auto* answer = new QTimer(pred);
    QObject::connect(answer, &QTimer::timeout, pred, [pred, answer] {
        if (!pred->isVisible()) return;
        answer->stop();
        QTest::mouseClick(pred->ui()->noButton, Qt::LeftButton);
    });
    answer->start(5);
    QSignalSpy answered(pred, &QDialog::finished);
    windows->mainWindow->show();
    QVERIFY(answered.wait(20000));
    SetMessageBoxHandler({});
    QCOMPARE(static_cast<ParametersWindow*>(windows->parametersWindow.get())->ui()->imagePathEdit->text(), QStringLiteral("D:\\Прошивки\\fw.hex"));
    QCOMPARE(rig.port().LptBase(), 0x278);
}

int main(int argc, char** argv) {
    StationApplication app(argc, argv);
    UiLocaleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ui_locale_test.moc"
