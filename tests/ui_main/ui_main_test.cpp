// Window tests of the station: the main window and the connection question over the simulated
// module, offscreen. Message boxes are answered through the station's message-box routine.
#include "ui/window_texts.h"
#include "ui/jpeg_image.h"
#include "ui/message_box.h"
#include "app/options.h"
#include "app/port_guard.h"
#include "ui/connection_question.h"
#include "ui/main_window.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "app/station_rig.h"
#include "core/page_view.h"
#include "icsp/texts.h"
#include "image/image_loading.h"
#include "common/io_error.h"
#include "sim/sim_module.h"
#include "tests/support/station_windows.h"
#include "ui_main_window.h"
#include "ui_connection_question.h"

#include "ui/config_window.h"
#include "ui/debug_window.h"
#include "ui_debug_window.h"
#include "ui/parameters_window.h"
#include "ui/parameters_texts.h"
#include "ui_parameters_window.h"

#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <vector>

#include <csignal>

#include <unistd.h>

using namespace telvir;
using namespace telvir::app;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

// One station over a fresh simulated module, with every message box recorded and answered.
using Fixture = test::StationWindowsFixture;

QStringList qlist(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts) out << q(t);
    return out;
}

} // namespace

class UiMainTest : public QObject {
    Q_OBJECT

private slots:
    void unsavableStateIsAskedAtStart_data();
    void unsavableStateIsAskedAtStart();
    void fastProfileFromTheSettings();
    void startupStates();
    void captions_data();
    void captions();
    void hints_data();
    void hints();
    void settingsAndCommandLine();
    void helpWithoutDisplay_data();
    void helpWithoutDisplay();
    void noDisplayIsToldInBothLanguages_data();
    void noDisplayIsToldInBothLanguages();
    void refusedPortShownOnceAndShutDown();
    void answerNoEndsWithoutDeviceAccess();
    void questionAnsweredFromTheKeyboard_data();
    void questionAnsweredFromTheKeyboard();
    void serviceModeThroughParameters();
    void busySetRestoredExactly();
    void disabledCommandsLookDisabled();
    void eraseCommandsReportBlankCheck_data();
    void eraseCommandsReportBlankCheck();
    void checkAndVerifyAlwaysReadTheChip();
    void readChipShowsFirstPageOfChipData();
    void startWithoutProtectionDoesNothing();
    void rdIdChangesOnlyIdWords();
    void completeRun();
    void stopDuringProgramming();
    void noChip();
    void brokenDelayRefusesEveryChipCommand();
    void wrongConnectionBoxOwnedByTheQuestion();
    void pageView();
    void secondInstanceRefused();
    void ioErrorReachesMessageBox();
    void everyMessageBoxOpensInRussian();
    void failedLoadAtStartStillAsks();
    void queuedClickOnDisabledCommandDropped_data();
    void queuedClickOnDisabledCommandDropped();
    void runDisablesWhatCannotAct();
    void closingDuringRunStops();
    void keyboardPath_data();
    void keyboardPath();
    void indicatorShowsOnlyTheLastRun();
    void stopInStepOneCountsAndCannotBeTakenBack();
    void everyTabStopShowsItsFocus();
    void stopSignalMidRunExitsFive();
    void questionStaysWithTheMainWindow();
    void serviceWindowsKeysAndGauge();
    void jpegDecoder();
};

void UiMainTest::startupStates() {
    Fixture f;
    f.start();
    auto& u = f.ui();
    QVERIFY(f.boxes.empty());
    QCOMPARE(f.main().windowTitle(), q(startupTexts::MainCaption) + q(startupTexts::SimulatorSuffix));
    QCOMPARE(f.main().size(), QSize(799, 441));
    QCOMPARE(f.main().minimumSize(), f.main().maximumSize());
    QVERIFY(!(f.main().windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(f.main().windowFlags() & Qt::WindowMinimizeButtonHint);

    QVERIFY(u.parametersButton->isHidden());
    QVERIFY(!u.startButton->isChecked());
    QVERIFY(u.stopButton->isChecked());
    // Nothing has been programmed yet: no result on show.
    QCOMPARE(u.indicatorLabel->text(), q(texts::IndicatorRunning));
    QCOMPARE(u.progressGauge->value(), 0);
    QVERIFY(!u.progressGauge->isTextVisible());
    QCOMPARE(u.progressGauge->orientation(), Qt::Vertical);
    QCOMPARE(u.statusLabel->text(), q(kStatusLoaded));
    QVERIFY(f.log().isEmpty());
    QCOMPARE(f.rig->port().LptBase(), std::uint16_t(0x378));
    QVERIFY(u.noProtectionRadio->isChecked());

    for (QWidget* w : {static_cast<QWidget*>(u.eraseProgramMemoryButton), static_cast<QWidget*>(u.blankCheckButton),
                       static_cast<QWidget*>(u.programButton), static_cast<QWidget*>(u.readChipButton),
                       static_cast<QWidget*>(u.verifyButton), static_cast<QWidget*>(u.loadImageButton),
                       static_cast<QWidget*>(u.serviceRule), static_cast<QWidget*>(u.protectionGroup),
                       static_cast<QWidget*>(u.pagesGroup), static_cast<QWidget*>(u.readIdsButton)})
        QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
    for (QAbstractButton* p : {u.programReleaseButton, u.blankCheckReleaseButton, u.readChipReleaseButton, u.verifyReleaseButton,
                               u.eraseProgramMemoryReleaseButton, u.eraseAllReleaseButton}) {
        QVERIFY2(p->isHidden() && p->isChecked(), qPrintable(p->objectName()));
    }
    for (QAbstractButton* b : {u.firstPageButton, u.secondPageButton, u.thirdPageButton, u.fourthPageButton})
        QVERIFY(!b->isEnabled());
    QVERIFY(u.debugButton->isVisible() && u.startButton->isVisible() && u.logView->isVisible());
    QVERIFY(u.logView->isReadOnly());

    // The windows exist under their names, the question with its size and no close box.
    QCOMPARE(f.windows->configWindow->objectName(), QStringLiteral("ConfigWindow"));
    QCOMPARE(f.windows->debugWindow->objectName(), QStringLiteral("DebugWindow"));
    QCOMPARE(f.windows->parametersWindow->objectName(), QStringLiteral("ParametersWindow"));
    QCOMPARE(f.windows->connectionQuestion->objectName(), QStringLiteral("ConnectionQuestion"));
    // The form's 384 × 335 under the question's own title bar; the window manager draws no frame.
    ConnectionQuestion& question = *f.windows->connectionQuestion;
    QCOMPARE(question.size(), QSize(384, 335 + ConnectionQuestion::TitleBarHeight));
    QVERIFY(question.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(!(question.windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                                        Qt::WindowMaximizeButtonHint)));
    QCOMPARE(question.titleBar()->text(), QStringLiteral("Предупреждение"));
    QCOMPARE(question.titleBar()->geometry().top(), 1);
    QCOMPARE(question.ui()->questionLabel->y(), 8 + ConnectionQuestion::TitleBarHeight);
    QCOMPARE(question.ui()->yesButton->geometry().bottom(), question.height() - 7);
    // The answers are the two buttons and nothing else.
    QCOMPARE(question.findChildren<QAbstractButton*>().size(), 2);
    QVERIFY(!f.windows->connectionQuestion->ui()->photoLabel->pixmap().isNull());
    QCOMPARE(f.windows->connectionQuestion->ui()->photoLabel->pixmap().size(), QSize(329, 265));

    // Fonts: the bold 11 px default and the larger captions, in the metric-close family.
    struct FontCase { QWidget* w; int px; };
    for (const FontCase& c : {FontCase{u.debugButton, 11}, FontCase{u.programButton, 13}, FontCase{u.startButton, 16},
                              FontCase{u.stopButton, 16}, FontCase{u.indicatorLabel, 32}, FontCase{u.logView, 13}}) {
        c.w->ensurePolished();
        QCOMPARE(c.w->font().pixelSize(), c.px);
        QVERIFY2(c.w->font().bold(), qPrintable(c.w->objectName()));
        QCOMPARE(c.w->font().family(), QStringLiteral("Liberation Sans"));
    }
    // Setting a partner down by program runs no handler: "СТОП" down starts or stops nothing.
    const auto ticks = f.sim->counters().ticks;
    u.startButton->setChecked(true);
    f.main().releaseButton(Command::AutoRun);
    QVERIFY(u.stopButton->isChecked() && !u.startButton->isChecked());
    QCOMPARE(f.sim->counters().ticks, ticks);
    QCOMPARE(u.indicatorLabel->text(), q(texts::IndicatorRunning));

    u.programButton->ensurePolished();
    QCOMPARE(u.programButton->palette().color(QPalette::ButtonText), QColor(0xFF, 0, 0));
}

void UiMainTest::captions_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::newRow("programButton") << "programButton" << QStringLiteral(" Программир. прогр. памяти");
    QTest::newRow("autoRunGroup") << "autoRunGroup" << QStringLiteral("Автоматическое программир.");
    QTest::newRow("debugButton") << "debugButton" << QStringLiteral("Отладка  оборудования");
    QTest::newRow("verifyButton") << "verifyButton" << QStringLiteral(" Сравнение прогр. памяти");
    QTest::newRow("startButton") << "startButton" << QStringLiteral("ПУСК");
    QTest::newRow("stopButton") << "stopButton" << QStringLiteral("СТОП");
    QTest::newRow("blankCheckButton") << "blankCheckButton" << QStringLiteral("Контроль чистоты прогр. памяти");
    // Blank, not "OK": nothing has been programmed when the window opens.
    QTest::newRow("indicatorLabel") << "indicatorLabel" << QStringLiteral("  ");
    QTest::newRow("readChipButton") << "readChipButton" << QStringLiteral("Чтение прогр. памяти");
    QTest::newRow("parametersButton") << "parametersButton" << QStringLiteral("Парам.");
    QTest::newRow("versionLabel") << "versionLabel" << QStringLiteral("  Версия  3.1  от 29.01.2007  ");
    QTest::newRow("loadImageButton") << "loadImageButton" << QStringLiteral("Загрузить файл  *.hex/*.crp/*.bin");
    QTest::newRow("protectionGroup") << "protectionGroup" << QStringLiteral("Маска ПЗУ");
    QTest::newRow("writeProtectionButton") << "writeProtectionButton" << QStringLiteral("Старт");
    QTest::newRow("noProtectionRadio") << "noProtectionRadio" << QStringLiteral("Не ставить защиту");
    QTest::newRow("protectRadio") << "protectRadio" << QStringLiteral("Поставить защиту");
    QTest::newRow("eraseProgramMemoryButton") << "eraseProgramMemoryButton" << QStringLiteral("Стирание програмной памяти");
    QTest::newRow("pagesGroup") << "pagesGroup" << QStringLiteral("Вывести на экран");
    QTest::newRow("eraseAllButton") << "eraseAllButton" << QStringLiteral("Очистка всей памяти и снятие бита защиты");
    QTest::newRow("readIdsButton") << "readIdsButton" << QStringLiteral("RD ID");
    QTest::newRow("configButton") << "configButton" << (QStringLiteral("Конфигурация") + QString(51, QLatin1Char(' ')));
}

void UiMainTest::captions() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    Fixture f;
    QObject* w = f.main().findChild<QObject*>(name);
    QVERIFY(w);
    const char* property = qobject_cast<QGroupBox*>(w) ? "title" : "text";
    QCOMPARE(w->property(property).toString(), caption);
}

