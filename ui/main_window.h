#pragma once
// The station's main window. Handlers stay thin: each calls the station core, which
// drives this window back through StationView.
#include "core/station_view.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QLabel;

#include <array>
#include <functional>
#include <memory>
#include <string>

class QAbstractButton;
class QTimer;

namespace Ui {
class MainWindow;
}

namespace telvir {
struct Settings;
class Session;
}

namespace telvir::app {

using StationRig = telvir::Session;

// A dotted frame round the widget that has the keyboard focus, drawn over its parent; the
// window's styled buttons and the log pane draw no focus mark of their own.
class FocusMark : public QWidget {
    Q_OBJECT
public:
    static constexpr int Margin = 2;
    explicit FocusMark(QWidget* window);
    // Frames `target` (none: hidden) and follows its moves and visibility.
    void follow(QWidget* target);
    QWidget* target() const { return target_.data(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();
    QPointer<QWidget> target_;
};

class MainWindow : public QWidget, public StationView {
    Q_OBJECT

public:
    static constexpr int BusySetSize = 17;

    // Creating the window runs initialise (lines to rest, erase fill of ProgBuf).
    explicit MainWindow(StationRig& rig, QWidget* parent = nullptr);
    ~MainWindow() override;

    Ui::MainWindow* ui() const { return ui_.get(); }
    StationRig& rig() { return *rig_; }

    // Wiring set up at start. The main window does not know the other windows' classes.
    struct Windows {
        std::function<void()> showConfig;                     // the configuration window, modally
        std::function<void()> showParameters;                      // the parameters window, modally
        std::function<void()> showDebug;                      // the debug window, modally
        std::function<void()> stopDebugLoops;                 // the debug window's loops stop
        std::function<void(const Settings&)> applySettings;   // the other windows' settings fields
        std::function<void()> askConnection;                  // the connection question, modally
    };
    void setWindows(Windows windows) { windows_ = std::move(windows); }
    // `--service`: "Парам." stays visible after firstShow.
    void setServiceAccess(bool on) { serviceAccess_ = on; }
    // The settings file firstShow reads (default: the station's rule, executable name + ".ini"
    // in the working folder).
    void setSettingsPath(const QString& path) { settingsPath_ = path; }
    // An `--lpt` given at start wins over the settings file's AdrLpt.
    void setLptOverride(int base) { lptOverride_ = base; }

    // Service mode of the parameters window: shows or hides the nine service controls and
    // enables or disables the first page button.
    void setServiceControlsVisible(bool visible);

    // False after the image loading command failed (for any reason) until it succeeds again.
    bool imageLoaded() const { return imageLoaded_; }
    // For every command that writes the chip: true when the image is loaded; otherwise a message
    // box says it is not and the caller does nothing.
    bool imageReadyForWriting();

    // Lines of `logView` as they are now (empty lines included).
    QStringList logLines() const;
    // The seventeen controls of the busy set, in order.
    const std::array<QWidget*, BusySetSize>& busySet() const { return busySet_; }
    QAbstractButton* buttonFor(Command button) const;
    QAbstractButton* partnerOf(Command button) const;

    // firstShow runs once, when the window is first shown; tests may call it directly.
    void firstShow();
    // True when the last automatic run was stopped before its last step: the module is not
    // finished, and the program's exit code says so.
    bool lastRunStopped() const { return lastRunStopped_; }
    // True from "ПУСК" until the run has ended, the stop included.
    bool runInProgress() const { return runInProgress_; }

    // StationView
    void log(const std::string& line) override;
    void clearLog() override;
    void suspendLogRedraw() override;
    void resumeLogRedraw() override;
    void setProgressMax(int max) override;
    void setProgress(int position) override;
    void processMessages() override;
    void messageBox(const std::string& text, const std::string& caption) override;
    void setStatusLine(const std::string& text) override;
    // Rows of the journal waiting for the line's server: a small grey mark at the right end of
    // the status line, `why` as its tool tip; hidden when none waits and nothing is wrong.
    void setJournalWaiting(int waiting, const QString& why);
    QString journalWaitingMark() const;
    bool stopRequested() override;
    void setBusy(Command sender, bool busy) override;
    void releaseButton(Command button) override;
    void setIndicator(const std::string& text) override;
    void setProtectionChoice(bool protect) override;
    bool protectionChosen() override;
    void pageButtonPressed(int page) override;

public slots:
    void programClicked();
    void readChipClicked();
    void blankCheckClicked();
    void verifyClicked();
    void eraseProgramMemoryClicked();
    void eraseAllClicked();
    void writeProtectionClicked();
    void readIdsClicked();
    void loadImageClicked();
    void configClicked();
    void parametersClicked();
    void debugClicked();
    void startClicked();
    void firstPageClicked();
    void secondPageClicked();
    void thirdPageClicked();
    void fourthPageClicked();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void initialise();
    void appendLines(const QStringList& lines);
    bool stationBusy();
    void showPage(int page);
    // Refuses a chip-writing command when there is no image, releasing its button.
    bool imageReady(Command button);
    // Input that piled up for controls disabled during a command is delivered (and so dropped)
    // while they are still disabled, never carried out once they are enabled again.
    void dropInputForDisabledControls();
    // The automatic run: the controls that cannot act while it runs look disabled meanwhile.
    void lockForRun(bool lock);
    void stopRun();
    // "СТОП" went down during the run: the status line counts the seconds until the step in
    // hand has ended.
    void stopPressed();
    void showStopping();

    std::unique_ptr<Ui::MainWindow> ui_;
    QLabel* journalMark_ = nullptr;
    StationRig* rig_;
    Windows windows_;
    std::array<QWidget*, BusySetSize> busySet_{};
    std::array<bool, BusySetSize> savedEnabled_{};
    std::array<bool, BusySetSize> enabledBeforeRun_{};
    std::array<QWidget*, 4> pageButtons_{};
    QStringList pending_;        // lines appended while the pane's redraw is suspended
    int lineCount_ = 0;          // lines in the pane (an empty document may hold one empty line)
    int redrawSuspended_ = 0;
    bool shown_ = false;
    bool imageLoaded_ = false;
    QString imageProblem_;       // the reason of the last failed load, when the system gave one
    bool closeRequested_ = false;
    bool runInProgress_ = false;
    bool lastRunStopped_ = false;
    QElapsedTimer stopClock_;
    QTimer* stopTicker_ = nullptr;
    QPointer<FocusMark> focusMark_;
    QString statusBeforeStop_;
    QElapsedTimer pumpClock_;
    bool serviceAccess_ = false;
    int lptOverride_ = -1;
    QString settingsPath_;
};

} // namespace telvir::app
