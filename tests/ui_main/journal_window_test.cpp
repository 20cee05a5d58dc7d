// The station window and the production journal: the settings key turns it on, the window's
// commands get one row each (none for a click refused during a run), and a journal that cannot
// be written is told once in a message box while the station goes on.
#include "ui/message_box.h"
#include "app/options.h"
#include "ui/connection_question.h"
#include "ui/main_window.h"
#include "app/startup.h"
#include "app/station_rig.h"
#include "core/station.h"
#include "journal/journal.h"
#include "ui/config_window.h"
#include "ui/parameters_window.h"
#include "sim/sim_module.h"
#include "tests/support/station_windows.h"
#include "port/port.h"
#include "ui_main_window.h"
#include "ui_connection_question.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <vector>

using namespace telvir;
using namespace telvir::app;

namespace {

// The shared window fixture and the journal its settings file names.
struct Fixture : test::StationWindowsFixture {
    using StationWindowsFixture::StationWindowsFixture;
    std::vector<journal::RunRecord> rows(const QString& name = QStringLiteral("j.sqlite")) {
        return journal::Journal::Open(dir.filePath(name).toStdString(), journal::Journal::Mode::ReadOnly).Runs();
    }
};

} // namespace

class JournalWindowTest : public QObject {
    Q_OBJECT

private slots:
    void commandsOfTheWindowAreRecorded();
    void anUnwritableJournalIsToldOnceAndTheRunGoesOn();
    void noSettingsKeyNoJournal();
    void commandsOfTheParametersAndConfigurationWindows();
    void refusalsAreOneRowWithTheSameCauseInBothPrograms_data();
    void refusalsAreOneRowWithTheSameCauseInBothPrograms();
    void noImageIsOneRowAndABlankIndicator();
};

void JournalWindowTest::refusalsAreOneRowWithTheSameCauseInBothPrograms_data() {
    QTest::addColumn<QStringList>("windowArgs");
    QTest::addColumn<QString>("portProblem");
    QTest::addColumn<QStringList>("progArgs");
    QTest::addColumn<QString>("result");
    QTest::addColumn<QString>("logLine");
    const QStringList echoStuck{QStringLiteral("--sim-fault"), QStringLiteral("echo=stuck")};
    const QStringList wrongId{QStringLiteral("--sim-fault"), QStringLiteral("id0=1234")};
    QTest::newRow("adapter check") << echoStuck << QString() << (QStringList{QStringLiteral("--simulate")} + echoStuck)
                                   << QStringLiteral("adapter check") << QString::fromUtf8(texts::NotStartedAdapter);
    QTest::newRow("wrong connection") << wrongId << QString() << (QStringList{QStringLiteral("--simulate")} + wrongId)
                                      << QStringLiteral("wrong connection")
                                      << QString::fromUtf8(texts::NotStartedWrongConnection);
    // No PIC18F452 answers: the data line reads low, so ID word 0 reads 0000h as on a wrong
    // connection; the device ID check says it is no chip at all, before any ID word is read.
    const QStringList noChip{QStringLiteral("--sim-fault"), QStringLiteral("no-chip=low")};
    QTest::newRow("no chip") << noChip << QString() << (QStringList{QStringLiteral("--simulate")} + noChip)
                             << QStringLiteral("no chip") << QString::fromUtf8(texts::NotStartedNoChip);
    QTest::newRow("port error") << QStringList() << QStringLiteral("/dev/parport9: no such device")
                                << QStringList{QStringLiteral("--port"), QStringLiteral("ppdev:/nonexistent/parport9")}
                                << QStringLiteral("port error") << QString::fromUtf8(texts::NotStartedPort);
}

