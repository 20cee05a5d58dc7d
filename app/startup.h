#pragma once
// Start-up and shut-down of the station window, in the station's order: port access, the
// single-instance guard, the five windows, the message loop, then the guard and the port given back.
#include "app/options.h"

#include <QApplication>
#include <QDialog>

#include <memory>

namespace telvir {
class Session;
}

namespace telvir::app {

using StationRig = telvir::Session;
class TProg12;
class TForm_Pred;

// The application object with the one handler for errors the station raises while it runs (a
// file that cannot be created or opened): a message box, and the station goes on.
class StationApplication : public QApplication {
public:
    StationApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The five windows, created once in the station's order and kept until exit.
struct StationWindows {
    std::unique_ptr<TProg12> Prog12;
    std::unique_ptr<QDialog> FormConfig;
    std::unique_ptr<QDialog> Form_otladka;
    std::unique_ptr<QDialog> Form_Param;
    std::unique_ptr<TForm_Pred> Form_Pred;
    ~StationWindows();
};

// Creates the windows in order (Prog12, FormConfig, Form_otladka, Form_Param, Form_Pred) and wires
// them together. The caller shows Prog12.
std::unique_ptr<StationWindows> CreateWindows(StationRig& rig, const StationOptions& options);

// The whole program on an application object made by the caller: returns the exit code.
int RunStation(QApplication& app, const QStringList& arguments);

} // namespace telvir::app
