// The station window as a process, driven as an operator would drive it: "Да" to the connection
// question, then "ПУСК" once. Prints "erased" when the run's first erase is done and "step N"
// after each step, so a test can send signals to it in the middle of a run.
#include "app/startup.h"
#include "core/station.h"
#include "session/session.h"
#include "ui/connection_question.h"
#include "ui/main_window.h"
#include "ui_connection_question.h"
#include "ui_main_window.h"

#include <QTimer>

#include <cstdio>

using namespace telvir;
using namespace telvir::app;

namespace {
void say(const char* line) {
    std::puts(line);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    StationApplication app(argc, argv);
    bool answered = false, pressed = false;
    QTimer drive;
    QObject::connect(&drive, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* question = qobject_cast<ConnectionQuestion*>(w);
            if (!question || !question->isVisible()) continue;
            answered = true;
            question->ui()->yesButton->click();
            return;
        }
        if (!answered || pressed || QApplication::activeModalWidget()) return;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* main = qobject_cast<MainWindow*>(w);
            if (!main || !main->isVisible()) continue;
            pressed = true;
            Station& station = main->rig().station();
            station.onFirstEraseDone = [] { say("erased"); };
            station.onAutoStepDone = [](int step) { say(("step " + std::to_string(step)).c_str()); };
            QTimer::singleShot(0, main, [main] { main->ui()->startButton->click(); });
            return;
        }
    });
    drive.start(10);
    return RunStation(app, QCoreApplication::arguments());
}