void UiMainTest::hints_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("hint");
    QTest::newRow("programButton") << "programButton" << QStringLiteral("Программирование програмной памяти.");
    QTest::newRow("verifyButton") << "verifyButton" << QStringLiteral("Сравнение прогр. памяти кристалла с буфером.");
    QTest::newRow("blankCheckButton") << "blankCheckButton" << QStringLiteral("Проверка на чистоту програмной памяти");
    QTest::newRow("readChipButton") << "readChipButton" << QStringLiteral("Чтение прогр. памяти в буфер.");
    QTest::newRow("loadImageButton") << "loadImageButton" << QStringLiteral("Вывести буфер на экран");
    QTest::newRow("eraseProgramMemoryButton") << "eraseProgramMemoryButton" << QStringLiteral("Стирание програмной памяти");
    QTest::newRow("configButton") << "configButton" << QStringLiteral("Чтение и запись слова конфигурации.");
    QTest::newRow("readIdsButton") << "readIdsButton" << QStringLiteral("Вывести буфер на экран");
}

void UiMainTest::hints() {
    QFETCH(QString, name);
    QFETCH(QString, hint);
    Fixture f;
    auto* w = f.main().findChild<QWidget*>(name);
    QVERIFY(w);
    QCOMPARE(w->toolTip(), hint);
}

void UiMainTest::settingsAndCommandLine() {
    {
        Fixture f({}, "[Form_Param]\nAdrLpt=0x278\n[FormConfig]\nConfigWrite[5]=300\n");
        f.start();
        QCOMPARE(f.rig->port().LptBase(), std::uint16_t(0x278));
        QVERIFY(f.ui().parametersButton->isHidden());
    }
    {
        Fixture f({QStringLiteral("--lpt"), QStringLiteral("3bc"), QStringLiteral("--service")},
                  "[Form_Param]\nAdrLpt=0x278\n");
        f.start();
        QCOMPARE(f.rig->port().LptBase(), std::uint16_t(0x3BC));
        QVERIFY(!f.ui().parametersButton->isHidden());
    }
    StationOptions o;
    QString message;
    struct Bad { QStringList args; };
    for (const QStringList& args : {QStringList{"--lpt", "xyz"}, QStringList{"--lpt", "10000"},
                                    QStringList{"--port", "serial"}, QStringList{"--sim-fault", "no-chip"},
                                    QStringList{"--simulate", "--sim-fault", "bogus"},
                                    QStringList{"--simulate", "--port", "direct"}, QStringList{"extra"}}) {
        QCOMPARE(ParseStationOptions(QStringList{"telvir-update"} + args, o, message), ParseOutcome::Error);
        QVERIFY(!message.isEmpty());
    }
    QCOMPARE(ParseStationOptions({"telvir-update", "--port", "ppdev:/dev/parport1", "--lpt", "0x278"}, o, message),
             ParseOutcome::Run);
    QCOMPARE(o.port.kind, PortChoice::Kind::Ppdev);
    QCOMPARE(o.port.node, std::string("/dev/parport1"));
    QCOMPARE(*o.lpt, std::uint16_t(0x278));
    QVERIFY(!o.simulated());
    QCOMPARE(ParseStationOptions({"telvir-update", "--help"}, o, message), ParseOutcome::ExitOk);
    QVERIFY(message.contains(QStringLiteral("--sim-fault")));
    // Every fault the simulated module takes is accepted here and named in the help.
    const QString help = message;
    for (const char* fault : {"no-adapter", "no-chip=low", "slow-echo=3", "stuck-bits=10:1", "leaky-bits=10:1",
                             "config-stuck=2", "id-stuck=1", "id0=1234", "protected", "revision=2"}) {
        QCOMPARE(ParseStationOptions({"telvir-update", "--simulate", "--sim-fault", fault}, o, message),
                 ParseOutcome::Run);
        QVERIFY2(help.contains(QString::fromLatin1(fault).section(QLatin1Char('='), 0, 0)), fault);
    }
}

void UiMainTest::helpWithoutDisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")};
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")};
    QTest::newRow("--help-all") << QStringList{QStringLiteral("--help-all")};
    QTest::newRow("with other options") << QStringList{QStringLiteral("--simulate"), QStringLiteral("--help")};
}

// Asking the program for its options works where there is no display to open windows on.
void UiMainTest::helpWithoutDisplay() {
    QFETCH(QStringList, args);
    QTemporaryDir runtime;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(runtime.path());
    process.start(QStringLiteral(TELVIR_UPDATE_EXE), args);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("--sim-fault")) && out.contains(QStringLiteral("--service")), qPrintable(out));
    QVERIFY(!QFile::exists(QDir(runtime.path()).filePath(QStringLiteral("Obnovl.lock"))));
}

void UiMainTest::noDisplayIsToldInBothLanguages_data() {
    QTest::addColumn<QString>("display");
    QTest::newRow("no DISPLAY") << QString();
    QTest::newRow("a DISPLAY nobody serves") << QStringLiteral(":97");
}

// Without a display the window says, in Russian and English, that it needs a graphical session and
// that telvir-prog works headless, and exits 1: never an abort, never a lock left behind.
void UiMainTest::noDisplayIsToldInBothLanguages() {
    QFETCH(QString, display);
    QTemporaryDir runtime;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (display.isEmpty()) env.remove(QStringLiteral("DISPLAY"));
    else env.insert(QStringLiteral("DISPLAY"), display);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(runtime.path());
    process.start(QStringLiteral(TELVIR_UPDATE_EXE), {QStringLiteral("--simulate")});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    const QString err = QString::fromUtf8(process.readAllStandardError());
    QVERIFY2(err.contains(QStringLiteral("нужен графический сеанс")) && err.contains(QStringLiteral("graphical session")) &&
                 err.contains(QStringLiteral("telvir-prog")),
             qPrintable(err));
    QVERIFY(!QFile::exists(QDir(runtime.path()).filePath(QStringLiteral("Obnovl.lock"))));
}

void UiMainTest::refusedPortShownOnceAndShutDown() {
    QTemporaryDir runtime;
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(runtime.path());
    const QString lock = QDir(runtime.path()).filePath(QStringLiteral("Obnovl.lock"));
    const QString state = QDir(runtime.path()).filePath(QStringLiteral("module.sim"));

    std::vector<MessageBoxRequest> boxes;
    SetMessageBoxHandler([&](const MessageBoxRequest& r) { boxes.push_back(r); });
    bool lockHeldWhileRunning = false;
    int questions = 0;
    // Whoever asks the question is answered "Нет", which ends the station.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* pred = qobject_cast<ConnectionQuestion*>(w);
            if (!pred || !pred->isVisible()) continue;
            lockHeldWhileRunning = QFile::exists(lock);
            ++questions;
            QTest::mouseClick(pred->ui()->noButton, Qt::LeftButton);
        }
    });
    answer.start(5);
    const int rcPpdev = RunStation(*qApp, {"telvir-update", "--port", "ppdev:/nonexistent/parport9"});
    const auto ppdevBoxes = boxes;
    boxes.clear();
    const int rcSim = RunStation(*qApp, {"telvir-update", "--simulate", "--sim-state", state});
    const bool lockGone = !QFile::exists(lock);
    const auto simBoxes = boxes;
    boxes.clear();
    // A lock that cannot be made is no running copy: the station says why and runs.
    QVERIFY(QDir().mkdir(lock));
    const int rcBlocked = RunStation(*qApp, {"telvir-update", "--simulate"});
    QDir().rmdir(lock);
    const auto blockedBoxes = boxes;
    boxes.clear();
    // A state file that cannot be read is reported and kept as it is, not replaced at exit by the
    // erased module the station ran on instead.
    const QString damaged = QDir(runtime.path()).filePath(QStringLiteral("damaged.sim"));
    const QByteArray damagedText = "telvir-sim-state 1\nprog zz\n";
    {
        QFile file(damaged);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(damagedText);
    }
    const int rcDamaged = RunStation(*qApp, {"telvir-update", "--simulate", "--sim-state", damaged});
    QByteArray damagedAfter;
    {
        QFile file(damaged);
        QVERIFY(file.open(QIODevice::ReadOnly));
        damagedAfter = file.readAll();
    }
    answer.stop();
    SetMessageBoxHandler({});
    QDir::setCurrent(oldDir);
    qputenv("XDG_RUNTIME_DIR", oldRuntime);

    QCOMPARE(rcPpdev, 0);
    QCOMPARE(int(ppdevBoxes.size()), 1);
    QVERIFY2(ppdevBoxes[0].text.contains(QStringLiteral("/nonexistent/parport9")), qPrintable(ppdevBoxes[0].text));
    QCOMPARE(ppdevBoxes[0].icon, QMessageBox::Warning);
    // Each box opens with the station's own sentence in Russian; the system's detail follows.
    QVERIFY2(ppdevBoxes[0].text.startsWith(q(windowTexts::PortUnavailable)), qPrintable(ppdevBoxes[0].text));
    QVERIFY(lockHeldWhileRunning);
    QVERIFY(lockGone);
    QCOMPARE(rcSim, 0);
    QVERIFY(simBoxes.empty());
    QVERIFY(QFile::exists(state));   // the simulated module kept its state for the next start
    QCOMPARE(rcBlocked, 0);
    QCOMPARE(questions, 4);
    QCOMPARE(int(blockedBoxes.size()), 1);
    QVERIFY2(blockedBoxes[0].text.contains(QStringLiteral("Obnovl.lock")), qPrintable(blockedBoxes[0].text));
    QVERIFY(blockedBoxes[0].text != q(startupTexts::AlreadyRunning));
    QCOMPARE(blockedBoxes[0].icon, QMessageBox::Warning);
    QVERIFY2(blockedBoxes[0].text.startsWith(QStringLiteral("Не удалось создать файл блокировки")),
             qPrintable(blockedBoxes[0].text));
    QCOMPARE(rcDamaged, 0);
    QCOMPARE(int(boxes.size()), 1);
    QCOMPARE(boxes[0].icon, QMessageBox::Warning);
    QVERIFY2(boxes[0].text.startsWith(q(windowTexts::SimStateUnreadable)), qPrintable(boxes[0].text));
    QVERIFY2(boxes[0].text.contains(damaged), qPrintable(boxes[0].text));
    QCOMPARE(damagedAfter, damagedText);
}

