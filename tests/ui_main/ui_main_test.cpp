// Window tests of the station: the main window and the connection question over the simulated
// module, offscreen. Message boxes are answered through the station's message-box routine.
#include "app/app_texts.h"
#include "app/jpeg_image.h"
#include "app/message_box.h"
#include "app/options.h"
#include "app/predupr.h"
#include "app/prog12.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "app/station_rig.h"
#include "core/page_view.h"
#include "icsp/texts.h"
#include "image/image_loading.h"
#include "common/io_error.h"
#include "sim/sim_module.h"
#include "ui_main.h"
#include "ui_pred.h"

#include "config/ui/form_config.h"
#include "icsp/ui/form_otladka.h"
#include "ui_otladka.h"
#include "settings/ui/form_param.h"
#include "settings/ui/param_texts.h"
#include "ui_param.h"

#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <vector>

using namespace telvir;
using namespace telvir::app;

namespace {

QString q(const char* text) { return QString::fromUtf8(text); }

// One station over a fresh simulated module, with every message box recorded and answered.
struct Fixture {
    QTemporaryDir dir;
    StationOptions options;
    SimModule* sim = nullptr;
    std::unique_ptr<StationRig> rig;
    std::unique_ptr<StationWindows> windows;
    std::vector<MessageBoxRequest> boxes;

    explicit Fixture(const QStringList& extraArgs = {}, const QByteArray& ini = {}) {
        QString message;
        QStringList args{QStringLiteral("telvir-update"), QStringLiteral("--simulate")};
        args += extraArgs;
        if (ParseStationOptions(args, options, message) != ParseOutcome::Run) qFatal("bad options");
        const QString iniPath = dir.filePath(QStringLiteral("telvir-update.ini"));
        if (!ini.isEmpty()) {
            QFile f(iniPath);
            if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write the settings file");
            f.write(ini);
        }
        options.ini = iniPath;
        auto module = std::make_unique<SimModule>(options.sim);
        sim = module.get();
        rig = std::make_unique<StationRig>(std::move(module), options.lpt.value_or(Port::DefaultLptBase));
        windows = CreateWindows(*rig, options);
        SetMessageBoxHandler([this](const MessageBoxRequest& r) { boxes.push_back(r); });
    }
    ~Fixture() { SetMessageBoxHandler({}); }

    TProg12& main() { return *windows->Prog12; }
    Ui::TProg12& ui() { return *windows->Prog12->ui(); }
    Station& station() { return rig->station(); }
    QStringList log() { return main().logLines(); }

    // Shows the main window as the station does and answers the connection question.
    void start(bool yes = true) {
        TForm_Pred* pred = windows->Form_Pred.get();
        // Answered once the question is really up (modal, inside FormShow).
        auto* answer = new QTimer(pred);
        QObject::connect(answer, &QTimer::timeout, pred, [pred, yes, answer] {
            if (!pred->isVisible()) return;
            answer->stop();
            answer->deleteLater();
            QTest::mouseClick(yes ? pred->ui()->BitBtn1 : pred->ui()->BitBtn2, Qt::LeftButton);
        });
        answer->start(5);
        main().show();
        QTRY_VERIFY_WITH_TIMEOUT(pred->answer() != TForm_Pred::Answer::None, 20000);
        QTRY_VERIFY(!pred->isVisible());
    }
};

QStringList qlist(std::initializer_list<const char*> texts) {
    QStringList out;
    for (const char* t : texts) out << q(t);
    return out;
}

} // namespace

class UiMainTest : public QObject {
    Q_OBJECT

private slots:
    void fastProfileFromTheSettings();
    void startupStates();
    void captions_data();
    void captions();
    void hints_data();
    void hints();
    void settingsAndCommandLine();
    void helpWithoutDisplay_data();
    void helpWithoutDisplay();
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
    void failedLoadAtStartStillAsks();
    void queuedClickOnDisabledCommandDropped_data();
    void queuedClickOnDisabledCommandDropped();
    void runDisablesWhatCannotAct();
    void closingDuringRunStops();
    void keyboardPath_data();
    void keyboardPath();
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

    QVERIFY(u.Param->isHidden());
    QVERIFY(!u.Avtom_Prog_P->isChecked());
    QVERIFY(u.Avt_Prog_St->isChecked());
    QCOMPARE(u.StaticText1->text(), q(texts::IndicatorOk));
    QCOMPARE(u.Gauge1->value(), 0);
    QVERIFY(!u.Gauge1->isTextVisible());
    QCOMPARE(u.Gauge1->orientation(), Qt::Vertical);
    QCOMPARE(u.Label3->text(), q(kStatusLoaded));
    QVERIFY(f.log().isEmpty());
    QCOMPARE(f.rig->port().LptBase(), std::uint16_t(0x378));
    QVERIFY(u.RadioButton1->isChecked());

