#pragma once
// Start-up and shut-down of the station window, in the station's order: port access, the
// single-instance guard, the five windows, the message loop, then the guard and the port given back.
#include "app/options.h"

#include <QApplication>
#include <QDialog>

#include <functional>
#include <memory>

namespace telvir {
class Session;
}

namespace telvir::app {

using StationRig = telvir::Session;
class MainWindow;
class ConnectionQuestion;

// The application object with the one handler for errors the station raises while it runs (a
// file that cannot be created or opened): a message box, and the station goes on.
class StationApplication : public QApplication {
public:
    StationApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The five windows, created once in the station's order and kept until exit.
struct StationWindows {
    std::unique_ptr<MainWindow> mainWindow;
    std::unique_ptr<QDialog> configWindow;
    std::unique_ptr<QDialog> debugWindow;
    std::unique_ptr<QDialog> parametersWindow;
    std::unique_ptr<ConnectionQuestion> connectionQuestion;
    ~StationWindows();
};

// Creates the windows in order (mainWindow, configWindow, debugWindow, parametersWindow, connectionQuestion) and wires
// them together. The caller shows mainWindow.
std::unique_ptr<StationWindows> CreateWindows(StationRig& rig, const StationOptions& options);

// The window's exit code when its last automatic run was stopped before its last step (as
// telvir-prog's automatic run exits).
inline constexpr int ExitRunStopped = 5;

class StopSignalNotifier;
// SIGINT, SIGTERM, SIGHUP: the windows close as if the operator closed them (a run in progress
// stops after the step in hand), and the message loops end even where a question waits.
// `endLoops` (default: QCoreApplication::exit(0); quit() would ask the windows again, and the
// question refuses) ends the message loops.
void CloseWindowsOnStopSignal(StopSignalNotifier& notifier, QObject& context, std::function<void()> endLoops = {});
// The program's exit code once its message loop has ended with `loopCode`.
int ExitCodeOf(int loopCode, const MainWindow& main);

// The whole program on an application object made by the caller: returns the exit code.
int RunStation(QApplication& app, const QStringList& arguments);

} // namespace telvir::app