void UiMainTest::unsavableStateIsAskedAtStart_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("goOn");
    for (const bool goOn : {false, true}) {
        const char* answer = goOn ? "Да" : "Нет";
        QTest::newRow(qPrintable(QStringLiteral("read-only file, %1").arg(QString::fromUtf8(answer)))) << "read-only file" << goOn;
        QTest::newRow(qPrintable(QStringLiteral("missing folder, %1").arg(QString::fromUtf8(answer)))) << "missing folder" << goOn;
        // Root writes into any folder: only a user meets this one.
        if (::geteuid() != 0)
            QTest::newRow(qPrintable(QStringLiteral("read-only folder, %1").arg(QString::fromUtf8(answer))))
                << "read-only folder" << goOn;
    }
}

// A --sim-state the window could not save at its end is told at start, in Russian first, with
// the question whether to go on: "Нет" ends with exit 4 and touches nothing; "Да" runs the
// station on the module and leaves the file as it was at the end.
void UiMainTest::unsavableStateIsAskedAtStart() {
    QFETCH(QString, where);
    QFETCH(bool, goOn);
    QTemporaryDir dir;
    QTemporaryDir runtime;
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QString state = dir.filePath(QStringLiteral("chip.txt"));
    QByteArray before;
    if (where != QStringLiteral("missing folder")) {
        SimModule chip;
        chip.setProgramWord(0, 0x1234);
        std::string error;
        QVERIFY(chip.saveState(state.toStdString(), error));
        QFile file(state);
        QVERIFY(file.open(QIODevice::ReadOnly));
        before = file.readAll();
    } else {
        state = dir.filePath(QStringLiteral("missing/chip.txt"));
    }
    if (where == QStringLiteral("read-only file")) QVERIFY(QFile::setPermissions(state, QFile::ReadOwner | QFile::ReadGroup));
    if (where == QStringLiteral("read-only folder"))
        QVERIFY(QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner));

    std::vector<MessageBoxRequest> questions, boxes;
    SetQuestionHandler([&](const MessageBoxRequest& r) {
        questions.push_back(r);
        return goOn;
    });
    SetMessageBoxHandler([&](const MessageBoxRequest& r) { boxes.push_back(r); });
    int connectionQuestions = 0;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* pred = qobject_cast<ConnectionQuestion*>(w);
            if (!pred || !pred->isVisible()) continue;
            ++connectionQuestions;
            // The window's module is in use from its start on, so a saveable one is saved even now.
            QTest::mouseClick(pred->ui()->noButton, Qt::LeftButton);
        }
    });
    answer.start(5);
    const int rc = RunStation(*qApp, {"telvir-update", "--simulate", "--sim-state", state});
    answer.stop();
    SetQuestionHandler({});
    SetMessageBoxHandler({});
    qputenv("XDG_RUNTIME_DIR", oldRuntime);
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(int(questions.size()), 1);
    QVERIFY2(questions[0].text.startsWith(q(windowTexts::SimStateNotSavable)), qPrintable(questions[0].text));
    QVERIFY2(questions[0].text.contains(state), qPrintable(questions[0].text));
    QVERIFY2(questions[0].text.endsWith(q(windowTexts::SimStateGoOn)), qPrintable(questions[0].text));
    QCOMPARE(questions[0].caption, q(startupTexts::BoxCaption));
    QCOMPARE(rc, goOn ? 0 : 4);
    QCOMPARE(connectionQuestions, goOn ? 1 : 0);
    QVERIFY(boxes.empty());
    if (where == QStringLiteral("missing folder")) {
        QVERIFY(!QFileInfo::exists(QFileInfo(state).path()));
    } else {
        QFile file(state);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("chip.txt")});
    }
}

void UiMainTest::questionAnsweredFromTheKeyboard_data() {
    QTest::addColumn<bool>("onYes");
    QTest::addColumn<int>("key");
    QTest::newRow("Enter on Да") << true << int(Qt::Key_Return);
    QTest::newRow("keypad Enter on Да") << true << int(Qt::Key_Enter);
    QTest::newRow("Space on Да") << true << int(Qt::Key_Space);
    QTest::newRow("Enter on Нет") << false << int(Qt::Key_Return);
}

// The question is the first thing the operator meets: the focused answer takes Enter as well as a click.
void UiMainTest::questionAnsweredFromTheKeyboard() {
    QFETCH(bool, onYes);
    QFETCH(int, key);
    Fixture f;
    ConnectionQuestion* pred = f.windows->connectionQuestion.get();
    QPushButton* button = onYes ? pred->ui()->yesButton : pred->ui()->noButton;
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (!pred->isVisible()) return;
        press.stop();
        button->setFocus();
        QTest::keyClick(button, Qt::Key(key));
        // Not answered: the other answer lets the test go on, and fails it.
        if (pred->isVisible()) (onYes ? pred->ui()->noButton : pred->ui()->yesButton)->click();
    });
    press.start(5);
    QSignalSpy answered(pred, &QDialog::finished);
    f.main().show();
    QVERIFY(answered.wait(20000));
    QCOMPARE(pred->answer(), onYes ? ConnectionQuestion::Answer::Yes : ConnectionQuestion::Answer::No);
    QCOMPARE(f.main().isVisible(), onYes);
}

void UiMainTest::serviceModeThroughParameters() {
    Fixture f({"--service"}, "[Form_Param]\nByteZavN3=7\n");
    f.start();
    auto& u = f.ui();
    auto* param = qobject_cast<ParametersWindow*>(f.windows->parametersWindow.get());
    QVERIFY(param);
    QCOMPARE(int(param->serialBytes()[2]), 7);
    u.statusLabel->clear();
    // The operator enters the access code and opens the service controls of the main window.
    QTimer::singleShot(0, param, [param] {
        param->ui()->accessCodeEdit->setText(QString::fromUtf8(param_texts::AccessCode));
        param->activationClicked();
        param->activation2Clicked();
        param->close();
    });
    u.parametersButton->click();
    QVERIFY(qobject_cast<DebugWindow*>(f.windows->debugWindow.get())->stopRequested());
    for (QWidget* w : {static_cast<QWidget*>(u.eraseProgramMemoryButton), static_cast<QWidget*>(u.blankCheckButton),
                       static_cast<QWidget*>(u.programButton), static_cast<QWidget*>(u.readChipButton),
                       static_cast<QWidget*>(u.verifyButton), static_cast<QWidget*>(u.loadImageButton),
                       static_cast<QWidget*>(u.serviceRule), static_cast<QWidget*>(u.protectionGroup),
                       static_cast<QWidget*>(u.pagesGroup)})
        QVERIFY2(!w->isHidden(), qPrintable(w->objectName()));
    QVERIFY(u.firstPageButton->isEnabled());
    QVERIFY(u.readIdsButton->isHidden());
    // Closing the parameters window ran the loading command again.
    QCOMPARE(u.statusLabel->text(), q(kStatusLoaded));
    // A wrong code hides them again.
    param->ui()->accessCodeEdit->setText(QStringLiteral("0000"));
    param->activationClicked();
    QVERIFY(u.programButton->isHidden() && u.pagesGroup->isHidden());
    QVERIFY(!u.firstPageButton->isEnabled());
}

void UiMainTest::answerNoEndsWithoutDeviceAccess() {
    Fixture f;
    f.start(false);
    QVERIFY(QTest::qWaitFor([&] { return !f.main().isVisible(); }));
    QCOMPARE(f.sim->counters().ticks, std::uint64_t(0));
    QVERIFY(f.boxes.empty());
}

void UiMainTest::busySetRestoredExactly() {
    Fixture f;
    f.start();
    auto& u = f.ui();
    f.main().setServiceControlsVisible(true);
    u.loadImageButton->setEnabled(false);   // an odd state that must come back as it was
    std::vector<bool> before;
    for (QWidget* w : f.main().busySet()) before.push_back(w->isEnabled());
    QCOMPARE(before[10], true);    // firstPageButton
    QCOMPARE(before[11], false);   // secondPageButton

    std::vector<bool> during;
    bool senderDown = false;
    QStringList logDuring;
    int gaugeMaxDuring = -1;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!during.empty() || !f.station().Busy()) return;
        for (QWidget* w : f.main().busySet()) during.push_back(w->isEnabled());
        gaugeMaxDuring = u.progressGauge->maximum();
        // A second click on the running command's own button neither starts it again nor
        // releases it.
        f.main().log("marker");
        u.blankCheckButton->click();
        senderDown = u.blankCheckButton->isChecked();
        logDuring = f.log();
    });
    probe.start(0);
    u.blankCheckButton->click();
    probe.stop();

    QCOMPARE(int(during.size()), MainWindow::BusySetSize);
    for (int i = 0; i < MainWindow::BusySetSize; ++i)
        QCOMPARE(during[i], f.main().busySet()[i] == u.blankCheckButton);
    QVERIFY(senderDown);
    // The marker is all there is: a second blank check would have cleared it and logged its own.
    QCOMPARE(logDuring, QStringList{QStringLiteral("marker")});
    QCOMPARE(gaugeMaxDuring, 16383);   // the chip read moves the gauge over every word
    std::vector<bool> after;
    for (QWidget* w : f.main().busySet()) after.push_back(w->isEnabled());
    QCOMPARE(after, before);
    QVERIFY(!u.blankCheckButton->isChecked());
    QVERIFY(u.blankCheckReleaseButton->isChecked());
    QCOMPARE(f.log(), qlist({texts::BlankCheckStart, texts::BlankCheckOk}));
}