    for (QWidget* w : {static_cast<QWidget*>(u.EraseProgMem), static_cast<QWidget*>(u.Kontr_Chist),
                       static_cast<QWidget*>(u.Prog), static_cast<QWidget*>(u.ReadChip),
                       static_cast<QWidget*>(u.Sravn), static_cast<QWidget*>(u.SpeedButton7),
                       static_cast<QWidget*>(u.Panel4), static_cast<QWidget*>(u.GroupBox1),
                       static_cast<QWidget*>(u.GroupBox3), static_cast<QWidget*>(u.SpeedButton3)})
        QVERIFY2(w->isHidden(), qPrintable(w->objectName()));
    for (QAbstractButton* p : {u.SpeedButton1, u.SpeedButton9, u.SpeedButton14, u.SpeedButton15,
                               u.SpeedButton16, u.SpeedButton12}) {
        QVERIFY2(p->isHidden() && p->isChecked(), qPrintable(p->objectName()));
    }
    for (QAbstractButton* b : {u.SpeedButton5, u.SpeedButton6, u.SpeedButton2, u.SpeedButton8})
        QVERIFY(!b->isEnabled());
    QVERIFY(u.Otl_oborud->isVisible() && u.Avtom_Prog_P->isVisible() && u.Memokno->isVisible());
    QVERIFY(u.Memokno->isReadOnly());

    // The windows exist under their names, the question with its size and no close box.
    QCOMPARE(f.windows->FormConfig->objectName(), QStringLiteral("FormConfig"));
    QCOMPARE(f.windows->Form_otladka->objectName(), QStringLiteral("Form_otladka"));
    QCOMPARE(f.windows->Form_Param->objectName(), QStringLiteral("Form_Param"));
    QCOMPARE(f.windows->Form_Pred->objectName(), QStringLiteral("Form_Pred"));
    QCOMPARE(f.windows->Form_Pred->size(), QSize(384, 335));
    QVERIFY(!(f.windows->Form_Pred->windowFlags() & Qt::WindowCloseButtonHint));
    QVERIFY(!f.windows->Form_Pred->ui()->Image1->pixmap().isNull());
    QCOMPARE(f.windows->Form_Pred->ui()->Image1->pixmap().size(), QSize(329, 265));

    // Fonts: the bold 11 px default and the larger captions, in the metric-close family.
    struct FontCase { QWidget* w; int px; };
    for (const FontCase& c : {FontCase{u.Otl_oborud, 11}, FontCase{u.Prog, 13}, FontCase{u.Avtom_Prog_P, 16},
                              FontCase{u.Avt_Prog_St, 16}, FontCase{u.StaticText1, 32}, FontCase{u.Memokno, 13}}) {
        c.w->ensurePolished();
        QCOMPARE(c.w->font().pixelSize(), c.px);
        QVERIFY2(c.w->font().bold(), qPrintable(c.w->objectName()));
        QCOMPARE(c.w->font().family(), QStringLiteral("Liberation Sans"));
    }
    // Setting a partner down by program runs no handler: "СТОП" down starts or stops nothing.
    const auto ticks = f.sim->counters().ticks;
    u.Avtom_Prog_P->setChecked(true);
    f.main().releaseButton(Command::AutoRun);
    QVERIFY(u.Avt_Prog_St->isChecked() && !u.Avtom_Prog_P->isChecked());
    QCOMPARE(f.sim->counters().ticks, ticks);
    QCOMPARE(u.StaticText1->text(), q(texts::IndicatorOk));

    u.Prog->ensurePolished();
    QCOMPARE(u.Prog->palette().color(QPalette::ButtonText), QColor(0xFF, 0, 0));
}

