// Screenshots of the main window and the connection question, and the timings of the pane:
// run it under xvfb-run (see the README); it is not one of the tests.
//   ui_main_look OUTPUT_DIR
#include "ui/message_box.h"
#include "app/options.h"
#include "ui/connection_question.h"
#include "ui/main_window.h"
#include "app/startup.h"
#include "app/station_rig.h"
#include "sim/sim_module.h"
#include "ui_main_window.h"
#include "ui_connection_question.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <cstdio>

using namespace telvir;
using namespace telvir::app;

namespace {
// Notes the moment a widget is first painted.
class FirstPaint : public QObject {
public:
    FirstPaint(QElapsedTimer& clock) : clock_(clock) {}
    qint64 at = -1;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (at < 0 && event->type() == QEvent::Paint) at = clock_.elapsed();
        return QObject::eventFilter(watched, event);
    }
private:
    QElapsedTimer& clock_;
};
} // namespace

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    StationApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("Liberation Sans"), 9));
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));
    SetMessageBoxHandler([](const MessageBoxRequest& r) { std::printf("message box: %s\n", qPrintable(r.text)); });

    StationOptions options;
    QString message;
    ParseStationOptions({QStringLiteral("telvir-update"), QStringLiteral("--simulate")}, options, message);
    options.ini = out.filePath(QStringLiteral("none.ini"));
    auto module = std::make_unique<SimModule>();
    SimModule* sim = module.get();
    StationRig rig(std::move(module));
    auto windows = CreateWindows(rig, options);
    MainWindow& main = *windows->mainWindow;
    ConnectionQuestion& pred = *windows->connectionQuestion;

    FirstPaint mainPaint(sinceStart);
    main.installEventFilter(&mainPaint);
    qint64 firstShown = -1;
    QTimer shooter;
    QObject::connect(&shooter, &QTimer::timeout, [&] {
        if (!pred.isVisible() || !QTest::qWaitForWindowExposed(&pred)) return;
        shooter.stop();
        if (firstShown < 0) firstShown = sinceStart.elapsed();
        QTest::qWait(200);
        pred.grab().save(out.filePath(QStringLiteral("question.png")));
        QTest::mouseClick(pred.ui()->yesButton, Qt::LeftButton);
    });
    shooter.start(5);
    main.show();
    if (!QTest::qWaitForWindowExposed(&main)) return 1;
    if (!QTest::qWaitFor([&] { return pred.answer() != ConnectionQuestion::Answer::None; }, 20000)) return 1;

    // Right after the answer: "ПУСК" has the keyboard focus.
    QTest::qWait(200);
    main.grab().save(out.filePath(QStringLiteral("main-start.png")));

    // A complete run, so the picture shows the pane and the indicator as an operator sees them;
    // one picture in the middle of it (the commands that cannot act greyed out). Timed, with the
    // widest gap between two passes of the event loop: how long the window went without a
    // repaint or a chance to notice "СТОП".
    sim->setIdWord(3, 0x0102);
    rig.station().onAutoStepDone = [&](int step) {
        if (step == 4) main.grab().save(out.filePath(QStringLiteral("main-running.png")));
    };
    QElapsedTimer runClock;
    qint64 lastPass = 0;
    qint64 widestGap = 0;
    QTimer passes;
    QObject::connect(&passes, &QTimer::timeout, [&] {
        const qint64 now = runClock.elapsed();
        widestGap = std::max(widestGap, now - lastPass);
        lastPass = now;
    });
    passes.start(0);
    runClock.start();
    main.ui()->startButton->click();
    const qint64 runMs = runClock.elapsed();
    widestGap = std::max(widestGap, runMs - lastPass);
    passes.stop();
    rig.station().onAutoStepDone = nullptr;
    QTest::qWait(200);
    main.grab().save(out.filePath(QStringLiteral("main.png")));

    // Filling one page (1025 lines), from the click to the pane drawn.
    main.setServiceControlsVisible(true);
    QElapsedTimer t;
    t.start();
    main.ui()->firstPageButton->click();
    main.ui()->logView->repaint();
    const qint64 pageMs = t.elapsed();
    const qsizetype pageLines = main.logLines().size();
    QTest::qWait(200);
    main.grab().save(out.filePath(QStringLiteral("main-service.png")));

    // Blank check of a chip whose every word is 0000h: 16384 error lines plus the two others.
    for (std::uint32_t w = 0; w < SimModule::ProgramBytes / 2; ++w) sim->setProgramWord(w, 0x0000);
    t.restart();
    main.ui()->blankCheckButton->click();
    main.ui()->logView->repaint();
    const qint64 blankMs = t.elapsed();
    const qsizetype blankLines = main.logLines().size();
    // The pane alone: the same number of lines through log with the redraw suspended.
    main.clearLog();
    t.restart();
    main.suspendLogRedraw();
    for (int i = 0; i < 16386; ++i) main.log("1FFE:  0000 <> FFFF");
    main.resumeLogRedraw();
    main.ui()->logView->repaint();
    const qint64 paneMs = t.elapsed();

    std::printf("main window first painted after start: %lld ms; question up: %lld ms\n", mainPaint.at, firstShown);
    std::printf("complete run on an erased simulated module: %lld ms; widest gap between event-loop "
                "passes: %lld ms\n", runMs, widestGap);
    std::printf("page of %lld lines: %lld ms\n", static_cast<long long>(pageLines), pageMs);
    std::printf("blank check with %lld log lines (chip read included): %lld ms\n",
                static_cast<long long>(blankLines), blankMs);
    std::printf("16386 lines into the pane alone: %lld ms\n", paneMs);
    return 0;
}
