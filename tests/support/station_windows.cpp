/*
 * Builds the station's windows over a simulated module or, given a port problem, over a null
 * backend, and records message boxes instead of showing them. The constructor parses the options,
 * writes the settings file, builds the rig and the windows, and then installs the box handler,
 * which the destructor removes. start shows the main window and clicks the connection question's
 * answer from a timer.
 */
#include "tests/support/station_windows.h"

#include "port/port.h"
#include "port/port_factory.h"
#include "ui/connection_question.h"
#include "ui_connection_question.h"
#include "ui_main_window.h"

#include <QFile>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

namespace telvir::test {

StationWindowsFixture::StationWindowsFixture(const QStringList& extraArgs, const QByteArray& ini,
                                             const QString& portProblem) {
    QString message;
    if (app::ParseStationOptions(QStringList{QStringLiteral("telvir-update"), QStringLiteral("--simulate")} + extraArgs,
                                 options, message) != app::ParseOutcome::Run)
        qFatal("bad options: %s", qPrintable(message));
    const QString iniPath = dir.filePath(QStringLiteral("telvir-update.ini"));
    if (!ini.isEmpty()) {
        QFile f(iniPath);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write the settings file");
        // Every "DIR" in the settings text becomes the fixture's temporary folder, so a path such
        // as DIR/j.sqlite lands there.
        f.write(QByteArray(ini).replace("DIR", dir.path().toUtf8()));
    }
    options.ini = iniPath;
    if (portProblem.isEmpty()) {
        auto module = std::make_unique<SimModule>(options.sim);
        // A raw pointer is kept for the tests, because the rig takes ownership of the module.
        sim = module.get();
        rig = std::make_unique<app::StationRig>(std::move(module), options.lpt.value_or(Port::DefaultLptBase));
    } else {
        rig = std::make_unique<app::StationRig>(std::make_unique<NullPortBackend>(),
                                                options.lpt.value_or(Port::DefaultLptBase));
        rig->portProblem = portProblem.toStdString();
    }
    windows = app::CreateWindows(*rig, options);
    app::SetMessageBoxHandler([this](const app::MessageBoxRequest& r) { boxes.push_back(r); });
}

StationWindowsFixture::~StationWindowsFixture() { app::SetMessageBoxHandler({}); }

app::MainWindow& StationWindowsFixture::main() { return *windows->mainWindow; }
Ui::MainWindow& StationWindowsFixture::ui() { return *windows->mainWindow->ui(); }
Station& StationWindowsFixture::station() { return rig->station(); }
QStringList StationWindowsFixture::log() { return main().logLines(); }

void StationWindowsFixture::start(bool yes) {
    app::ConnectionQuestion* question = windows->connectionQuestion.get();
    auto* answer = new QTimer(question);
    // The timer polls every 5 ms because the question appears modally inside show(). Once the
    // dialog is visible, it stops, deletes itself and clicks once.
    QObject::connect(answer, &QTimer::timeout, question, [question, yes, answer] {
        if (!question->isVisible()) return;
        answer->stop();
        answer->deleteLater();
        QTest::mouseClick(yes ? question->ui()->yesButton : question->ui()->noButton, Qt::LeftButton);
    });
    answer->start(5);
    QSignalSpy answered(question, &QDialog::finished);
    main().show();
    QVERIFY(answered.wait(20000));
    QVERIFY(!question->isVisible());
}

} // namespace telvir::test