void UiMainTest::captions_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Prog") << "Prog" << QStringLiteral(" Программир. прогр. памяти");
    QTest::newRow("GroupBox2") << "GroupBox2" << QStringLiteral("Автоматическое программир.");
    QTest::newRow("Otl_oborud") << "Otl_oborud" << QStringLiteral("Отладка  оборудования");
    QTest::newRow("Sravn") << "Sravn" << QStringLiteral(" Сравнение прогр. памяти");
    QTest::newRow("Avtom_Prog_P") << "Avtom_Prog_P" << QStringLiteral("ПУСК");
    QTest::newRow("Avt_Prog_St") << "Avt_Prog_St" << QStringLiteral("СТОП");
    QTest::newRow("Kontr_Chist") << "Kontr_Chist" << QStringLiteral("Контроль чистоты прогр. памяти");
    QTest::newRow("StaticText1") << "StaticText1" << QStringLiteral("OK");
    QTest::newRow("ReadChip") << "ReadChip" << QStringLiteral("Чтение прогр. памяти");
    QTest::newRow("Param") << "Param" << QStringLiteral("Парам.");
    QTest::newRow("Label1") << "Label1" << QStringLiteral("  Версия  3.1  от 29.01.2007  ");
    QTest::newRow("SpeedButton7") << "SpeedButton7" << QStringLiteral("Загрузить файл  *.hex/*.crp/*.bin");
    QTest::newRow("GroupBox1") << "GroupBox1" << QStringLiteral("Маска ПЗУ");
    QTest::newRow("SpeedButton13") << "SpeedButton13" << QStringLiteral("Старт");
    QTest::newRow("RadioButton1") << "RadioButton1" << QStringLiteral("Не ставить защиту");
    QTest::newRow("RadioButton2") << "RadioButton2" << QStringLiteral("Поставить защиту");
    QTest::newRow("EraseProgMem") << "EraseProgMem" << QStringLiteral("Стирание програмной памяти");
    QTest::newRow("GroupBox3") << "GroupBox3" << QStringLiteral("Вывести на экран");
    QTest::newRow("SpeedButton18") << "SpeedButton18" << QStringLiteral("Очистка всей памяти и снятие бита защиты");
    QTest::newRow("SpeedButton3") << "SpeedButton3" << QStringLiteral("RD ID");
    QTest::newRow("SpeedButton17") << "SpeedButton17" << (QStringLiteral("Конфигурация") + QString(51, QLatin1Char(' ')));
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
    QTest::newRow("Prog") << "Prog" << QStringLiteral("Программирование програмной памяти.");
    QTest::newRow("Sravn") << "Sravn" << QStringLiteral("Сравнение прогр. памяти кристалла с буфером.");
    QTest::newRow("Kontr_Chist") << "Kontr_Chist" << QStringLiteral("Проверка на чистоту програмной памяти");
    QTest::newRow("ReadChip") << "ReadChip" << QStringLiteral("Чтение прогр. памяти в буфер.");
    QTest::newRow("SpeedButton7") << "SpeedButton7" << QStringLiteral("Вывести буфер на экран");
    QTest::newRow("EraseProgMem") << "EraseProgMem" << QStringLiteral("Стирание програмной памяти");
    QTest::newRow("SpeedButton17") << "SpeedButton17" << QStringLiteral("Чтение и запись слова конфигурации.");
    QTest::newRow("SpeedButton3") << "SpeedButton3" << QStringLiteral("Вывести буфер на экран");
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
        QVERIFY(f.ui().Param->isHidden());
    }
    {
        Fixture f({QStringLiteral("--lpt"), QStringLiteral("3bc"), QStringLiteral("--service")},
                  "[Form_Param]\nAdrLpt=0x278\n");
        f.start();
        QCOMPARE(f.rig->port().LptBase(), std::uint16_t(0x3BC));
        QVERIFY(!f.ui().Param->isHidden());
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
            auto* pred = qobject_cast<TForm_Pred*>(w);
            if (!pred || !pred->isVisible()) continue;
            lockHeldWhileRunning = QFile::exists(lock);
            ++questions;
            QTest::mouseClick(pred->ui()->BitBtn2, Qt::LeftButton);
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
    TForm_Pred* pred = f.windows->Form_Pred.get();
    QPushButton* button = onYes ? pred->ui()->BitBtn1 : pred->ui()->BitBtn2;
    QTimer press;
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (!pred->isVisible()) return;
        press.stop();
        button->setFocus();
        QTest::keyClick(button, Qt::Key(key));
        // Not answered: the other answer lets the test go on, and fails it.
        if (pred->isVisible()) (onYes ? pred->ui()->BitBtn2 : pred->ui()->BitBtn1)->click();
    });
    press.start(5);
    f.main().show();
    QTRY_VERIFY_WITH_TIMEOUT(pred->answer() != TForm_Pred::Answer::None, 20000);
    QCOMPARE(pred->answer(), onYes ? TForm_Pred::Answer::Yes : TForm_Pred::Answer::No);
    QCOMPARE(f.main().isVisible(), onYes);
}

void UiMainTest::serviceModeThroughParameters() {
    Fixture f({"--service"}, "[Form_Param]\nByteZavN3=7\n");
    f.start();
    auto& u = f.ui();
    auto* param = qobject_cast<TForm_Param*>(f.windows->Form_Param.get());
    QVERIFY(param);
    QCOMPARE(int(param->serialBytes()[2]), 7);
    u.Label3->clear();
    // The operator enters the access code and opens the service controls of the main window.
    QTimer::singleShot(0, param, [param] {
        param->ui()->Edit3->setText(QString::fromUtf8(param_texts::AccessCode));
        param->SpeedButton3Click();
        param->SpeedButton4Click();
        param->close();
    });
    u.Param->click();
    QVERIFY(qobject_cast<TForm_otladka*>(f.windows->Form_otladka.get())->DebugStop());
    for (QWidget* w : {static_cast<QWidget*>(u.EraseProgMem), static_cast<QWidget*>(u.Kontr_Chist),
                       static_cast<QWidget*>(u.Prog), static_cast<QWidget*>(u.ReadChip),
                       static_cast<QWidget*>(u.Sravn), static_cast<QWidget*>(u.SpeedButton7),
                       static_cast<QWidget*>(u.Panel4), static_cast<QWidget*>(u.GroupBox1),
                       static_cast<QWidget*>(u.GroupBox3)})
        QVERIFY2(!w->isHidden(), qPrintable(w->objectName()));
    QVERIFY(u.SpeedButton5->isEnabled());
    QVERIFY(u.SpeedButton3->isHidden());
    // Closing the parameters window ran the loading command again.
    QCOMPARE(u.Label3->text(), q(kStatusLoaded));
    // A wrong code hides them again.
    param->ui()->Edit3->setText(QStringLiteral("0000"));
    param->SpeedButton3Click();
    QVERIFY(u.Prog->isHidden() && u.GroupBox3->isHidden());
    QVERIFY(!u.SpeedButton5->isEnabled());
}

