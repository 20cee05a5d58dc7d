// The station window at its edges: the port's lock held while the window is open (and the
// "Повторить"/"Отмена" question while another program has it), and stop signals that close
// the window, save the simulated module and leave the lines at rest.
#include "app/port_guard.h"
#include "common/failure.h"
#include "port/port_lock.h"
#include "session/session.h"
#include "sim/sim_module.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace telvir;
using namespace telvir::app;

class WindowEdgesTest : public QObject {
    Q_OBJECT
private slots:
    void portInUseAsksRetryOrCancel();
    void stopSignalsCloseTheWindowAndKeepTheModule();
    void secondStopSignalMidRunSavesTheModule_data();
    void secondStopSignalMidRunSavesTheModule();
};

void WindowEdgesTest::portInUseAsksRetryOrCancel() {
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("chip.txt"));
    SessionOptions options;
    options.port.kind = PortChoice::Kind::Sim;
    options.simState = state.toStdString();
    options.strict = false;
    options.retryWhenInUse = AskRetryWhenPortInUse;
    auto holder = std::make_unique<PortLock>();
    QCOMPARE(QString::fromStdString(holder->acquireFile(state.toStdString(), "simulated module " + state.toStdString())),
             QString());
    QStringList asked;
    SetPortInUseHandler([&](const QString& text) {
        asked << text;
        return PortInUseAnswer::Cancel;
    });
    bool refused = false;
    try {
        Session::open(options);
    } catch (const Failure& e) {
        refused = e.kind == FailureKind::Port;
    }
    QVERIFY(refused);
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked[0].contains(QStringLiteral("simulated module %1 is in use by ").arg(state)), qPrintable(asked[0]));
    QVERIFY(asked[0].contains(QStringLiteral("(pid %1)").arg(QCoreApplication::applicationPid())));

    // "Повторить" after the other program has ended takes the lock.
    asked.clear();
    SetPortInUseHandler([&](const QString& text) {
        asked << text;
        holder.reset();
        return PortInUseAnswer::Retry;
    });
    const std::unique_ptr<Session> session = Session::open(options);
    QCOMPARE(asked.size(), 1);
    QVERIFY(session->lock().held());
    SetPortInUseHandler({});
}

void WindowEdgesTest::stopSignalsCloseTheWindowAndKeepTheModule() {
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("chip.txt"));
    {
        SimModule chip;
        chip.setIdWord(3, 0x4321);
        std::string error;
        QVERIFY(chip.saveState(state.toStdString(), error));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    struct Case {
        QList<int> signals_;
        int code;
    };
    // Two signals back to back: the second arrives before the window has reacted to the first. The
    // window has several threads, so the kernel may hand the two to two threads at once and either
    // may be the one counted second: the exit code is 128 plus one of them.
    const Case cases[] = {{{SIGTERM}, 0}, {{SIGHUP}, 0}, {{SIGINT}, 0}, {{SIGINT, SIGTERM}, 128 + SIGTERM},
                          {{SIGQUIT}, 128 + SIGQUIT}};
    for (const Case& c : cases) {
        QProcess window;
        window.setProcessEnvironment(env);
        window.setWorkingDirectory(dir.path());
        window.start(QStringLiteral(TELVIR_UPDATE_EXE), {QStringLiteral("--simulate"), QStringLiteral("--sim-state"), state});
        QVERIFY(window.waitForStarted());

        // While the window is open (its connection question is up), the module is its own.
        QTest::qWait(1500);
        QProcess cli;
        cli.setWorkingDirectory(dir.path());
        cli.start(QStringLiteral(TELVIR_PROG), {QStringLiteral("--simulate"), QStringLiteral("--sim-state"), state,
                                                QStringLiteral("-q"), QStringLiteral("id"), QStringLiteral("read")});
        QVERIFY(cli.waitForFinished(30000));
        QCOMPARE(cli.exitCode(), 3);
        const QString err = QString::fromUtf8(cli.readAllStandardError());
        QVERIFY2(err.contains(QStringLiteral("is in use by telvir-update (pid %1)").arg(window.processId())),
                 qPrintable(err));

        const pid_t pid = static_cast<pid_t>(window.processId());
        QVERIFY(pid > 0);
        for (int sig : c.signals_) ::kill(pid, sig);
        QVERIFY(window.waitForFinished(20000));
        QCOMPARE(window.exitStatus(), QProcess::NormalExit);
        if (c.signals_.size() == 2)
            QVERIFY2(window.exitCode() == 128 + c.signals_[0] || window.exitCode() == 128 + c.signals_[1],
                     qPrintable(QString::number(window.exitCode())));
        else
            QCOMPARE(window.exitCode(), c.code);
        // Closed by the first signal, the window gave the module back.
        if (c.code == 0) {
            cli.start(QStringLiteral(TELVIR_PROG), {QStringLiteral("--simulate"), QStringLiteral("--sim-state"), state,
                                                    QStringLiteral("-q"), QStringLiteral("id"), QStringLiteral("read")});
            QVERIFY(cli.waitForFinished(30000));
            QCOMPARE(cli.exitCode(), 0);
        }
        // Saved (or, after an immediate end, left as it was): whole either way.
        SimModule after;
        std::string error;
        QVERIFY2(after.loadState(state.toStdString(), error), error.c_str());
        QCOMPARE(after.idWord(3), std::uint16_t(0x4321));
    }
}