// While an operation runs the other commands are disabled; each must show it, also those whose
// caption has a colour of its own, or the operator clicks buttons that do nothing.
void UiMainTest::disabledCommandsLookDisabled() {
    Fixture f;
    f.start();
    f.main().setServiceControlsVisible(true);
    // The mean colour of the caption's pixels: those far from the button face at its centre line.
    auto inkColour = [](const QImage& image) {
        const QColor face = image.pixelColor(image.width() / 2, 3);
        long r = 0, g = 0, b = 0, n = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 3; x < image.width() - 3; ++x) {
                const QColor c = image.pixelColor(x, y);
                if (std::abs(c.red() - face.red()) + std::abs(c.green() - face.green()) +
                        std::abs(c.blue() - face.blue()) < 150)
                    continue;
                r += c.red(), g += c.green(), b += c.blue(), ++n;
            }
        }
        return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
    };
    for (QWidget* w : f.main().busySet()) {
        w->setEnabled(true);
        const QColor enabled = inkColour(w->grab().toImage());
        w->setEnabled(false);
        const QColor disabled = inkColour(w->grab().toImage());
        const int change = std::abs(enabled.red() - disabled.red()) + std::abs(enabled.green() - disabled.green()) +
                           std::abs(enabled.blue() - disabled.blue());
        QVERIFY2(enabled.isValid() && change > 60,
                 qPrintable(QStringLiteral("%1: %2 -> %3").arg(w->objectName(), enabled.name(), disabled.name())));
    }
}

void UiMainTest::eraseCommandsReportBlankCheck_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("partner");
    QTest::addColumn<bool>("protectedChip");
    QTest::newRow("erase program memory") << "eraseProgramMemoryButton" << "eraseProgramMemoryReleaseButton" << false;
    QTest::newRow("erase all, protected chip") << "eraseAllButton" << "eraseAllReleaseButton" << true;
}

void UiMainTest::eraseCommandsReportBlankCheck() {
    QFETCH(QString, button);
    QFETCH(QString, partner);
    QFETCH(bool, protectedChip);
    Fixture f(protectedChip ? QStringList{"--sim-fault", "protected"} : QStringList{});
    f.start();
    f.main().setServiceControlsVisible(true);
    f.sim->setProgramWord(0x10, 0x1234);
    f.sim->setProgramWord(0x3FFF, 0x0000);
    auto* b = f.main().findChild<QAbstractButton*>(button);
    b->click();
    QCOMPARE(f.log(), qlist({texts::BlankCheckStart, texts::BlankCheckOk}));
    QCOMPARE(f.sim->programWord(0x10), std::uint16_t(0xFFFF));
    QVERIFY(!b->isChecked());
    QVERIFY(f.main().findChild<QAbstractButton*>(partner)->isChecked());
    if (protectedChip) {
        QCOMPARE(f.sim->configByte(8), std::uint8_t(0x0F));   // CP0..CP3 set again: unprotected
        QCOMPARE(f.sim->configByte(9), std::uint8_t(0xC0));
    }
}

void UiMainTest::checkAndVerifyAlwaysReadTheChip() {
    Fixture f;
    f.start();
    f.main().setServiceControlsVisible(true);
    auto& u = f.ui();
    u.programButton->click();
    QCOMPARE(f.log(), qlist({texts::WriteOk}));
    QVERIFY(u.programReleaseButton->isChecked());
    u.verifyButton->click();
    QCOMPARE(f.log(), qlist({texts::CompareOk}));
    // A word changed on the chip after the last read must show: the check reads again.
    f.sim->setProgramWord(0x20, f.rig->image.ProgWord(0x20) & 0x00FF);
    u.verifyButton->click();
    QCOMPARE(f.log().size(), 2);
    QCOMPARE(f.log().last(), QString::fromUtf8("Кол. ошибок. = 1 "));
    f.sim->eraseAll();
    f.sim->setProgramWord(0x7, 0x0012);
    u.blankCheckButton->click();
    QCOMPARE(f.log().size(), 3);
    QCOMPARE(f.log().first(), q(texts::BlankCheckStart));
    QCOMPARE(f.log().last(), QString::fromUtf8("Кол. ошибок. = 1 "));
    QVERIFY(u.verifyReleaseButton->isChecked() && u.blankCheckReleaseButton->isChecked());
}

void UiMainTest::readChipShowsFirstPageOfChipData() {
    Fixture f;
    f.start();
    f.main().setServiceControlsVisible(true);
    auto& u = f.ui();
    f.sim->setProgramWord(1, 0x0012);
    u.readChipButton->click();
    const QStringList log = f.log();
    QCOMPARE(log.size(), 1025);
    QCOMPARE(log.first(), q(texts::PageHeadingChip));
    QCOMPARE(log.at(1), QStringLiteral("  0:  FFFF     12   FFFF   FFFF"));
    QCOMPARE(f.rig->image.PageSource, std::uint8_t(1));
    QVERIFY(!u.firstPageButton->isEnabled() && u.secondPageButton->isEnabled() && u.thirdPageButton->isEnabled() &&
            u.fourthPageButton->isEnabled());
    QVERIFY(u.readChipReleaseButton->isChecked() && !u.readChipButton->isChecked());
    // Reloading the image keeps the chip heading.
    u.loadImageButton->click();
    u.secondPageButton->click();
    QCOMPARE(f.log().first(), q(texts::PageHeadingChip));
}

void UiMainTest::startWithoutProtectionDoesNothing() {
    Fixture f;
    f.start();
    f.main().setServiceControlsVisible(true);
    auto& u = f.ui();
    u.indicatorLabel->setText(QStringLiteral("X"));
    const auto ticks = f.sim->counters().ticks;
    u.writeProtectionButton->click();
    QCOMPARE(f.sim->counters().ticks, ticks);
    QVERIFY(f.log().isEmpty());
    QCOMPARE(u.indicatorLabel->text(), QStringLiteral("X"));

    u.protectRadio->setChecked(true);
    u.writeProtectionButton->click();
    // Only the automatic run shows OK or X; the earlier result is cleared, this one is logged.
    QCOMPARE(u.indicatorLabel->text(), q(texts::IndicatorRunning));
    QCOMPARE(f.log(), qlist({texts::ConfigOk}));
    QCOMPARE(f.sim->configByte(8), std::uint8_t(0x00));   // code protection on
}

void UiMainTest::rdIdChangesOnlyIdWords() {
    Fixture f({"--sim-fault", "id0=FFFF"});
    f.start();
    f.sim->setIdWord(3, 0xBEEF);
    f.rig->image.IdWords = {0, 0, 0, 0};
    f.main().log("keep");
    f.ui().readIdsButton->click();
    QCOMPARE(f.rig->image.IdWords[0], std::uint16_t(0xFFFF));
    QCOMPARE(f.rig->image.IdWords[3], std::uint16_t(0xBEEF));
    QCOMPARE(f.log(), QStringList{QStringLiteral("keep")});
    QCOMPARE(f.ui().indicatorLabel->text(), q(texts::IndicatorRunning));
}

void UiMainTest::completeRun() {
    Fixture f;
    f.start();
    auto& u = f.ui();
    f.sim->setIdWord(3, 0x4321);
    f.main().setServiceControlsVisible(true);
    QStringList indicatorDuring;
    int secondRuns = 0;
    bool progReleased = false;
    bool runStillDown = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!f.station().Busy() || !indicatorDuring.isEmpty() || f.station().AutoStep() < 2) return;
        indicatorDuring << u.indicatorLabel->text();
        const int before = f.station().AutoStep();
        u.startButton->click();   // a second press during the run
        if (f.station().AutoStep() != before) ++secondRuns;
        // Another command pressed meanwhile is refused and its button released at once.
        u.programButton->click();
        progReleased = !u.programButton->isChecked() && u.programReleaseButton->isChecked();
        runStillDown = u.startButton->isChecked();
    });
    probe.start(0);
    u.startButton->click();
    probe.stop();

    QCOMPARE(f.log(), qlist({texts::BlankCheckStart, texts::BlankCheckOk, texts::ConfigOk, texts::WriteOk,
                             texts::CompareOk, texts::IdPatternOk}));
    QCOMPARE(u.indicatorLabel->text(), q(texts::IndicatorOk));
    QCOMPARE(indicatorDuring, QStringList{q(texts::IndicatorRunning)});
    QCOMPARE(secondRuns, 0);
    QVERIFY(progReleased);
    QVERIFY(runStillDown);
    QVERIFY(f.main().isVisible());
    QVERIFY(!u.startButton->isChecked() && u.stopButton->isChecked());
    QVERIFY(u.noProtectionRadio->isChecked());
    QCOMPARE(f.sim->idWord(1), std::uint16_t(0x0000));
    QCOMPARE(f.sim->idWord(2), std::uint16_t(0x1455));
    QCOMPARE(f.sim->idWord(3), std::uint16_t(0x4321));
    QCOMPARE(f.sim->configByte(8), std::uint8_t(0x00));
    QVERIFY(f.boxes.empty());
}

void UiMainTest::stopDuringProgramming() {
    Fixture f;
    f.start();
    auto& u = f.ui();
    QTimer stopper;
    bool pressed = false;
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (!pressed && f.station().AutoStep() == 4 && f.station().Busy()) {
            QTest::mouseClick(u.stopButton, Qt::LeftButton);
            pressed = true;
        }
    });
    stopper.start(0);
    u.startButton->click();
    stopper.stop();
    QVERIFY(pressed);
    QCOMPARE(f.station().AutoStep(), 4);
    QCOMPARE(f.log().mid(0, 4), qlist({texts::BlankCheckStart, texts::BlankCheckOk, texts::ConfigOk, texts::WriteOk}));
    QCOMPARE(f.log().size(), 5);
    QCOMPARE(f.log().back(), QStringLiteral("Остановлено после шага 4: модуль не проверен и не защищён"));
    // Not verified, not protected: the module must not pass as a good one.
    QCOMPARE(u.indicatorLabel->text(), q(texts::IndicatorFail));
    QVERIFY(u.stopButton->isChecked() && !u.startButton->isChecked());
    QCOMPARE(f.sim->configByte(8), std::uint8_t(0x0F));   // no protection written
    QVERIFY(u.noProtectionRadio->isChecked());
}

void UiMainTest::fastProfileFromTheSettings() {
    // The settings key chooses the profile; the run says so after its first step's log clears.
    // Program memory is read once: no blank-check read, a write without reading first (the
    // built-in image's 18 non-blank blocks), then the verify.
    Fixture f({}, "[Timing]\nProfile=fast\n");
    f.start();
    f.ui().startButton->click();
    QCOMPARE(f.ui().indicatorLabel->text(), q(texts::IndicatorOk));
    QCOMPARE(f.log(), qlist({"Профиль fast: такты фаз по скорости порта, выдержки по линии задержки",
                             texts::BlankReadSkipped, texts::ConfigOk,
                             "Запись по стёртому чипу без чтения: блоков по 8 байт 18; сверка всей памяти следует",
                             texts::CompareOk, texts::IdPatternOk}));
    QCOMPARE(f.sim->counters().violations, std::uint64_t(0));
    QCOMPARE(f.rig->tickCheck().activeProfile(), TimingProfile::Fast);
}