void UiMainTest::answerNoEndsWithoutDeviceAccess() {
    Fixture f;
    f.start(false);
    QTRY_VERIFY(!f.main().isVisible());
    QCOMPARE(f.sim->counters().ticks, std::uint64_t(0));
    QVERIFY(f.boxes.empty());
}

void UiMainTest::busySetRestoredExactly() {
    Fixture f;
    f.start();
    auto& u = f.ui();
    f.main().setServiceControlsVisible(true);
    u.SpeedButton7->setEnabled(false);   // an odd state that must come back as it was
    std::vector<bool> before;
    for (QWidget* w : f.main().busySet()) before.push_back(w->isEnabled());
    QCOMPARE(before[10], true);    // SpeedButton5
    QCOMPARE(before[11], false);   // SpeedButton6

    std::vector<bool> during;
    bool senderDown = false;
    QStringList logDuring;
    int gaugeMaxDuring = -1;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!during.empty() || !f.station().Busy()) return;
        for (QWidget* w : f.main().busySet()) during.push_back(w->isEnabled());
        gaugeMaxDuring = u.Gauge1->maximum();
        // A second click on the running command's own button neither starts it again nor
        // releases it.
        f.main().log("marker");
        u.Kontr_Chist->click();
        senderDown = u.Kontr_Chist->isChecked();
        logDuring = f.log();
    });
    probe.start(0);
    u.Kontr_Chist->click();
    probe.stop();

    QCOMPARE(int(during.size()), TProg12::BusySetSize);
    for (int i = 0; i < TProg12::BusySetSize; ++i)
        QCOMPARE(during[i], f.main().busySet()[i] == u.Kontr_Chist);
    QVERIFY(senderDown);
    // The marker is all there is: a second blank check would have cleared it and logged its own.
    QCOMPARE(logDuring, QStringList{QStringLiteral("marker")});
    QCOMPARE(gaugeMaxDuring, 16383);   // the chip read moves the gauge over every word
    std::vector<bool> after;
    for (QWidget* w : f.main().busySet()) after.push_back(w->isEnabled());
    QCOMPARE(after, before);
    QVERIFY(!u.Kontr_Chist->isChecked());
    QVERIFY(u.SpeedButton9->isChecked());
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
    QTest::newRow("erase program memory") << "EraseProgMem" << "SpeedButton16" << false;
    QTest::newRow("erase all, protected chip") << "SpeedButton18" << "SpeedButton12" << true;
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
    u.Prog->click();
    QCOMPARE(f.log(), qlist({texts::WriteOk}));
    QVERIFY(u.SpeedButton1->isChecked());
    u.Sravn->click();
    QCOMPARE(f.log(), qlist({texts::CompareOk}));
    // A word changed on the chip after the last read must show: the check reads again.
    f.sim->setProgramWord(0x20, f.rig->image.ProgWord(0x20) & 0x00FF);
    u.Sravn->click();
    QCOMPARE(f.log().size(), 2);
    QCOMPARE(f.log().last(), QString::fromUtf8("Кол. ошибок. = 1 "));
    f.sim->eraseAll();
    f.sim->setProgramWord(0x7, 0x0012);
    u.Kontr_Chist->click();
    QCOMPARE(f.log().size(), 3);
    QCOMPARE(f.log().first(), q(texts::BlankCheckStart));
    QCOMPARE(f.log().last(), QString::fromUtf8("Кол. ошибок. = 1 "));
    QVERIFY(u.SpeedButton15->isChecked() && u.SpeedButton9->isChecked());
}

void UiMainTest::readChipShowsFirstPageOfChipData() {
    Fixture f;
    f.start();
    f.main().setServiceControlsVisible(true);
    auto& u = f.ui();
    f.sim->setProgramWord(1, 0x0012);
    u.ReadChip->click();
    const QStringList log = f.log();
    QCOMPARE(log.size(), 1025);
    QCOMPARE(log.first(), q(texts::PageHeadingChip));
    QCOMPARE(log.at(1), QStringLiteral("  0:  FFFF     12   FFFF   FFFF"));
    QCOMPARE(f.rig->image.PageSource, std::uint8_t(1));
    QVERIFY(!u.SpeedButton5->isEnabled() && u.SpeedButton6->isEnabled() && u.SpeedButton2->isEnabled() &&
            u.SpeedButton8->isEnabled());
    QVERIFY(u.SpeedButton14->isChecked() && !u.ReadChip->isChecked());
    // Reloading the image keeps the chip heading.
    u.SpeedButton7->click();
    u.SpeedButton6->click();
    QCOMPARE(f.log().first(), q(texts::PageHeadingChip));
}