// A run refused before it reached the chip is one row, with its cause, in the window's journal and
// in telvir-prog's alike: no row left "running" (later "interrupted"), no second row.
void JournalWindowTest::refusalsAreOneRowWithTheSameCauseInBothPrograms() {
    QFETCH(QStringList, windowArgs);
    QFETCH(QString, portProblem);
    QFETCH(QStringList, progArgs);
    QFETCH(QString, result);
    QFETCH(QString, logLine);

    Fixture f(windowArgs, "[Journal]\nPath=DIR/j.sqlite\n", portProblem);
    f.start();
    auto& u = f.ui();
    const std::size_t boxesBefore = f.boxes.size();
    u.startButton->click();
    QCOMPARE(u.indicatorLabel->text().trimmed(), QString());
    // Only a chip that answers with the wrong ID words gets the station's "Не верное подключение!".
    if (result == QStringLiteral("no chip")) QCOMPARE(f.boxes.size(), boxesBefore);
    QCOMPARE(f.windows->mainWindow->logLines().last(), logLine);
    std::vector<journal::RunRecord> runs;
    for (const auto& r : f.rows()) {
        // The connection question's "Да" is refused for the same cause, in a row of its own.
        QVERIFY2(!r.result.empty(), r.command.c_str());
        if (r.command == "auto") runs.push_back(r);
    }
    QCOMPARE(runs.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(runs[0].result), result);
    QVERIFY(runs[0].idWords.empty() || result == QStringLiteral("wrong connection"));
    if (result == QStringLiteral("adapter check")) QVERIFY(runs[0].tickMicroseconds.has_value());

    QProcess prog;
    prog.setWorkingDirectory(f.dir.path());
    prog.start(QStringLiteral(TELVIR_PROG),
               progArgs + QStringList{QStringLiteral("--journal"), QStringLiteral("prog.sqlite"), QStringLiteral("-q"),
                                      QStringLiteral("auto")});
    QVERIFY(prog.waitForFinished(120000));
    QVERIFY2(prog.exitCode() != 0, prog.readAllStandardError().constData());
    const auto progRows = f.rows(QStringLiteral("prog.sqlite"));
    QCOMPARE(progRows.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(progRows[0].result), result);
    QCOMPARE(QString::fromStdString(progRows[0].command), QStringLiteral("auto"));
    QVERIFY(progRows[0].idWords.empty() || result == QStringLiteral("wrong connection"));
    if (result == QStringLiteral("adapter check")) QVERIFY(progRows[0].tickMicroseconds.has_value());
}

void JournalWindowTest::noImageIsOneRowAndABlankIndicator() {
    Fixture f({}, "[Journal]\nPath=DIR/j.sqlite\n");
    f.start();
    {
        // A load that fails (its temporary folder cannot be made) leaves no image to write.
        const QByteArray oldTmp = qgetenv("TMPDIR");
        const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
        qputenv("TMPDIR", f.dir.filePath(QStringLiteral("missing")).toLocal8Bit());
        f.windows->mainWindow->loadImageClicked();
        if (hadTmp) qputenv("TMPDIR", oldTmp); else qunsetenv("TMPDIR");
    }
    QVERIFY(!f.windows->mainWindow->imageLoaded());
    f.boxes.clear();
    const auto ticks = f.sim->counters().ticks;
    f.ui().startButton->click();
    QCOMPARE(f.sim->counters().ticks, ticks);
    QCOMPARE(f.ui().indicatorLabel->text().trimmed(), QString());
    QCOMPARE(f.windows->mainWindow->logLines().last(), QString::fromUtf8(texts::NotStartedNoImage));
    const auto rows = f.rows();
    QCOMPARE(QString::fromStdString(rows.back().command), QStringLiteral("auto"));
    QCOMPARE(QString::fromStdString(rows.back().result), QStringLiteral("no image"));
    QCOMPARE(f.boxes.size(), std::size_t(1));  // and the box that says the image is not loaded
    QCOMPARE(f.windows->mainWindow->focusWidget(), static_cast<QWidget*>(f.ui().startButton));
}

void JournalWindowTest::commandsOfTheWindowAreRecorded() {
    Fixture f({}, "[Journal]\nPath=DIR/j.sqlite\n");
    f.sim->setIdWord(1, 0x0001);
    f.sim->setIdWord(2, 0x0002);  // serial 102h
    f.start();
    auto& u = f.ui();
    bool pressedDuringRun = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (pressedDuringRun || !f.rig->station().Busy() || f.rig->station().AutoStep() < 2) return;
        pressedDuringRun = true;
        u.startButton->click();  // refused by the core: no row
        u.programButton->click();
    });
    probe.start(0);
    u.startButton->click();
    probe.stop();
    QVERIFY(pressedDuringRun);
    QCOMPARE(u.indicatorLabel->text(), QStringLiteral("OK"));
    u.readIdsButton->click();  // "RD ID"

    const auto rows = f.rows();
    QCOMPARE(rows.size(), std::size_t(3));
    QCOMPARE(QString::fromStdString(rows[0].command), QStringLiteral("connection check"));
    QCOMPARE(QString::fromStdString(rows[0].result), QStringLiteral("OK"));
    const auto& run = rows[1];
    QCOMPARE(QString::fromStdString(run.command), QStringLiteral("auto"));
    QCOMPARE(QString::fromStdString(run.result), QStringLiteral("OK"));
    QCOMPARE(QString::fromStdString(run.source), QStringLiteral("window"));
    QCOMPARE(QString::fromStdString(run.portBackend), QStringLiteral("sim"));
    QCOMPARE(run.portBase.value_or(0), std::int64_t(0x378));
    QCOMPARE(run.serial.value_or(-1), std::int64_t(0x102));
    QCOMPARE(run.imageSha256.size(), std::size_t(64));
    QVERIFY(QString::fromStdString(run.log).contains(QStringLiteral("Прогр. OK")));
    QVERIFY(run.ticks.value_or(0) > 0);
    QCOMPARE(QString::fromStdString(rows[2].command), QStringLiteral("id read"));
    QCOMPARE(QString::fromStdString(rows[2].idWords), QStringLiteral("FFFF 0000 1455 FFFF"));
    QVERIFY(f.boxes.empty());
}

