#pragma once
// The station's windows over a fresh simulated module, as telvir-update builds them, for the
// window tests (QtTest, offscreen): every message box is recorded instead of shown.
#include "app/options.h"
#include "app/startup.h"
#include "app/station_rig.h"
#include "core/station.h"
#include "sim/sim_module.h"
#include "ui/main_window.h"
#include "ui/message_box.h"

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

namespace telvir::test {

struct StationWindowsFixture {
    // extraArgs: what follows "telvir-update --simulate" on the command line. ini: the settings
    // file (telvir-update.ini in the fixture's folder), "DIR" in it standing for that folder;
    // empty: no file. portProblem: the station runs as on a port that did not open (a port with
    // nothing on it, `sim` stays null).
    explicit StationWindowsFixture(const QStringList& extraArgs = {}, const QByteArray& ini = {},
                                   const QString& portProblem = {});
    ~StationWindowsFixture();
    StationWindowsFixture(const StationWindowsFixture&) = delete;
    StationWindowsFixture& operator=(const StationWindowsFixture&) = delete;

    app::MainWindow& main();
    Ui::MainWindow& ui();
    Station& station();
    QStringList log();

    // Shows the main window as the station does and answers the connection question ("Да" when
    // `yes`) once it is really up (modal, inside the main window's first show).
    void start(bool yes = true);

    QTemporaryDir dir;
    app::StationOptions options;
    SimModule* sim = nullptr;
    std::unique_ptr<app::StationRig> rig;
    std::unique_ptr<app::StationWindows> windows;
    std::vector<app::MessageBoxRequest> boxes;
};

} // namespace telvir::test