void UiMainTest::startWithoutProtectionDoesNothing() {
    Fixture f;
    f.start();
    f.main().setServiceControlsVisible(true);
    auto& u = f.ui();
    u.StaticText1->setText(QStringLiteral("X"));
    const auto ticks = f.sim->counters().ticks;
    u.SpeedButton13->click();
    QCOMPARE(f.sim->counters().ticks, ticks);
    QVERIFY(f.log().isEmpty());
    QCOMPARE(u.StaticText1->text(), QStringLiteral("X"));

    u.RadioButton2->setChecked(true);
    u.SpeedButton13->click();
    QCOMPARE(u.StaticText1->text(), q(texts::IndicatorOk));
    QCOMPARE(f.log(), qlist({texts::ConfigOk}));
    QCOMPARE(f.sim->configByte(8), std::uint8_t(0x00));   // code protection on
}

void UiMainTest::rdIdChangesOnlyIdWords() {
    Fixture f({"--sim-fault", "id0=FFFF"});
    f.start();
    f.sim->setIdWord(3, 0xBEEF);
    f.rig->image.IdWords = {0, 0, 0, 0};
    f.main().log("keep");
    f.ui().SpeedButton3->click();
    QCOMPARE(f.rig->image.IdWords[0], std::uint16_t(0xFFFF));
    QCOMPARE(f.rig->image.IdWords[3], std::uint16_t(0xBEEF));
    QCOMPARE(f.log(), QStringList{QStringLiteral("keep")});
    QCOMPARE(f.ui().StaticText1->text(), q(texts::IndicatorOk));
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
        indicatorDuring << u.StaticText1->text();
        const int before = f.station().AutoStep();
        u.Avtom_Prog_P->click();   // a second press during the run
        if (f.station().AutoStep() != before) ++secondRuns;
        // Another command pressed meanwhile is refused and its button released at once.
        u.Prog->click();
        progReleased = !u.Prog->isChecked() && u.SpeedButton1->isChecked();
        runStillDown = u.Avtom_Prog_P->isChecked();
    });
    probe.start(0);
    u.Avtom_Prog_P->click();
    probe.stop();

    QCOMPARE(f.log(), qlist({texts::BlankCheckStart, texts::BlankCheckOk, texts::ConfigOk, texts::WriteOk,
                             texts::CompareOk, texts::IdPatternOk}));
    QCOMPARE(u.StaticText1->text(), q(texts::IndicatorOk));
    QCOMPARE(indicatorDuring, QStringList{q(texts::IndicatorRunning)});
    QCOMPARE(secondRuns, 0);
    QVERIFY(progReleased);
    QVERIFY(runStillDown);
    QVERIFY(f.main().isVisible());
    QVERIFY(!u.Avtom_Prog_P->isChecked() && u.Avt_Prog_St->isChecked());
    QVERIFY(u.RadioButton1->isChecked());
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
            QTest::mouseClick(u.Avt_Prog_St, Qt::LeftButton);
            pressed = true;
        }
    });
    stopper.start(0);
    u.Avtom_Prog_P->click();
    stopper.stop();
    QVERIFY(pressed);
    QCOMPARE(f.station().AutoStep(), 4);
    QCOMPARE(f.log().mid(0, 4), qlist({texts::BlankCheckStart, texts::BlankCheckOk, texts::ConfigOk, texts::WriteOk}));
    QCOMPARE(f.log().size(), 5);
    QCOMPARE(f.log().back(), QStringLiteral("Остановлено после шага 4: модуль не проверен и не защищён"));
    // Not verified, not protected: the module must not pass as a good one.
    QCOMPARE(u.StaticText1->text(), q(texts::IndicatorFail));
    QVERIFY(u.Avt_Prog_St->isChecked() && !u.Avtom_Prog_P->isChecked());
    QCOMPARE(f.sim->configByte(8), std::uint8_t(0x0F));   // no protection written
    QVERIFY(u.RadioButton1->isChecked());
}

void UiMainTest::fastProfileFromTheSettings() {
    // The settings key chooses the profile; the run says so after its first step's log clears,
    // and ends with the same log as the station's otherwise, bar the skipped blank-check read.
    Fixture f({}, "[Timing]\nProfile=fast\n");
    f.start();
    f.ui().Avtom_Prog_P->click();
    QCOMPARE(f.ui().StaticText1->text(), q(texts::IndicatorOk));
    QCOMPARE(f.log().mid(0, 4), qlist({"Профиль fast: такты фаз по скорости порта, выдержки по линии задержки",
                                       texts::BlankReadSkipped, texts::ConfigOk, texts::WriteOk}));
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
    u.StaticText1->setText(QStringLiteral("OK"));
    QString indicatorAtTheBox;
    SetMessageBoxHandler([&](const MessageBoxRequest& r) {
        f.boxes.push_back(r);
        indicatorAtTheBox = u.StaticText1->text();
    });
    u.Avtom_Prog_P->click();
    QCOMPARE(int(f.boxes.size()), 2);
    QCOMPARE(f.boxes[1].text, q(texts::WrongConnection));
    QCOMPARE(f.log(), QStringList{QStringLiteral("before")});
    // The previous module's "OK" is gone before the check: no stale result for this module.
    QCOMPARE(indicatorAtTheBox, q(texts::IndicatorRunning));
    QCOMPARE(u.StaticText1->text(), q(texts::IndicatorRunning));
    QVERIFY(u.Avt_Prog_St->isChecked() && !u.Avtom_Prog_P->isChecked());

    // A refused port acts as one with nothing attached, whose inputs all read 1: the echo is
    // there at once, so "Да" is refused by the tick check before the programming voltage rises.
    StationRig rig(std::make_unique<NullPortBackend>());
    StationOptions options;
    auto windows = CreateWindows(rig, options);
    f.boxes.clear();
    windows->Form_Pred->ui()->BitBtn1->click();
    QCOMPARE(int(f.boxes.size()), 1);
    QVERIFY2(f.boxes[0].text.contains(QStringLiteral("приходит сразу")), qPrintable(f.boxes[0].text));
    QCOMPARE(f.boxes[0].caption, q(TickCheck::Caption));
}