void UiMainTest::noChip() {
    // A data line stuck low reads ID word 0 as 0000h; one stuck high would pass as FFFFh.
    Fixture f({"--sim-fault", "no-chip=low"});
    f.start();
    QCOMPARE(int(f.boxes.size()), 1);
    QCOMPARE(f.boxes[0].text, q(texts::WrongConnection));
    QCOMPARE(f.boxes[0].icon, QMessageBox::Information);
    QCOMPARE(f.boxes[0].button, QMessageBox::Cancel);
    QVERIFY(f.main().isVisible());

    auto& u = f.ui();
    f.main().log("before");
    u.indicatorLabel->setText(QStringLiteral("OK"));
    const auto idReadsBefore = f.sim->counters().portReads;
    u.startButton->click();
    // "ПУСК" first asks whether a PIC18F452 answers: none does, so the run does not start and
    // says why, without the wrong-connection box that belongs to a chip with the wrong ID words.
    QCOMPARE(int(f.boxes.size()), 1);
    QCOMPARE(f.log(), (QStringList{QStringLiteral("before"), q(texts::NotStartedNoChip)}));
    QVERIFY(f.sim->counters().portReads > idReadsBefore);
    // The previous module's "OK" is gone: no stale result for this module.
    QCOMPARE(u.indicatorLabel->text(), q(texts::IndicatorRunning));
    QCOMPARE(f.station().LastRefusal(), StartRefusal::NoChip);
    QVERIFY(!f.station().ConnectionChecked());
    QVERIFY(u.stopButton->isChecked() && !u.startButton->isChecked());

    // A refused port acts as one with nothing attached, whose inputs all read 1: the echo is
    // there at once, so "Да" is refused by the tick check before the programming voltage rises.
    StationRig rig(std::make_unique<NullPortBackend>());
    StationOptions options;
    auto windows = CreateWindows(rig, options);
    f.boxes.clear();
    windows->connectionQuestion->ui()->yesButton->click();
    QCOMPARE(int(f.boxes.size()), 1);
    QVERIFY2(f.boxes[0].text.contains(QStringLiteral("приходит сразу")), qPrintable(f.boxes[0].text));
    QCOMPARE(f.boxes[0].caption, q(startupTexts::BoxCaption));
    QVERIFY(f.boxes[0].text.startsWith(q(TickCheck::Caption) + QStringLiteral(": ")));
}

// An unplugged adapter (echo input stuck at "arrived"): every chip command of every window is
// refused by the tick check, with its box, before the programming voltage rises.
void UiMainTest::brokenDelayRefusesEveryChipCommand() {
    Fixture f({QStringLiteral("--service"), QStringLiteral("--sim-fault"), QStringLiteral("echo=stuck")});
    f.sim->setLogging(true);
    f.start();  // the connection question's "Да" is the first command refused
    QCOMPARE(int(f.boxes.size()), 1);
    QVERIFY(f.boxes[0].text.contains(QStringLiteral("приходит сразу")));
    QCOMPARE(f.boxes[0].caption, q(startupTexts::BoxCaption));
    QVERIFY(f.boxes[0].text.startsWith(q(TickCheck::Caption) + QStringLiteral(": ")));
    auto& u = f.ui();
    f.main().setServiceControlsVisible(true);
    u.protectRadio->setChecked(true);
    auto* config = qobject_cast<ConfigWindow*>(f.windows->configWindow.get());
    auto* param = qobject_cast<ParametersWindow*>(f.windows->parametersWindow.get());
    auto* debug = qobject_cast<DebugWindow*>(f.windows->debugWindow.get());
    struct Command { const char* name; std::function<void()> run; QAbstractButton* button; };
    const std::vector<Command> commands{
        {"ПУСК", [&] { u.startButton->click(); }, u.startButton},
        {"program", [&] { u.programButton->click(); }, u.programButton},
        {"read", [&] { u.readChipButton->click(); }, u.readChipButton},
        {"erase", [&] { u.eraseProgramMemoryButton->click(); }, u.eraseProgramMemoryButton},
        {"erase all", [&] { u.eraseAllButton->click(); }, u.eraseAllButton},
        {"protection", [&] { u.writeProtectionButton->click(); }, nullptr},
        {"RD ID", [&] { u.readIdsButton->click(); }, nullptr},
        {"configuration read", [&] { config->readClicked(); }, nullptr},
        {"configuration write", [&] { config->writeClicked(); }, nullptr},
        {"serial write", [&] { param->setSerialClicked(); }, nullptr},
        {"ID write", [&] { param->writeIdsClicked(); }, nullptr},
        {"ID read", [&] { param->readIdsClicked(); }, nullptr},
        {"Prog a0 d55", [&] { debug->ui()->programTestButton->click(); }, nullptr},
        {"Read a0", [&] { debug->ui()->readTestButton->click(); }, nullptr},
    };
    for (const Command& c : commands) {
        f.boxes.clear();
        c.run();
        QVERIFY2(f.boxes.size() == 1, c.name);
        QVERIFY2(f.boxes[0].text.contains(QStringLiteral("приходит сразу")), qPrintable(QString::fromUtf8(c.name) + ": " + f.boxes[0].text));
        if (c.button) QVERIFY2(!c.button->isChecked(), c.name);
    }
    for (const auto& e : f.sim->events())
        QVERIFY(e.kind != SimModule::EventKind::EnterProgramming && e.kind != SimModule::EventKind::EntryRefused);
    QVERIFY(!f.rig->station().Busy());
}

// The real box, not the recorder: it must belong to the modal question that is still up, or a
// window manager may keep it under the question it blocks.
void UiMainTest::wrongConnectionBoxOwnedByTheQuestion() {
    // A chip that answers with the wrong ID words: "Да" and "ПУСК" both get the box.
    Fixture f({QStringLiteral("--sim-fault"), QStringLiteral("id0=1234")});
    SetMessageBoxHandler({});
    QStringList owners;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) return;
        owners << (box->parentWidget() ? box->parentWidget()->objectName() : QStringLiteral("none"));
        box->button(QMessageBox::Cancel)->click();
    });
    answer.start(5);
    f.start();
    QCOMPARE(owners, QStringList{QStringLiteral("ConnectionQuestion")});
    // Once the question is gone the box of "ПУСК" belongs to the main window.
    QTest::mouseClick(f.ui().startButton, Qt::LeftButton);
    (void)QTest::qWaitFor([&] { return owners.size() == 2; });
    QCOMPARE(owners.size(), 2);
    QCOMPARE(owners.last(), QStringLiteral("MainWindow"));
}

void UiMainTest::pageView() {
    Fixture f;
    f.start();
    f.main().setServiceControlsVisible(true);
    auto& u = f.ui();
    auto setWord = [&](int byteAddress, std::uint16_t w) {
        f.rig->image.ProgBuf[byteAddress] = std::uint8_t(w & 0xFF);
        f.rig->image.ProgBuf[byteAddress + 1] = std::uint8_t(w >> 8);
    };
    setWord(0x2000, 0x0012);
    setWord(0x2002, 0xFFFF);
    setWord(0x2004, 0x0000);
    setWord(0x2006, 0xABCD);
    f.rig->image.ProgBuf[0x8000] = 0x00;   // never shown

    u.secondPageButton->setEnabled(true);
    u.secondPageButton->click();
    QStringList log = f.log();
    QCOMPARE(log.size(), 1025);
    QCOMPARE(log.first(), q(texts::PageHeadingProg));
    QCOMPARE(log.at(1), QStringLiteral("2000:    12   FFFF      0   ABCD"));
    QVERIFY(!u.secondPageButton->isEnabled() && u.firstPageButton->isEnabled() && u.thirdPageButton->isEnabled() &&
            u.fourthPageButton->isEnabled());
    QCOMPARE(u.progressGauge->maximum(), 1023);
    QCOMPARE(u.progressGauge->value(), 1023);

    u.fourthPageButton->click();
    log = f.log();
    QCOMPARE(log.size(), 1025);
    QVERIFY(log.last().startsWith(QStringLiteral("7FF8:")));
    QCOMPARE(log.at(1).left(5), QStringLiteral("6000:"));
    QVERIFY(!u.fourthPageButton->isEnabled() && u.secondPageButton->isEnabled());
    // The pane is redrawn again once the page is in.
    QVERIFY(u.logView->updatesEnabled());

    // log with an empty text adds an empty line, also as the first line.
    f.main().clearLog();
    f.main().log("");
    f.main().log("x");
    QCOMPARE(f.log(), (QStringList{QString(), QStringLiteral("x")}));
}

