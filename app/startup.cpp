#include "app/startup.h"

#include "ui/window_texts.h"
#include "ui/jpeg_image.h"
#include "ui/message_box.h"
#include "app/port_guard.h"
#include "ui/connection_question.h"
#include "ui/main_window.h"
#include "app/single_instance.h"
#include "app/station_rig.h"
#include "image/builtin_image.h"
#include "common/io_error.h"
#include "journal/forwarder.h"
#include "journal/sha256.h"
#include "port/rest_state.h"
#include "settings/settings.h"
#include "settings/settings_lookup.h"
#include "app/settings_saving.h"
#include "ui_parameters_window.h"
#include "common/failure.h"
#include "session/session.h"
#include "ui_main_window.h"

#include <QFileInfo>
#include <QIcon>

#include "ui/config_window.h"
#include "ui/debug_window.h"
#include "ui/parameters_window.h"

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>

namespace telvir::app {

StationApplication::StationApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool StationApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const IoError& e) {
        // The operation it cut short may have left the programming voltage on.
        RestRegisteredPort();
        ReportError(QApplication::activeWindow(), WithReason(windowTexts::OperationFailed, QString::fromUtf8(e.what())));
    } catch (const std::exception& e) {
        RestRegisteredPort();
        ReportError(QApplication::activeWindow(), WithReason(windowTexts::OperationFailed, QString::fromUtf8(e.what())));
    }
    return true;
}

StationWindows::~StationWindows() {
    // Reverse order of creation; the main window last, as its operations are used by the others.
    connectionQuestion.reset();
    parametersWindow.reset();
    debugWindow.reset();
    configWindow.reset();
    mainWindow.reset();
}