// An unplugged adapter (echo input stuck at "arrived"): every chip command of every window is
// refused by the tick check, with its box, before the programming voltage rises.
void UiMainTest::brokenDelayRefusesEveryChipCommand() {
    Fixture f({QStringLiteral("--service"), QStringLiteral("--sim-fault"), QStringLiteral("echo=stuck")});
    f.sim->setLogging(true);
    f.start();  // the connection question's "Да" is the first command refused
    QCOMPARE(int(f.boxes.size()), 1);
    QVERIFY(f.boxes[0].text.contains(QStringLiteral("приходит сразу")));
    QCOMPARE(f.boxes[0].caption, q(TickCheck::Caption));
    auto& u = f.ui();
    f.main().setServiceControlsVisible(true);
    u.RadioButton2->setChecked(true);
    auto* config = qobject_cast<TFormConfig*>(f.windows->FormConfig.get());
    auto* param = qobject_cast<TForm_Param*>(f.windows->Form_Param.get());
    auto* debug = qobject_cast<TForm_otladka*>(f.windows->Form_otladka.get());
    struct Command { const char* name; std::function<void()> run; QAbstractButton* button; };
    const std::vector<Command> commands{
        {"ПУСК", [&] { u.Avtom_Prog_P->click(); }, u.Avtom_Prog_P},
        {"program", [&] { u.Prog->click(); }, u.Prog},
        {"read", [&] { u.ReadChip->click(); }, u.ReadChip},
        {"erase", [&] { u.EraseProgMem->click(); }, u.EraseProgMem},
        {"erase all", [&] { u.SpeedButton18->click(); }, u.SpeedButton18},
        {"protection", [&] { u.SpeedButton13->click(); }, nullptr},
        {"RD ID", [&] { u.SpeedButton3->click(); }, nullptr},
        {"configuration read", [&] { config->ReadConfigClick(); }, nullptr},
        {"configuration write", [&] { config->SpeedButton2Click(); }, nullptr},
        {"serial write", [&] { param->SpeedButton7Click(); }, nullptr},
        {"ID write", [&] { param->SpeedButton21Click(); }, nullptr},
        {"ID read", [&] { param->SpeedButton22Click(); }, nullptr},
        {"Prog a0 d55", [&] { debug->ui()->SpeedButton7->click(); }, nullptr},
        {"Read a0", [&] { debug->ui()->SpeedButton8->click(); }, nullptr},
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
    Fixture f({QStringLiteral("--sim-fault"), QStringLiteral("no-chip=low")});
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
    QCOMPARE(owners, QStringList{QStringLiteral("Form_Pred")});
    // Once the question is gone the box of "ПУСК" belongs to the main window.
    QTest::mouseClick(f.ui().Avtom_Prog_P, Qt::LeftButton);
    QTRY_COMPARE(owners.size(), 2);
    QCOMPARE(owners.last(), QStringLiteral("Prog12"));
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

    u.SpeedButton6->setEnabled(true);
    u.SpeedButton6->click();
    QStringList log = f.log();
    QCOMPARE(log.size(), 1025);
    QCOMPARE(log.first(), q(texts::PageHeadingProg));
    QCOMPARE(log.at(1), QStringLiteral("2000:    12   FFFF      0   ABCD"));
    QVERIFY(!u.SpeedButton6->isEnabled() && u.SpeedButton5->isEnabled() && u.SpeedButton2->isEnabled() &&
            u.SpeedButton8->isEnabled());
    QCOMPARE(u.Gauge1->maximum(), 1023);
    QCOMPARE(u.Gauge1->value(), 1023);

    u.SpeedButton8->click();
    log = f.log();
    QCOMPARE(log.size(), 1025);
    QVERIFY(log.last().startsWith(QStringLiteral("7FF8:")));
    QCOMPARE(log.at(1).left(5), QStringLiteral("6000:"));
    QVERIFY(!u.SpeedButton8->isEnabled() && u.SpeedButton6->isEnabled());
    // The pane is redrawn again once the page is in.
    QVERIFY(u.Memokno->updatesEnabled());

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
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lock), 20000);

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
    QCOMPARE(boxes[0].caption, q(startupTexts::AlreadyRunningCaption));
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
    QCOMPARE(u.Label3->text(), q(kStatusLoadError));
    QVERIFY(u.Param->isHidden());
    QCOMPARE(f.windows->Form_Pred->answer(), TForm_Pred::Answer::Yes);
    QVERIFY(!f.main().imageLoaded());

    // Every command that writes the chip refuses, says why, and leaves the chip untouched.
    f.sim->setProgramWord(0x80, 0x1234);
    f.main().setServiceControlsVisible(true);
    u.RadioButton2->setChecked(true);
    const auto before = f.sim->counters();
    auto* config = qobject_cast<TFormConfig*>(f.windows->FormConfig.get());
    auto* param = qobject_cast<TForm_Param*>(f.windows->Form_Param.get());
    struct Command { const char* name; std::function<void()> run; QAbstractButton* button; };
    const std::vector<Command> commands{
        {"ПУСК", [&] { u.Avtom_Prog_P->click(); }, u.Avtom_Prog_P},
        {"program", [&] { u.Prog->click(); }, u.Prog},
        {"erase", [&] { u.EraseProgMem->click(); }, u.EraseProgMem},
        {"erase all", [&] { u.SpeedButton18->click(); }, u.SpeedButton18},
        {"protection", [&] { u.SpeedButton13->click(); }, nullptr},
        {"configuration write", [&] { config->SpeedButton2Click(); }, nullptr},
        {"serial write", [&] { param->SpeedButton7Click(); }, nullptr},
        {"ID write", [&] { param->SpeedButton21Click(); }, nullptr},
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
    QCOMPARE(u.StaticText1->text(), q(texts::IndicatorOk));
    QVERIFY(u.Avt_Prog_St->isChecked());
    QVERIFY(f.log().isEmpty());

    // The same from the button: one box, the window goes on, and a later good load ends the refusals.
    f.boxes.clear();
    {
        LoadFailure failure;
        u.SpeedButton7->click();
    }
    QCOMPARE(int(f.boxes.size()), 1);
    QVERIFY(u.SpeedButton7->isEnabled());
    u.SpeedButton7->click();
    QCOMPARE(u.Label3->text(), q(kStatusLoaded));
    QVERIFY(f.main().imageLoaded());
    u.Prog->click();
    QCOMPARE(f.log().last(), q(texts::WriteOk));
}