void UiMainTest::secondInstanceRefused() {
    QTemporaryDir runtime;
    {
        SingleInstanceGuard first(runtime.path());
        SingleInstanceGuard second(runtime.path());
        QVERIFY(first.acquire());
        QVERIFY(!second.acquire());
        QVERIFY(second.problem().isEmpty());   // held by another copy: the "already open" case
        first.release();
        QVERIFY(second.acquire());
    }
    // A lock left by a copy that died is taken over.
    {
        QFile stale(QDir(runtime.path()).filePath(QStringLiteral("Obnovl.lock")));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("999999\ntelvir-update\n\n");
        stale.close();
        SingleInstanceGuard guard(runtime.path());
        QVERIFY(guard.acquire());
    }

    // Places where no lock can be made: a problem of its own, never taken for a running copy.
    {
        const QDir base(runtime.path());
        QVERIFY(base.mkpath(QStringLiteral("blocked/Obnovl.lock")));
        QFile plain(base.filePath(QStringLiteral("plainfile")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        for (const char* folder : {"blocked", "plainfile", "missing"}) {
            SingleInstanceGuard guard(base.filePath(QString::fromLatin1(folder)));
            QVERIFY2(!guard.acquire(), folder);
            QVERIFY2(!guard.problem().isEmpty(), folder);
        }
    }

    // A running first copy (another process) keeps the second from creating any window.
    const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QProcess first;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(runtime.path());
    first.start(QStringLiteral(TELVIR_UPDATE_EXE), {QStringLiteral("--simulate")});
    QVERIFY(first.waitForStarted());
    const QString lock = QDir(runtime.path()).filePath(QStringLiteral("Obnovl.lock"));
    QVERIFY(QTest::qWaitFor([&] { return QFile::exists(lock); }, 20000));

    std::vector<MessageBoxRequest> boxes;
    SetMessageBoxHandler([&](const MessageBoxRequest& r) { boxes.push_back(r); });
    const int windowsBefore = int(QApplication::topLevelWidgets().size());
    const int rc = RunStation(*qApp, {QStringLiteral("telvir-update"), QStringLiteral("--simulate")});
    SetMessageBoxHandler({});
    first.kill();
    first.waitForFinished();
    qputenv("XDG_RUNTIME_DIR", oldRuntime);

    QCOMPARE(rc, 1);
    QCOMPARE(int(boxes.size()), 1);
    QCOMPARE(boxes[0].text, q(startupTexts::AlreadyRunning));
    QCOMPARE(boxes[0].caption, q(startupTexts::BoxCaption));
    QCOMPARE(boxes[0].button, QMessageBox::Ok);
    QCOMPARE(int(QApplication::topLevelWidgets().size()), windowsBefore);
}

namespace {
// Raises what the station's file code raises, from inside an event.
class Thrower : public QObject {
public:
    int events = 0;
    bool event(QEvent* e) override {
        if (e->type() != QEvent::User) return QObject::event(e);
        ++events;
        throw IoError("Cannot create file \"/nowhere/Rmz_ver22.tmp\": No such file or directory");
    }
};
} // namespace

namespace {
// Makes the loading command fail for as long as it lives, wherever the loader puts its temporary
// file: a folder of the file's name in the working folder, and a temporary folder that is missing.
struct LoadFailure {
    QTemporaryDir cwd;
    QString oldDir = QDir::currentPath();
    QByteArray oldTmp = qgetenv("TMPDIR");
    bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    LoadFailure() {
        if (!QDir(cwd.path()).mkdir(QStringLiteral("Rmz_ver22.tmp"))) qFatal("cannot make the blocking folder");
        QDir::setCurrent(cwd.path());
        qputenv("TMPDIR", QDir(cwd.path()).filePath(QStringLiteral("missing")).toLocal8Bit());
    }
    ~LoadFailure() {
        QDir::setCurrent(oldDir);
        if (hadTmp) qputenv("TMPDIR", oldTmp);
        else qunsetenv("TMPDIR");
    }
};
} // namespace

// Every message box the window can show: the station's title, a Russian sentence first, and the
// system's reason (if any) after it.
void UiMainTest::everyMessageBoxOpensInRussian() {
    struct Case {
        const char* name;
        std::function<std::vector<MessageBoxRequest>()> raise;
        const char* lead;  // the sentence the box must open with (empty: any Russian one)
    };
    auto runStation = [](const QStringList& args, int expected) {
        std::vector<MessageBoxRequest> boxes;
        SetMessageBoxHandler([&](const MessageBoxRequest& r) { boxes.push_back(r); });
        const int rc = RunStation(*qApp, QStringList{QStringLiteral("telvir-update")} + args);
        SetMessageBoxHandler({});
        if (rc != expected) qWarning("exit code %d", rc);
        return rc == expected ? boxes : std::vector<MessageBoxRequest>{};
    };
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("chip.txt"));
    const Case cases[] = {
        {"wrong connection",
         [] {
             Fixture f({QStringLiteral("--sim-fault"), QStringLiteral("id0=1234")});
             f.start();
             return f.boxes;
         },
         texts::WrongConnection},
        {"adapter check",
         [] {
             Fixture f({QStringLiteral("--sim-fault"), QStringLiteral("echo=stuck")});
             f.start();
             return f.boxes;
         },
         TickCheck::Caption},
        {"image not loaded",
         [] {
             Fixture f;
             f.start();
             {
                 LoadFailure failure;
                 f.main().loadImageClicked();
             }
             f.main().setServiceControlsVisible(true);
             f.ui().programButton->click();
             return f.boxes;
         },
         windowTexts::ImageNotLoaded},
        {"journal folder missing",
         [] {
             Fixture f({}, "[Journal]\nPath=/nonexistent-telvir-folder/j.sqlite\n");
             f.start();
             return f.boxes;
         },
         windowTexts::JournalUnavailable},
        {"an error inside an operation",
         [] {
             std::vector<MessageBoxRequest> boxes;
             SetMessageBoxHandler([&](const MessageBoxRequest& r) { boxes.push_back(r); });
             Thrower thrower;
             QEvent event(QEvent::User);
             QCoreApplication::sendEvent(&thrower, &event);
             SetMessageBoxHandler({});
             return boxes;
         },
         windowTexts::OperationFailed},
        {"bad --ini", [&] { return runStation({QStringLiteral("--simulate"), QStringLiteral("--ini"), dir.filePath(QStringLiteral("none.ini"))}, 4); },
         windowTexts::SettingsUnreadable},
        {"port refused", [&] { return runStation({QStringLiteral("--lpt"), QStringLiteral("3F8")}, 3); },
         windowTexts::PortRefused},
        {"port held by telvir-prog",
         [&] {
             QProcess prog;
             prog.setWorkingDirectory(dir.path());
             prog.start(QStringLiteral(TELVIR_PROG), {QStringLiteral("--simulate"), QStringLiteral("--sim-realtime"),
                                                      QStringLiteral("--sim-state"), state, QStringLiteral("-q"),
                                                      QStringLiteral("auto")});
             std::vector<MessageBoxRequest> boxes;
             if (!prog.waitForStarted()) return boxes;
             QTest::qWait(1500);
             const auto previous = SetPortInUseHandler([&](const QString& text) {
                 boxes.push_back({text, q(startupTexts::BoxCaption), QMessageBox::Warning, QMessageBox::Ok});
                 return PortInUseAnswer::Cancel;
             });
             const int rc = RunStation(*qApp, {QStringLiteral("telvir-update"), QStringLiteral("--simulate"),
                                               QStringLiteral("--sim-state"), state});
             SetPortInUseHandler(previous);
             const qint64 pid = prog.processId();
             prog.kill();
             prog.waitForFinished();
             // Names the program and its process.
             if (rc != 3 || boxes.size() != 1 ||
                 !boxes[0].text.contains(QStringLiteral("telvir-prog (процесс %1)").arg(pid)))
                 boxes.clear();
             return boxes;
         },
         ""},
        {"state file that cannot be saved",
         [&] {
             return runStation({QStringLiteral("--simulate"), QStringLiteral("--sim-state"),
                                dir.filePath(QStringLiteral("missing/chip.txt"))},
                               4);
         },
         windowTexts::SimStateNotSavable},
        {"second window on the same port",
         [&] {
             QProcess first;
             QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
             env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
             first.setProcessEnvironment(env);
             first.setWorkingDirectory(dir.path());
             first.start(QStringLiteral(TELVIR_UPDATE_EXE),
                         {QStringLiteral("--simulate"), QStringLiteral("--sim-state"), state});
             std::vector<MessageBoxRequest> boxes;
             if (!first.waitForStarted()) return boxes;
             QTest::qWait(1500);
             boxes = runStation({QStringLiteral("--simulate"), QStringLiteral("--sim-state"), state}, 1);
             first.kill();
             first.waitForFinished();
             return boxes;
         },
         startupTexts::AlreadyRunning},
    };
    for (const Case& c : cases) {
        const std::vector<MessageBoxRequest> boxes = c.raise();
        QVERIFY2(!boxes.empty(), c.name);
        for (const MessageBoxRequest& box : boxes) {
            QVERIFY2(box.caption == q(startupTexts::BoxCaption), qPrintable(QStringLiteral("%1: title %2").arg(QString::fromUtf8(c.name), box.caption)));
            QVERIFY2(!box.text.isEmpty() && box.text.at(0).script() == QChar::Script_Cyrillic,
                     qPrintable(QStringLiteral("%1: %2").arg(QString::fromUtf8(c.name), box.text)));
        }
        if (*c.lead) QVERIFY2(boxes.front().text.startsWith(q(c.lead)), qPrintable(boxes.front().text));
    }
}

void UiMainTest::ioErrorReachesMessageBox() {
    std::vector<MessageBoxRequest> boxes;
    SetMessageBoxHandler([&](const MessageBoxRequest& r) { boxes.push_back(r); });
    Thrower thrower;
    QEvent first(QEvent::User);
    QCoreApplication::sendEvent(&thrower, &first);
    QCoreApplication::postEvent(&thrower, new QEvent(QEvent::User));   // through the event loop too
    QCoreApplication::processEvents();
    SetMessageBoxHandler({});
    QCOMPARE(thrower.events, 2);
    QCOMPARE(int(boxes.size()), 2);
    QVERIFY(boxes[0].text.contains(QStringLiteral("Rmz_ver22.tmp")));
    QCOMPARE(boxes[0].icon, QMessageBox::Critical);
}


void UiMainTest::failedLoadAtStartStillAsks() {
    Fixture f;
    {
        LoadFailure failure;
        f.start();
    }
    auto& u = f.ui();
    QCOMPARE(int(f.boxes.size()), 1);
    // The station's sentence first, the system's detail (file and reason) after it.
    QVERIFY2(f.boxes[0].text.startsWith(q(windowTexts::ImageNotLoaded)), qPrintable(f.boxes[0].text));
    // The temporary file's private folder could not be made in the missing TMPDIR.
    QVERIFY2(f.boxes[0].text.contains(QStringLiteral("missing/telvir-XXXXXX")), qPrintable(f.boxes[0].text));
    QCOMPARE(f.boxes[0].icon, QMessageBox::Critical);
    QCOMPARE(u.statusLabel->text(), q(kStatusLoadError));
    QVERIFY(u.parametersButton->isHidden());
    QCOMPARE(f.windows->connectionQuestion->answer(), ConnectionQuestion::Answer::Yes);
    QVERIFY(!f.main().imageLoaded());

    // Every command that writes the chip refuses, says why, and leaves the chip untouched.
    f.sim->setProgramWord(0x80, 0x1234);
    f.main().setServiceControlsVisible(true);
    u.protectRadio->setChecked(true);
    const auto before = f.sim->counters();
    auto* config = qobject_cast<ConfigWindow*>(f.windows->configWindow.get());
    auto* param = qobject_cast<ParametersWindow*>(f.windows->parametersWindow.get());
    struct Command { const char* name; std::function<void()> run; QAbstractButton* button; };
    const std::vector<Command> commands{
        {"ПУСК", [&] { u.startButton->click(); }, u.startButton},
        {"program", [&] { u.programButton->click(); }, u.programButton},
        {"erase", [&] { u.eraseProgramMemoryButton->click(); }, u.eraseProgramMemoryButton},
        {"erase all", [&] { u.eraseAllButton->click(); }, u.eraseAllButton},
        {"protection", [&] { u.writeProtectionButton->click(); }, nullptr},
        {"configuration write", [&] { config->writeClicked(); }, nullptr},
        {"serial write", [&] { param->setSerialClicked(); }, nullptr},
        {"ID write", [&] { param->writeIdsClicked(); }, nullptr},
    };
    for (const Command& c : commands) {
        f.boxes.clear();
        c.run();
        QCOMPARE(int(f.boxes.size()), 1);
        QVERIFY2(f.boxes[0].text.startsWith(q(windowTexts::ImageNotLoaded)), c.name);
        QVERIFY2(f.boxes[0].text.contains(QStringLiteral("missing/telvir-XXXXXX")), c.name);   // the reason after it
        if (c.button) QVERIFY2(!c.button->isChecked(), c.name);
    }
    QCOMPARE(f.sim->counters().ticks, before.ticks);
    QCOMPARE(f.sim->programWord(0x80), std::uint16_t(0x1234));
    QCOMPARE(u.indicatorLabel->text(), q(texts::IndicatorRunning));
    QVERIFY(u.stopButton->isChecked());
    QCOMPARE(f.log(), qlist({texts::NotStartedNoImage}));

    // The same from the button: one box, the window goes on, and a later good load ends the refusals.
    f.boxes.clear();
    {
        LoadFailure failure;
        u.loadImageButton->click();
    }
    QCOMPARE(int(f.boxes.size()), 1);
    QVERIFY(u.loadImageButton->isEnabled());
    u.loadImageButton->click();
    QCOMPARE(u.statusLabel->text(), q(kStatusLoaded));
    QVERIFY(f.main().imageLoaded());
    u.programButton->click();
    QCOMPARE(f.log().last(), q(texts::WriteOk));
}

void UiMainTest::queuedClickOnDisabledCommandDropped_data() {
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("clicked");
    QTest::newRow("erase during programming") << QStringLiteral("programButton") << QStringLiteral("eraseProgramMemoryButton");
    QTest::newRow("read during programming") << QStringLiteral("programButton") << QStringLiteral("readChipButton");
    QTest::newRow("erase during the run") << QStringLiteral("startButton") << QStringLiteral("eraseProgramMemoryButton");
}

// A click on a greyed-out command that is still waiting in the queue when the running command
// ends must not be carried out once the buttons are enabled again.
void UiMainTest::queuedClickOnDisabledCommandDropped() {
    QFETCH(QString, running);
    QFETCH(QString, clicked);
    Fixture f;
    f.start();
    f.main().setServiceControlsVisible(true);
    auto* runningButton = f.main().findChild<QAbstractButton*>(running);
    auto* target = f.main().findChild<QAbstractButton*>(clicked);
    QVERIFY(runningButton && target);
    // Queued while the target is disabled and the operation is at its very end (the gauge at its
    // last word of the last pass), after the operation's own last chance to let messages run.
    int queued = 0;
    QObject::connect(f.ui().progressGauge, &QProgressBar::valueChanged, target, [&](int value) {
        if (value != f.ui().progressGauge->maximum() || target->isEnabled() || !f.station().Busy()) return;
        const QPointF centre = QPointF(target->rect().center());
        const QPointF global = QPointF(target->mapToGlobal(target->rect().center()));
        QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonPress, centre, global, Qt::LeftButton,
                                                            Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(target, new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                            Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
        ++queued;
    });
    bool targetRan = false;
    QObject::connect(target, &QAbstractButton::clicked, [&] { targetRan = true; });
    runningButton->click();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(queued > 0);
    QVERIFY(!targetRan);
    QVERIFY(!f.station().Busy());
    QVERIFY(target->isEnabled());
    QVERIFY(!target->isChecked());
    // The chip keeps what was just programmed: no erase ran after it.
    QCOMPARE(f.sim->programWord(0), f.rig->image.ProgWord(0));
    QVERIFY(!f.log().contains(q(texts::BlankCheckStart)) || running == QStringLiteral("startButton"));
    QVERIFY(!f.log().contains(q(texts::PageHeadingChip)));
}

void UiMainTest::runDisablesWhatCannotAct() {
    Fixture f;
    f.start();
    auto& u = f.ui();
    f.main().setServiceControlsVisible(true);
    u.secondPageButton->setEnabled(false);   // an odd state that must come back as it was
    std::vector<bool> before;
    for (QWidget* w : f.main().busySet()) before.push_back(w->isEnabled());
    QStringList enabledDuring, enabledInStepOne;
    bool checked = false, protectionLive = true;
    f.station().onFirstEraseDone = [&] {
        for (QWidget* w : f.main().busySet())
            if (w->isEnabled()) enabledInStepOne << w->objectName();
    };
    f.station().onAutoStepDone = [&](int step) {
        if (step != 4) return;
        checked = true;
        for (QWidget* w : f.main().busySet())
            if (w->isEnabled()) enabledDuring << w->objectName();
        protectionLive = u.protectRadio->isEnabled() || u.noProtectionRadio->isEnabled();
    };
    u.startButton->click();
    f.station().onAutoStepDone = nullptr;
    f.station().onFirstEraseDone = nullptr;
    QVERIFY(checked);
    // Only "СТОП" stays active, in step 1 as later; "ПУСК" stays down, disabled.
    QCOMPARE(enabledDuring, QStringList{QStringLiteral("stopButton")});
    QCOMPARE(enabledInStepOne, QStringList{QStringLiteral("stopButton")});
    QVERIFY(!protectionLive);
    QVERIFY(u.protectRadio->isEnabled() && u.noProtectionRadio->isEnabled());
    std::vector<bool> after;
    for (QWidget* w : f.main().busySet()) after.push_back(w->isEnabled());
    QCOMPARE(after, before);
    QCOMPARE(u.indicatorLabel->text(), q(texts::IndicatorOk));
}

void UiMainTest::closingDuringRunStops() {
    Fixture f;
    f.start();
    auto& u = f.ui();
    QString statusAfterClose;
    bool stillOpen = false;
    f.station().onAutoStepDone = [&](int step) {
        if (step != 2) return;
        stillOpen = !f.main().close();
        statusAfterClose = u.statusLabel->text();
    };
    u.startButton->click();
    f.station().onAutoStepDone = nullptr;
    QVERIFY(stillOpen);
    QCOMPARE(statusAfterClose, q(windowTexts::Stopping));
    // The run ended after the step in hand; nothing was programmed or protected.
    QCOMPARE(f.station().AutoStep(), 2);
    QCOMPARE(f.log(), qlist({texts::BlankCheckStart, texts::BlankCheckOk}) +
                          QStringList{QStringLiteral("Остановлено после шага 2: модуль не проверен и не защищён")});
    QCOMPARE(u.indicatorLabel->text(), q(texts::IndicatorFail));
    QCOMPARE(f.sim->configByte(8), std::uint8_t(0x0F));
    QVERIFY(u.stopButton->isChecked() && !u.startButton->isChecked());
    // Out of programming mode, the programming voltage off.
    QVERIFY(!f.sim->lines().programming);
    QVERIFY(!f.sim->lines().vpp);
    // Then the window closes as asked.
    QVERIFY(QTest::qWaitFor([&] { return !f.main().isVisible(); }));

    // A manual command has no steps to stop between: it runs to its end, then the window closes.
    Fixture g;
    g.start();
    g.main().setServiceControlsVisible(true);
    bool asked = false;
    QObject::connect(g.ui().progressGauge, &QProgressBar::valueChanged, &g.main(), [&](int value) {
        if (asked || value < 8000 || !g.station().Busy()) return;
        asked = true;
        stillOpen = !g.main().close();
    });
    g.ui().programButton->click();
    QVERIFY(asked && stillOpen);
    QCOMPARE(g.ui().statusLabel->text(), q(windowTexts::Stopping));
    QCOMPARE(g.log(), qlist({texts::WriteOk}));
    int differing = 0;
    for (int w = 0; w < MemoryImage::ProgSize; ++w) differing += g.sim->programWord(w) != g.rig->image.ProgWord(w);
    QCOMPARE(differing, 0);
    QVERIFY(QTest::qWaitFor([&] { return !g.main().isVisible(); }));
}

// SIGTERM in the middle of a run: the run stops after the step in hand, the window closes, and
// the program exits 5 as telvir-prog's stopped run does, so a supervisor knows the module is
// unfinished. A window closed after a finished run exits 0.
void UiMainTest::stopSignalMidRunExitsFive() {
    Fixture f;
    f.start();
    StopSignalNotifier signals_;
    QObject app;
    // No message loop of the program's runs here; ending it for good would end the test's too.
    bool loopsEnded = false;
    CloseWindowsOnStopSignal(signals_, app, [&] { loopsEnded = true; });
    f.ui().startButton->click();
    QCOMPARE(ExitCodeOf(0, f.main()), 0);
    f.station().onAutoStepDone = [&](int step) {
        if (step == 3) ::raise(SIGTERM);
    };
    f.ui().startButton->click();
    f.station().onAutoStepDone = nullptr;
    QVERIFY(f.station().AutoStep() < Station::AutoStepCount);
    QCOMPARE(f.ui().indicatorLabel->text(), q(texts::IndicatorFail));
    QVERIFY(loopsEnded);
    QVERIFY(QTest::qWaitFor([&] { return !f.main().isVisible(); }));
    QCOMPARE(ExitCodeOf(0, f.main()), ExitRunStopped);
}

void UiMainTest::keyboardPath_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Space") << int(Qt::Key_Space);
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
}

// After the question the operator can work the station without a mouse.
void UiMainTest::keyboardPath() {
    QFETCH(int, key);
    Fixture f;
    f.start();
    auto& u = f.ui();
    QCOMPARE(f.main().focusWidget(), static_cast<QWidget*>(u.startButton));
    bool escaped = false;
    f.station().onAutoStepDone = [&](int step) {
        if (step != 4) return;
        QTest::keyClick(&f.main(), Qt::Key_Escape);
        escaped = true;
    };
    QTest::keyClick(u.startButton, Qt::Key(key));
    f.station().onAutoStepDone = nullptr;
    QVERIFY(escaped);
    // Escape pressed "СТОП": the run ended after step 4.
    QCOMPARE(f.station().AutoStep(), 4);
    QCOMPARE(f.log(), qlist({texts::BlankCheckStart, texts::BlankCheckOk, texts::ConfigOk, texts::WriteOk}) +
                          QStringList{QStringLiteral("Остановлено после шага 4: модуль не проверен и не защищён")});
    QVERIFY(u.stopButton->isChecked() && !u.startButton->isChecked());
    // Escape outside a run presses nothing.
    const auto ticks = f.sim->counters().ticks;
    QTest::keyClick(&f.main(), Qt::Key_Escape);
    QCOMPARE(f.sim->counters().ticks, ticks);
    QVERIFY(u.stopButton->isChecked());
}

// OK or X only at the end of a run that started; blank whenever a run could not start or
// a chip command has been given since.
void UiMainTest::indicatorShowsOnlyTheLastRun() {
    {
        // "Да" refused with "Не верное подключение!", then "ПУСК" refused the same way.
        Fixture f({QStringLiteral("--sim-fault"), QStringLiteral("id0=1234")});
        f.start();
        QCOMPARE(f.ui().indicatorLabel->text(), q(texts::IndicatorRunning));
        f.ui().indicatorLabel->setText(QStringLiteral("OK"));
        QString indicatorAtTheBox;
        SetMessageBoxHandler([&](const MessageBoxRequest& r) {
            f.boxes.push_back(r);
            indicatorAtTheBox = f.ui().indicatorLabel->text();
        });
        f.ui().startButton->click();
        // The previous module's "OK" is gone before the box: no stale result for this module.
        QCOMPARE(f.boxes.back().text, q(texts::WrongConnection));
        QCOMPARE(indicatorAtTheBox, q(texts::IndicatorRunning));
        QCOMPARE(f.ui().indicatorLabel->text(), q(texts::IndicatorRunning));
        QCOMPARE(f.log().last(), q(texts::NotStartedWrongConnection));
    }
    {
        // The adapter check refuses "ПУСК": the last module's OK must not stay on show.
        Fixture f({QStringLiteral("--sim-fault"), QStringLiteral("echo=stuck")});
        f.start();
        f.ui().indicatorLabel->setText(QStringLiteral("OK"));
        f.ui().startButton->click();
        QCOMPARE(f.ui().indicatorLabel->text(), q(texts::IndicatorRunning));
        QCOMPARE(f.log().last(), q(texts::NotStartedAdapter));
        QVERIFY(f.ui().stopButton->isChecked() && f.ui().startButton->isEnabled());
    }
    {
        // A good run shows OK; a service verify that finds errors afterwards clears it.
        Fixture f;
        f.start();
        f.ui().startButton->click();
        QCOMPARE(f.ui().indicatorLabel->text(), q(texts::IndicatorOk));
        f.main().setServiceControlsVisible(true);
        f.sim->setProgramWord(0x10, 0x0000);
        f.ui().verifyButton->click();
        QVERIFY(f.log().last().startsWith(QStringLiteral("Кол. ошибок")) || f.log().size() > 1);
        QCOMPARE(f.ui().indicatorLabel->text(), q(texts::IndicatorRunning));
    }
}

// "СТОП" in the middle of step 1's erase: the run ends after the erase with X and says so; the
// status line counts the seconds of the stop meanwhile, and "ПУСК" can neither start a run nor
// take the stop back. Afterwards "ПУСК" has the focus, framed.
void UiMainTest::stopInStepOneCountsAndCannotBeTakenBack() {
    Fixture f;
    f.start();
    auto& u = f.ui();
    const QString statusBefore = u.statusLabel->text();
    QString statusDuringStop;
    bool startLookedDisabled = false;
    bool pressed = false;
    int runsStarted = 0;
    QObject::connect(u.progressGauge, &QProgressBar::valueChanged, &f.main(), [&](int) {
        if (pressed || !f.station().Busy() || f.station().AutoStep() != 1) return;
        pressed = true;
        QTest::mouseClick(u.stopButton, Qt::LeftButton);
        statusDuringStop = u.statusLabel->text();
        startLookedDisabled = !u.startButton->isEnabled();
        // Pressed again during the stop: ignored, the stop stands.
        QTest::mouseClick(u.startButton, Qt::LeftButton);
        QTest::keyClick(u.startButton, Qt::Key_Space);
        runsStarted += u.startButton->isChecked();
    });
    u.startButton->click();
    QVERIFY(pressed);
    QVERIFY2(statusDuringStop.startsWith(q(windowTexts::StopInProgress)), qPrintable(statusDuringStop));
    QVERIFY2(QRegularExpression(QStringLiteral("… \\d+ с$")).match(statusDuringStop).hasMatch(), qPrintable(statusDuringStop));
    QVERIFY(startLookedDisabled);
    QCOMPARE(runsStarted, 0);
    // Pressed during the blank check's read, it takes effect at the end of step 1 (a press before
    // the erase ends the run between the erase and the blank check: the station core's test).
    QCOMPARE(f.station().AutoStep(), 1);
    QCOMPARE(f.log().last(), QStringLiteral("Остановлено после шага 1: модуль не проверен и не защищён"));
    QCOMPARE(u.indicatorLabel->text(), q(texts::IndicatorFail));
    QVERIFY(f.main().lastRunStopped());
    QCOMPARE(u.statusLabel->text(), statusBefore);
    // The chip was erased and left out of programming mode.
    QCOMPARE(f.sim->programWord(0), std::uint16_t(0xFFFF));
    QVERIFY(!f.sim->lines().vpp);
    QVERIFY(u.startButton->isEnabled() && u.stopButton->isChecked());
    QCOMPARE(f.main().focusWidget(), static_cast<QWidget*>(u.startButton));
    if (QTest::qWaitForWindowActive(&f.main())) {
        auto* mark = f.main().findChild<FocusMark*>();
        QVERIFY(mark && mark->isVisible() && mark->target() == u.startButton);
    }
    // Space on the focused "ПУСК" starts the next run, which ends OK and clears the stop.
    QTest::keyClick(u.startButton, Qt::Key_Space);
    QCOMPARE(u.indicatorLabel->text(), q(texts::IndicatorOk));
    QVERIFY(!f.main().lastRunStopped());
}

// Tab reaches "ПУСК" and "СТОП", and wherever the focus goes the frame goes with it.
void UiMainTest::everyTabStopShowsItsFocus() {
    Fixture f;
    f.start();
    auto& u = f.ui();
    auto* mark = f.main().findChild<FocusMark*>();
    QVERIFY(mark);
    f.main().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&f.main()));
    QList<QWidget*> stops;
    for (int i = 0; i < 12; ++i) {
        QWidget* now = f.main().focusWidget();
        QVERIFY(now);
        if (stops.contains(now)) break;
        stops << now;
        QVERIFY2(mark->isVisible() && mark->target() == now, qPrintable(now->objectName()));
        QVERIFY2(mark->geometry().contains(now->geometry()), qPrintable(now->objectName()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    QStringList names;
    for (QWidget* w : stops) names << w->objectName();
    QVERIFY2(stops.contains(u.startButton), qPrintable(names.join(QLatin1Char(' '))));
    QVERIFY2(stops.contains(u.stopButton), qPrintable(names.join(QLatin1Char(' '))));
}

void UiMainTest::questionStaysWithTheMainWindow() {
    Fixture f;
    ConnectionQuestion* pred = f.windows->connectionQuestion.get();
    QCOMPARE(pred->windowTitle(), QStringLiteral("Предупреждение"));
    QCOMPARE(pred->parentWidget(), static_cast<QWidget*>(&f.main()));
    const Qt::WindowFlags flags = pred->windowFlags();
    // No frame from the window manager: the title bar is the question's own.
    QVERIFY(flags & Qt::FramelessWindowHint);
    QCOMPARE(pred->titleBar()->text(), pred->windowTitle());
    for (const Qt::WindowType icon : {Qt::WindowSystemMenuHint, Qt::WindowMinimizeButtonHint,
                                      Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint,
                                      Qt::WindowContextHelpButtonHint})
        QVERIFY(!(flags & icon));
    // Minimised, it comes back at once: the main window waits for its answer.
    bool minimised = false;
    bool restored = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!pred->isVisible()) return;
        if (!minimised) {
            pred->showMinimized();
            minimised = true;
            return;
        }
        if (pred->isMinimized()) return;
        restored = true;
        probe.stop();
        pred->ui()->yesButton->click();
    });
    probe.start(5);
    QSignalSpy answered(pred, &QDialog::finished);
    f.main().show();
    QVERIFY(answered.wait(20000));
    QVERIFY(minimised);
    QVERIFY(restored);
}