std::unique_ptr<StationWindows> CreateWindows(StationRig& rig, const StationOptions& options) {
    auto w = std::make_unique<StationWindows>();
    w->mainWindow = std::make_unique<MainWindow>(rig);
    QString caption = QString::fromUtf8(startupTexts::MainCaption);
    if (options.simulated()) caption += QString::fromUtf8(startupTexts::SimulatorSuffix);
    w->mainWindow->setWindowTitle(caption);
    w->mainWindow->setServiceAccess(options.service);
    if (!options.ini.isEmpty()) w->mainWindow->setSettingsPath(options.ini);
    if (options.lpt) w->mainWindow->setLptOverride(*options.lpt);
    TimingProfile profile = TimingProfile::Station;  // [Timing] Profile; anything else: the station's
    ParseTimingProfile(ReadSettingsFile(options.ini.isEmpty() ? SettingsFileName()
                                                              : std::filesystem::path(options.ini.toStdString()))
                           .Profile,
                       profile);
    rig.tickCheck().setProfile(profile);

    MainWindow* main = w->mainWindow.get();
    MainWindow::Windows windows;
    std::function<void(const Settings&)> configSettings, paramSettings;

    auto config = std::make_unique<ConfigWindow>(rig.image, rig.config());
    ConfigWindow* configWindow = config.get();
    StationRig* configRig = &rig;
    configWindow->setCommandRecorder([configRig](const char* command, const std::function<bool()>& run) {
        configRig->tickChecked([&] {
            configRig->recorded(command, [&] {
                const bool ok = run();
                if (std::string(command) == "config write") configRig->journal.logLine(configRig->config().StatusText());
                return ok ? CommandResult::Ok : CommandResult::Failed;
            });
        });
    });
    configSettings = [configWindow](const Settings&) { configWindow->fillWriteFields(); };
    configWindow->setWriteAllowed([main] { return main->imageReadyForWriting(); });
    w->configWindow = std::move(config);

    auto debug = std::make_unique<DebugWindow>(rig.icsp(), *main);
    DebugWindow* debugWindow = debug.get();
    debugWindow->setTickCheck(&rig.tickCheck());
    windows.stopDebugLoops = [debugWindow] { debugWindow->setStopRequested(true); };
    w->debugWindow = std::move(debug);

    auto param = std::make_unique<ParametersWindow>(rig.port(), rig.ids());
    ParametersWindow* paramWindow = param.get();
    paramWindow->setServiceAccess(options.service);
    paramWindow->setMessageBoxHandler([](QWidget* parent, const QString& text) {
        ShowMessageBox(parent, {text, QString::fromUtf8(startupTexts::BoxCaption), QMessageBox::Information,
                                QMessageBox::Ok});
    });
    QObject::connect(paramWindow, &ParametersWindow::serviceControlsRequested, main,
                     &MainWindow::setServiceControlsVisible);
    QObject::connect(paramWindow, &ParametersWindow::imageReloadRequested, main, &MainWindow::loadImageClicked);
    QObject::connect(paramWindow, &ParametersWindow::idCommandFinished, main, [main] { main->setProgress(0); });
    paramWindow->setWriteAllowed([main] { return main->imageReadyForWriting(); });
    paramSettings = [paramWindow](const Settings& settings) { paramWindow->applySettings(settings); };
    StationRig* recordingRig = &rig;
    paramWindow->setCommandRecorder(
        [recordingRig](const char* command, const std::string& note, const std::function<void()>& run) {
            recordingRig->tickChecked([&] {
                recordingRig->recorded(command, [&] {
                    run();
                    if (!note.empty()) recordingRig->journal.logLine(note);
                    return CommandResult::Ok;
                });
            });
        });
    w->parametersWindow = std::move(param);

    w->connectionQuestion = std::make_unique<ConnectionQuestion>(main);
    ConnectionQuestion* question = w->connectionQuestion.get();
    question->onTestConnection = [main] {
        main->rig().recorded("connection check", [main] { return main->rig().station().TestConnection(); });
    };
    question->onRefused = [main] { main->close(); };

    QDialog* configDialog = w->configWindow.get();
    QDialog* debugDialog = w->debugWindow.get();
    QDialog* paramDialog = w->parametersWindow.get();
    windows.showConfig = [configDialog] { configDialog->exec(); };
    // The debug window drives the lines by hand, the programming voltage too: nothing is sent to
    // the line's server while it is open.
    windows.showDebug = [debugDialog, stationRig = &rig] {
        journal::BackgroundForwarder* forwarder = stationRig->journal.forwarder();
        if (forwarder) forwarder->hold();
        debugDialog->exec();
        if (forwarder) forwarder->release();
    };
    windows.showParameters = [paramDialog] { paramDialog->exec(); };
    windows.askConnection = [question] { question->exec(); };
    // The production journal: a file named by the settings, problems told once in a message box.
    rig.journal.setReporter([main](const std::string& message) {
        ShowMessageBox(main, {WithReason(windowTexts::JournalUnavailable, QString::fromStdString(message)),
                              QString::fromUtf8(startupTexts::BoxCaption),
                              QMessageBox::Warning, QMessageBox::Ok});
    });
    rig.journal.setImage(std::string("built-in ") + kBuiltInBlockName,
                         journal::Sha256Hex(FindBuiltInBlock(kBuiltInBlockName)));
    // "auto" as the session settled it; a session made around a prepared backend (the tests')
    // keeps the options' choice.
    const std::string portName =
        PortChoiceName(options.port.kind == PortChoice::Kind::Auto ? rig.portChoice() : options.port);
    StationRig* stationRig = &rig;
    const std::optional<std::uint16_t> lpt = options.lpt;
    windows.applySettings = [configSettings, paramSettings, stationRig, portName, lpt, main](const Settings& settings) {
        if (configSettings) configSettings(settings);
        if (paramSettings) paramSettings(settings);
        stationRig->journal.setPort(portName, lpt.value_or(settings.PortBase));
        stationRig->journal.setStation(settings.JournalStation);
        // With a line's server and no file named, the station's own journal is the default one.
        std::filesystem::path local = settings.JournalPath;
        std::string localProblem;
        if (local.empty() && !settings.JournalServer.empty()) {
            try {
                local = journal::DefaultLocalJournal();
            } catch (const journal::JournalError& e) {
                localProblem = e.what();
            }
        }
        stationRig->journal.setPath(local);
        main->setJournalWaiting(0, QString::fromStdString(localProblem));
        // Rows waiting for the server are a quiet mark beside the status line, never a message box:
        // the operator can do nothing about them.
        stationRig->journal.setServer(settings.JournalServer, [main](int waiting, const std::string& problem) {
            QMetaObject::invokeMethod(
                main, [main, waiting, why = QString::fromStdString(problem)] { main->setJournalWaiting(waiting, why); },
                Qt::QueuedConnection);
        });
    };
    main->setWindows(std::move(windows));
    return w;
}

void CloseWindowsOnStopSignal(StopSignalNotifier& notifier, QObject& context, std::function<void()> endLoops) {
    if (!endLoops) endLoops = [] { QCoreApplication::exit(0); };
    QObject::connect(&notifier, &StopSignalNotifier::stopRequested, &context, [endLoops] {
        QApplication::closeAllWindows();
        endLoops();
    });
}