void UiMainTest::queuedClickOnDisabledCommandDropped_data() {
    QTest::addColumn<QString>("running");
    QTest::addColumn<QString>("clicked");
    QTest::newRow("erase during programming") << QStringLiteral("Prog") << QStringLiteral("EraseProgMem");
    QTest::newRow("read during programming") << QStringLiteral("Prog") << QStringLiteral("ReadChip");
    QTest::newRow("erase during the run") << QStringLiteral("Avtom_Prog_P") << QStringLiteral("EraseProgMem");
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
    QObject::connect(f.ui().Gauge1, &QProgressBar::valueChanged, target, [&](int value) {
        if (value != f.ui().Gauge1->maximum() || target->isEnabled() || !f.station().Busy()) return;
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
    QVERIFY(!f.log().contains(q(texts::BlankCheckStart)) || running == QStringLiteral("Avtom_Prog_P"));
    QVERIFY(!f.log().contains(q(texts::PageHeadingChip)));
}

void UiMainTest::runDisablesWhatCannotAct() {
    Fixture f;
    f.start();
    auto& u = f.ui();
    f.main().setServiceControlsVisible(true);
    u.SpeedButton6->setEnabled(false);   // an odd state that must come back as it was
    std::vector<bool> before;
    for (QWidget* w : f.main().busySet()) before.push_back(w->isEnabled());
    QStringList enabledDuring;
    bool checked = false;
    f.station().onAutoStepDone = [&](int step) {
        if (step != 4) return;
        checked = true;
        for (QWidget* w : f.main().busySet())
            if (w->isEnabled()) enabledDuring << w->objectName();
    };
    u.Avtom_Prog_P->click();
    f.station().onAutoStepDone = nullptr;
    QVERIFY(checked);
    // Only the two run buttons stay active: "ПУСК" shows the run, "СТОП" ends it.
    QCOMPARE(enabledDuring, (QStringList{QStringLiteral("Avtom_Prog_P"), QStringLiteral("Avt_Prog_St")}));
    std::vector<bool> after;
    for (QWidget* w : f.main().busySet()) after.push_back(w->isEnabled());
    QCOMPARE(after, before);
    QCOMPARE(u.StaticText1->text(), q(texts::IndicatorOk));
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
        statusAfterClose = u.Label3->text();
    };
    u.Avtom_Prog_P->click();
    f.station().onAutoStepDone = nullptr;
    QVERIFY(stillOpen);
    QCOMPARE(statusAfterClose, q(windowTexts::Stopping));
    // The run ended after the step in hand; nothing was programmed or protected.
    QCOMPARE(f.station().AutoStep(), 2);
    QCOMPARE(f.log(), qlist({texts::BlankCheckStart, texts::BlankCheckOk}) +
                          QStringList{QStringLiteral("Остановлено после шага 2: модуль не проверен и не защищён")});
    QCOMPARE(u.StaticText1->text(), q(texts::IndicatorFail));
    QCOMPARE(f.sim->configByte(8), std::uint8_t(0x0F));
    QVERIFY(u.Avt_Prog_St->isChecked() && !u.Avtom_Prog_P->isChecked());
    // Out of programming mode, the programming voltage off.
    QVERIFY(!f.sim->lines().programming);
    QVERIFY(!f.sim->lines().vpp);
    // Then the window closes as asked.
    QTRY_VERIFY(!f.main().isVisible());

    // A manual command has no steps to stop between: it runs to its end, then the window closes.
    Fixture g;
    g.start();
    g.main().setServiceControlsVisible(true);
    bool asked = false;
    QObject::connect(g.ui().Gauge1, &QProgressBar::valueChanged, &g.main(), [&](int value) {
        if (asked || value < 8000 || !g.station().Busy()) return;
        asked = true;
        stillOpen = !g.main().close();
    });
    g.ui().Prog->click();
    QVERIFY(asked && stillOpen);
    QCOMPARE(g.ui().Label3->text(), q(windowTexts::Stopping));
    QCOMPARE(g.log(), qlist({texts::WriteOk}));
    int differing = 0;
    for (int w = 0; w < MemoryImage::ProgSize; ++w) differing += g.sim->programWord(w) != g.rig->image.ProgWord(w);
    QCOMPARE(differing, 0);
    QTRY_VERIFY(!g.main().isVisible());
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
    QCOMPARE(f.main().focusWidget(), static_cast<QWidget*>(u.Avtom_Prog_P));
    bool escaped = false;
    f.station().onAutoStepDone = [&](int step) {
        if (step != 4) return;
        QTest::keyClick(&f.main(), Qt::Key_Escape);
        escaped = true;
    };
    QTest::keyClick(u.Avtom_Prog_P, Qt::Key(key));
    f.station().onAutoStepDone = nullptr;
    QVERIFY(escaped);
    // Escape pressed "СТОП": the run ended after step 4.
    QCOMPARE(f.station().AutoStep(), 4);
    QCOMPARE(f.log(), qlist({texts::BlankCheckStart, texts::BlankCheckOk, texts::ConfigOk, texts::WriteOk}) +
                          QStringList{QStringLiteral("Остановлено после шага 4: модуль не проверен и не защищён")});
    QVERIFY(u.Avt_Prog_St->isChecked() && !u.Avtom_Prog_P->isChecked());
    // Escape outside a run presses nothing.
    const auto ticks = f.sim->counters().ticks;
    QTest::keyClick(&f.main(), Qt::Key_Escape);
    QCOMPARE(f.sim->counters().ticks, ticks);
    QVERIFY(u.Avt_Prog_St->isChecked());
}

void UiMainTest::questionStaysWithTheMainWindow() {
    Fixture f;
    TForm_Pred* pred = f.windows->Form_Pred.get();
    QCOMPARE(pred->windowTitle(), QStringLiteral("Предупреждение"));
    QCOMPARE(pred->parentWidget(), static_cast<QWidget*>(&f.main()));
    const Qt::WindowFlags flags = pred->windowFlags();
    QVERIFY(flags & Qt::WindowTitleHint);
    QVERIFY(flags & Qt::CustomizeWindowHint);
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
        pred->ui()->BitBtn1->click();
    });
    probe.start(5);
    f.main().show();
    QTRY_VERIFY_WITH_TIMEOUT(pred->answer() != TForm_Pred::Answer::None, 20000);
    QVERIFY(minimised);
    QVERIFY(restored);
}

void UiMainTest::serviceWindowsKeysAndGauge() {
    Fixture f;
    f.start();
    // The configuration window cannot be shrunk below its design.
    QCOMPARE(f.windows->FormConfig->minimumSize(), QSize(742, 473));

    // Escape closes the parameters and debug windows (their close steps run as for the close box),
    // also from the port address field.
    auto* param = qobject_cast<TForm_Param*>(f.windows->Form_Param.get());
    struct EscapeCase { QDialog* dialog; QWidget* from; };
    for (const EscapeCase& c : {EscapeCase{param, param}, EscapeCase{param, param->ui()->Edit4},
                                EscapeCase{f.windows->Form_otladka.get(), f.windows->Form_otladka.get()}}) {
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
    QLineEdit* field = param->ui()->Edit4;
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
    for (const auto& command : std::vector<std::function<void()>>{[&] { param->SpeedButton22Click(); },
                                                                  [&] { param->SpeedButton21Click(); },
                                                                  [&] { param->SpeedButton7Click(); }}) {
        f.ui().Gauge1->setMaximum(16383);
        f.ui().Gauge1->setValue(5000);
        command();
        QCOMPARE(f.ui().Gauge1->value(), 0);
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