void UiMainTest::serviceWindowsKeysAndGauge() {
    Fixture f;
    f.start();
    // The configuration window cannot be shrunk below its design.
    QCOMPARE(f.windows->configWindow->minimumSize(), QSize(742, 473));

    // Escape closes the parameters and debug windows (their close steps run as for the close box),
    // also from the port address field.
    auto* param = qobject_cast<ParametersWindow*>(f.windows->parametersWindow.get());
    struct EscapeCase { QDialog* dialog; QWidget* from; };
    for (const EscapeCase& c : {EscapeCase{param, param}, EscapeCase{param, param->ui()->portAddressEdit},
                                EscapeCase{f.windows->debugWindow.get(), f.windows->debugWindow.get()}}) {
        bool closed = false;
        QTimer::singleShot(0, c.dialog, [&] {
            QTest::keyClick(c.from, Qt::Key_Escape);
            closed = !c.dialog->isVisible();
            if (!closed) c.dialog->reject();
        });
        c.dialog->exec();
        QVERIFY2(closed, qPrintable(c.from->objectName()));
    }

    // The port address field keeps its editing shortcuts; a paste still brings in hex digits only.
    QLineEdit* field = param->ui()->portAddressEdit;
    field->setText(QStringLiteral("278"));
    QApplication::clipboard()->setText(QStringLiteral("3bc"));
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(field->selectedText(), QStringLiteral("278"));
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("278"));
    QApplication::clipboard()->setText(QStringLiteral("3bc"));
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(field->text(), QStringLiteral("3bc"));
    QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(field->text(), QStringLiteral("278"));
    QApplication::clipboard()->setText(QStringLiteral("zz"));
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(field->text(), QStringLiteral("278"));

    // The ID commands leave the gauge at rest, not part-way.
    for (const auto& command : std::vector<std::function<void()>>{[&] { param->readIdsClicked(); },
                                                                  [&] { param->writeIdsClicked(); },
                                                                  [&] { param->setSerialClicked(); }}) {
        f.ui().progressGauge->setMaximum(16383);
        f.ui().progressGauge->setValue(5000);
        command();
        QCOMPARE(f.ui().progressGauge->value(), 0);
    }
}

void UiMainTest::jpegDecoder() {
    const QImage photo = BoardPhotograph();
    QCOMPARE(photo.size(), QSize(329, 265));
    // The board is green in the middle.
    const QColor centre = photo.pixelColor(160, 200);
    QVERIFY(centre.green() > centre.red() && centre.green() > centre.blue());

    QFile file(QStringLiteral(":/pictures/photo.jpg"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QString error;
    const QByteArray garbage(200, '\x5A');
    QVERIFY(DecodeJpeg(reinterpret_cast<const unsigned char*>(garbage.constData()), garbage.size(), &error).isNull());
    QVERIFY(!error.isEmpty());
    QVERIFY(DecodeJpeg(nullptr, 0, &error).isNull());
    // Only the header: no image data at all.
    const QByteArray header = bytes.left(300);
    QVERIFY(DecodeJpeg(reinterpret_cast<const unsigned char*>(header.constData()), header.size(), &error).isNull());
}

int main(int argc, char** argv) {
    StationApplication app(argc, argv);
    UiMainTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ui_main_test.moc"