int ExitCodeOf(int loopCode, const MainWindow& main) {
    // A run stopped before its last step left an unfinished module: exit as telvir-prog does.
    if (loopCode == 0 && main.lastRunStopped()) return ExitRunStopped;
    return loopCode;
}

int RunStation(QApplication& app, const QStringList& arguments) {
    EnsurePictures();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pictures/icon.png")));
    StationOptions options;
    QString message;
    switch (ParseStationOptions(arguments, options, message)) {
    case ParseOutcome::ExitOk:
        std::fputs(qPrintable(message), stdout);
        return 0;
    case ParseOutcome::Error:
        std::fprintf(stderr, "telvir-update: %s\n", qPrintable(message));
        return 4;
    case ParseOutcome::Run:
        break;
    }

    // A settings file named on the command line that cannot be read stops the start, as in
    // telvir-prog: running on defaults would program with a port and serial the user did not give.
    if (!options.ini.isEmpty()) {
        if (const auto problem = NamedSettingsFileProblem(std::filesystem::path(options.ini.toStdString()))) {
            std::fprintf(stderr, "telvir-update: %s\n", problem->c_str());
            ShowMessageBox(nullptr, {WithReason(windowTexts::SettingsUnreadable, QString::fromStdString(*problem)),
                                     QString::fromUtf8(startupTexts::BoxCaption),
                                     QMessageBox::Critical, QMessageBox::Ok});
            return 4;
        }
    }

    // The settings file: the first found of the working folder's, the user's and the system's.
    if (options.ini.isEmpty()) {
        if (const SettingsLocation found = FindSettingsFile(); found.found)
            options.ini = QString::fromStdString(found.path.string());
    }

    // 1. Port access, before the instance check (a second copy asks for it too).
    // Access is asked for at the address the station will use, so a refusal is reported for it;
    // the main window reads the settings again when it is shown.
    const std::filesystem::path settingsFile =
        options.ini.isEmpty() ? SettingsFileName() : std::filesystem::path(options.ini.toStdString());
    const Settings startSettings = ReadSettingsFile(settingsFile);
    // Values of the settings file that cannot be used as they stand are said once, in one box,
    // before anything uses them; a port address that cannot be read drives no port.
    if (!startSettings.Warnings.empty()) {
        QStringList lines;
        for (const SettingsWarning& warning : startSettings.Warnings) {
            std::fprintf(stderr, "telvir-update: %s\n", DescribeSettingsWarning(settingsFile, warning).c_str());
            lines << QString::fromStdString(DescribeSettingsWarningRu(settingsFile, warning));
        }
        ShowMessageBox(nullptr, {lines.join(QLatin1Char('\n')), QString::fromUtf8(startupTexts::BoxCaption), QMessageBox::Warning,
                                 QMessageBox::Ok});
        if (startSettings.PortBaseRefused && !options.lpt) return 3;
    }
    const std::uint16_t base = options.lpt.value_or(startSettings.PortBase);
    if (!options.portGiven && !startSettings.PortBackend.empty()) {
        std::string error;
        if (!ParsePortChoice(startSettings.PortBackend, options.port, error)) {
            const std::string problem = options.ini.toStdString() + ": [Port] Backend=" + startSettings.PortBackend +
                                        ": " + error;
            std::fprintf(stderr, "telvir-update: %s\n", problem.c_str());
            ShowMessageBox(nullptr, {WithReason(windowTexts::SettingsUnreadable, QString::fromStdString(problem)),
                                     QString::fromUtf8(startupTexts::BoxCaption), QMessageBox::Critical, QMessageBox::Ok});
            return 4;
        }
    }
    // Never a foreign port (a serial port, the disk or video controller), never two programs on
    // one port: both settled before the first port access.
    SessionOptions sessionOptions;
    sessionOptions.port = options.port;
    sessionOptions.base = base;
    sessionOptions.forceBase = options.forceLpt || startSettings.ForceLptBase;
    sessionOptions.sim = options.sim;
    sessionOptions.simState = options.simState.toStdString();
    // The window runs on an idle port or an erased module and says so.
    sessionOptions.strict = false;
    bool cancelled = false, secondWindow = false;
    sessionOptions.retryWhenInUse = [&cancelled, &secondWindow](const std::string& busy) {
        // Another station window on this port is this program opened twice: said as such.
        if (PortHeldByAnotherWindow(busy)) {
            secondWindow = cancelled = true;
            ShowMessageBox(nullptr, {QString::fromUtf8(startupTexts::AlreadyRunning),
                                     QString::fromUtf8(startupTexts::BoxCaption), QMessageBox::NoIcon, QMessageBox::Ok});
            return false;
        }
        cancelled = !AskRetryWhenPortInUse(busy);
        return !cancelled;
    };
    std::unique_ptr<Session> rig;
    try {
        rig = Session::open(sessionOptions);
    } catch (const Failure& refused) {
        if (secondWindow) return 1;
        if (!cancelled)
            ShowMessageBox(nullptr, {WithReason(windowTexts::PortRefused, QString::fromUtf8(refused.what())),
                                     QString::fromUtf8(startupTexts::BoxCaption), QMessageBox::Warning, QMessageBox::Ok});
        return 3;
    }

    // 2. The single-instance guard.
    SingleInstanceGuard guard;
    const bool firstCopy = guard.acquire();
    if (!firstCopy && !guard.problem().isEmpty()) {
        // Not another copy but a lock that cannot be made: say so, and let the station run.
        ShowMessageBox(nullptr, {guard.problem(),
                                 QString::fromUtf8(startupTexts::BoxCaption), QMessageBox::Warning, QMessageBox::Ok});
    } else if (!firstCopy) {
        ShowMessageBox(nullptr, {QString::fromUtf8(startupTexts::AlreadyRunning),
                                 QString::fromUtf8(startupTexts::BoxCaption), QMessageBox::NoIcon,
                                 QMessageBox::Ok});
        return 1;
    }
    if (!rig->portProblem.empty() || !rig->stateProblem.empty()) {
        MessageBoxRequest request;
        // The station's own sentence first, the system's detail after it.
        request.text = rig->portProblem.empty()
                           ? QString::fromUtf8(windowTexts::SimStateUnreadable) + QStringLiteral("\n\n") +
                                 QString::fromStdString(rig->stateProblem)
                           : QString::fromUtf8(windowTexts::PortUnavailable) + QStringLiteral("\n\n") +
                                 QString::fromStdString(rig->portProblem);
        request.caption = QString::fromUtf8(startupTexts::BoxCaption);
        request.icon = QMessageBox::Warning;
        ShowMessageBox(nullptr, request);
    }

    // 4. The five windows; 5. the message loop. The port's lock is held as long as the window
    // is open, and the lines are put at rest whatever ends the program.
    int rc = 0;
    {
        auto windows = CreateWindows(*rig, options);
        // What the parameters window changed goes back into the settings file when it closes.
        auto* params = static_cast<ParametersWindow*>(windows->parametersWindow.get());
        StationRig* session = rig.get();
        const std::filesystem::path readPath = options.ini.isEmpty() ? std::filesystem::path()
                                                                     : std::filesystem::path(options.ini.toStdString());
        auto atStart = std::make_shared<WindowValues>(WindowValues::From(startSettings, base));
        QObject::connect(params, &QDialog::finished, params, [params, session, readPath, atStart] {
            const WindowValues now{params->ui()->imagePathEdit->text().toStdString(), params->serialBytes(),
                                   session->port().LptBase()};
            const SavedSettings saved = SaveChangedValues(readPath, UserSettingsFile(), ChangedValues(*atStart, now));
            if (!saved.path.empty()) *atStart = now;
            if (saved.error.empty()) return;
            std::fprintf(stderr, "telvir-update: settings not saved: %s\n", saved.error.c_str());
            ShowMessageBox(params, {WithReason(windowTexts::SettingsNotSaved, QString::fromStdString(saved.error)),
                                    QString::fromUtf8(startupTexts::BoxCaption), QMessageBox::Warning, QMessageBox::Ok});
        });
        // The main window has put the lines at rest: the module is in use, its state is kept.
        rig->markChipTouched();
        // SIGINT, SIGTERM, SIGHUP: the windows close as if the operator closed them (an operation
        // in progress still runs to its end first), and the message loops end even where a
        // question waits for its answer.
        StopSignalNotifier stopSignals;
        CloseWindowsOnStopSignal(stopSignals, app);
        windows->mainWindow->show();
        rc = ExitCodeOf(app.exec(), *windows->mainWindow);
        // The forwarder reports to the main window: it stops first.
        rig->journal.setServer({}, {});
    }

    // 6. The guard goes; 7. the lines at rest, the simulated module keeps its state (saved while
    // the lock is still held), then the port is given back.
    guard.release();
    // A state file that could not be read is not replaced by the erased module used instead.
    if (const Session::Closing closing = rig->close(); !closing.saveError.empty())
        std::fprintf(stderr, "telvir-update: simulated module state not saved: %s\n", closing.saveError.c_str());
    return rc;
}

} // namespace telvir::app