void JournalWindowTest::anUnwritableJournalIsToldOnceAndTheRunGoesOn() {
    Fixture f({}, "[Journal]\nPath=DIR/missing/j.sqlite\n");
    f.start();
    QCOMPARE(f.boxes.size(), std::size_t(1));
    QVERIFY(f.boxes[0].text.contains(QStringLiteral("does not exist")));
    QCOMPARE(f.boxes[0].icon, QMessageBox::Warning);
    f.ui().startButton->click();
    f.ui().startButton->click();
    QCOMPARE(f.ui().indicatorLabel->text(), QStringLiteral("OK"));
    QCOMPARE(f.boxes.size(), std::size_t(1));
    QVERIFY(!QFile::exists(f.dir.filePath(QStringLiteral("missing"))));
}

void JournalWindowTest::noSettingsKeyNoJournal() {
    Fixture f({}, "[Form_Param]\nAdrLpt=378\n");
    f.start();
    f.ui().startButton->click();
    QCOMPARE(f.ui().indicatorLabel->text(), QStringLiteral("OK"));
    QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("telvir-update.ini")});
    QVERIFY(f.boxes.empty());
}

void JournalWindowTest::commandsOfTheParametersAndConfigurationWindows() {
    Fixture f({}, "[Journal]\nPath=DIR/j.sqlite\n");
    f.start();
    auto* param = static_cast<ParametersWindow*>(f.windows->parametersWindow.get());
    param->setSerialBytes({0x12, 0x34, 0x56});
    param->prepareOnShow();  // takes the serial number from the bytes
    param->setSerialClicked();   // "Установить"
    param->readIdsClicked();  // "Rd Id"
    const auto rows = f.rows();
    QCOMPARE(rows.size(), std::size_t(3));
    QCOMPARE(QString::fromStdString(rows[1].command), QStringLiteral("serial write"));
    QCOMPARE(QString::fromStdString(rows[1].log), QStringLiteral("serial 1193046 written, not read back"));
    QVERIFY(rows[1].idWords.empty());  // nothing was read
    QCOMPARE(QString::fromStdString(rows[2].command), QStringLiteral("id read"));
    QCOMPARE(QString::fromStdString(rows[2].idWords), QStringLiteral("FFFF 1234 0056 FFFF"));
    QCOMPARE(rows[2].serial.value_or(-1), std::int64_t(0x123456));
    QCOMPARE(f.sim->idWord(1), std::uint16_t(0x1234));

    // The configuration window's read and write.
    auto* config = static_cast<ConfigWindow*>(f.windows->configWindow.get());
    config->readClicked();
    config->writeClicked();
    const auto more = f.rows();
    QCOMPARE(more.size(), std::size_t(5));
    QCOMPARE(QString::fromStdString(more[3].command), QStringLiteral("config read"));
    QCOMPARE(QString::fromStdString(more[3].deviceId), QStringLiteral("0420"));
    QCOMPARE(more[3].revision.value_or(-1), std::int64_t(4));
    QCOMPARE(QString::fromStdString(more[4].command), QStringLiteral("config write"));
    QCOMPARE(QString::fromStdString(more[4].result), QStringLiteral("OK"));
    QCOMPARE(QString::fromStdString(more[4].log), config->statusText());
}

QTEST_MAIN(JournalWindowTest)
#include "journal_window_test.moc"