void WindowEdgesTest::secondStopSignalMidRunSavesTheModule_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("gapMs");
    // Two of the same signal sent at once may reach the program as one: those are apart.
    QTest::newRow("SIGINT then SIGTERM at once") << int(SIGINT) << 0;
    QTest::newRow("SIGTERM, and another while the step runs on") << int(SIGTERM) << 400;
}

// Two stop signals in the middle of a run (the second before the step in hand has ended): the
// window ends at once with 128 + signal, and the state file holds the module as the run left it
// (here: erased by step 1), whole, with no temporary file beside it.
void WindowEdgesTest::secondStopSignalMidRunSavesTheModule() {
    QFETCH(int, first);
    QFETCH(int, gapMs);
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("chip.txt"));
    {
        SimModule chip;
        chip.setProgramWord(0, 0x1234);
        std::string error;
        QVERIFY(chip.saveState(state.toStdString(), error));
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess window;
    window.setProcessEnvironment(env);
    window.setWorkingDirectory(dir.path());
    // In real time the blank check after the erase lasts seconds: the signals come inside it.
    window.start(QStringLiteral(DRIVEN_WINDOW), {QStringLiteral("--simulate"), QStringLiteral("--sim-realtime"),
                                                 QStringLiteral("--sim-state"), state});
    QVERIFY(window.waitForStarted());
    QByteArray said;
    while (!said.contains("erased") && window.waitForReadyRead(60000)) said += window.readAllStandardOutput();
    QVERIFY2(said.contains("erased"), said.constData());
    QVERIFY(!said.contains("step 1"));
    // Well inside the blank check that follows the erase (seconds in real time).
    QTest::qWait(1000);
    const pid_t pid = static_cast<pid_t>(window.processId());
    ::kill(pid, first);
    if (gapMs > 0) QTest::qWait(gapMs);
    ::kill(pid, SIGTERM);
    QVERIFY(window.waitForFinished(20000));
    said += window.readAllStandardOutput();
    const QByteArray err = window.readAllStandardError();
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    // The window has several threads: either signal may be the one counted second.
    QVERIFY2(window.exitCode() == 128 + SIGTERM || window.exitCode() == 128 + first, qPrintable(QString::number(window.exitCode()) + QStringLiteral(" ") + QString::fromUtf8(err)));
    // Ended inside step 1: not after it.
    QVERIFY2(!said.contains("step 1"), said.constData());

    SimModule after;
    std::string error;
    QVERIFY2(after.loadState(state.toStdString(), error), error.c_str());
    QCOMPARE(after.programWord(0), std::uint16_t(0xFFFF));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("chip.txt")});
}

QTEST_MAIN(WindowEdgesTest)
#include "window_edges_test.moc"
