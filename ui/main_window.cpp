#include "ui/main_window.h"

#include "ui/window_texts.h"
#include "ui/jpeg_image.h"
#include "ui/message_box.h"
#include "session/session.h"
#include "icsp/texts.h"
#include "image/image_loading.h"
#include "settings/settings.h"
#include "ui_main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QPainter>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTextCursor>
#include <QTimer>

#include <exception>
#include <filesystem>

namespace telvir::app {

FocusMark::FocusMark(QWidget* window) : QWidget(window) {
    setObjectName(QStringLiteral("focusMark"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void FocusMark::follow(QWidget* target) {
    if (target_) target_->removeEventFilter(this);
    target_ = target;
    if (!target || !target->parentWidget()) {
        hide();
        return;
    }
    target->installEventFilter(this);
    setParent(target->parentWidget());
    place();
}

void FocusMark::place() {
    if (!target_ || !target_->isVisible()) {
        hide();
        return;
    }
    setGeometry(target_->geometry().adjusted(-Margin, -Margin, Margin, Margin));
    raise();
    show();
}

bool FocusMark::eventFilter(QObject* watched, QEvent* event) {
    if (watched == target_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                               event->type() == QEvent::Show || event->type() == QEvent::Hide))
        place();
    return QWidget::eventFilter(watched, event);
}

void FocusMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QPen pen(Qt::black, 1, Qt::DotLine);
    painter.setPen(pen);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    painter.drawRect(rect().adjusted(1, 1, -2, -2));
}

namespace {
// The long loops offer to let messages run once per word; the window takes the offer this often,
// so it repaints and notices "СТОП" well within a tenth of a second while a fast (simulated)
// module loses next to no time to it.
constexpr qint64 PumpIntervalMs = 20;
} // namespace

MainWindow::MainWindow(StationRig& rig, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::MainWindow>()), rig_(&rig) {
    EnsurePictures();
    ui_->setupUi(this);
    setFixedSize(799, 441);
    setAttribute(Qt::WA_StyledBackground, true);
    auto& u = *ui_;
    busySet_ = {u.eraseProgramMemoryButton, u.blankCheckButton,  u.programButton,         u.readChipButton,     u.loadImageButton, u.verifyButton,
                u.configButton, u.eraseAllButton, u.debugButton, u.parametersButton,        u.firstPageButton, u.secondPageButton,
                u.thirdPageButton, u.fourthPageButton,  u.startButton, u.stopButton, u.writeProtectionButton};
    pageButtons_ = {u.firstPageButton, u.secondPageButton, u.thirdPageButton, u.fourthPageButton};

    connect(u.programButton, &QAbstractButton::clicked, this, &MainWindow::programClicked);
    connect(u.readChipButton, &QAbstractButton::clicked, this, &MainWindow::readChipClicked);
    connect(u.blankCheckButton, &QAbstractButton::clicked, this, &MainWindow::blankCheckClicked);
    connect(u.verifyButton, &QAbstractButton::clicked, this, &MainWindow::verifyClicked);
    connect(u.eraseProgramMemoryButton, &QAbstractButton::clicked, this, &MainWindow::eraseProgramMemoryClicked);
    connect(u.eraseAllButton, &QAbstractButton::clicked, this, &MainWindow::eraseAllClicked);
    connect(u.eraseAllReleaseButton, &QAbstractButton::clicked, this, &MainWindow::eraseAllClicked);
    connect(u.writeProtectionButton, &QAbstractButton::clicked, this, &MainWindow::writeProtectionClicked);
    connect(u.readIdsButton, &QAbstractButton::clicked, this, &MainWindow::readIdsClicked);
    connect(u.loadImageButton, &QAbstractButton::clicked, this, &MainWindow::loadImageClicked);
    connect(u.configButton, &QAbstractButton::clicked, this, &MainWindow::configClicked);
    connect(u.parametersButton, &QAbstractButton::clicked, this, &MainWindow::parametersClicked);
    connect(u.debugButton, &QAbstractButton::clicked, this, &MainWindow::debugClicked);
    connect(u.startButton, &QAbstractButton::clicked, this, &MainWindow::startClicked);
    connect(u.firstPageButton, &QAbstractButton::clicked, this, &MainWindow::firstPageClicked);
    connect(u.secondPageButton, &QAbstractButton::clicked, this, &MainWindow::secondPageClicked);
    connect(u.thirdPageButton, &QAbstractButton::clicked, this, &MainWindow::thirdPageClicked);
    connect(u.fourthPageButton, &QAbstractButton::clicked, this, &MainWindow::fourthPageClicked);

    // A keyboard path to the operator's two buttons: Tab reaches them, Space (or Enter) presses
    // the focused one, and Escape presses "СТОП" while a run is in progress.
    u.startButton->setFocusPolicy(Qt::StrongFocus);
    u.stopButton->setFocusPolicy(Qt::StrongFocus);
    // The style draws no focus mark on these styled tool buttons, nor on the log pane: a frame
    // round whatever in this window has the focus, so every Tab stop shows where it is.
    // (The toolkit's own QFocusFrame is drawn only by some styles, not by the one used here.)
    focusMark_ = new FocusMark(this);
    connect(qApp, &QApplication::focusChanged, focusMark_, [this](QWidget*, QWidget* now) {
        focusMark_->follow(now && now != this && isAncestorOf(now) ? now : nullptr);
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (runInProgress_ && ui_->startButton->isChecked()) ui_->stopButton->click();
    });
    stopTicker_ = new QTimer(this);
    stopTicker_->setInterval(1000);
    connect(stopTicker_, &QTimer::timeout, this, &MainWindow::showStopping);
    connect(u.stopButton, &QAbstractButton::toggled, this, [this](bool down) {
        if (down && runInProgress_) stopPressed();
    });

    rig_->attachView(*this);
    // Blank until a run has ended: a module nothing has been done to must not read as good.
    setIndicator(rig_->station().Indicator());
    initialise();
}

MainWindow::~MainWindow() = default;

void MainWindow::initialise() {
    rig_->lines().InitLines();
    rig_->image.EraseFill();
}

void MainWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_ || event->spontaneous()) return;
    shown_ = true;
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // After the window has appeared, so the question is shown over it.
    QTimer::singleShot(0, this, &MainWindow::firstShow);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing lets the application end; in the middle of an operation that would leave the chip
    // half written with the programming voltage possibly on. Closing acts as "СТОП" instead: the
    // step in hand ends, the chip leaves programming mode, and the window closes then.
    if (stationBusy()) {
        event->ignore();
        if (!closeRequested_) {
            closeRequested_ = true;
            setStatusLine(windowTexts::Stopping);
            stopRun();
        }
        QTimer::singleShot(50, this, &QWidget::close);
        return;
    }
    QWidget::closeEvent(event);
}

void MainWindow::keyPressEvent(QKeyEvent* event) {
    // A tool button answers Space only; Enter on the focused "ПУСК" or "СТОП" presses it too.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QWidget* focused = focusWidget();
        if (focused == ui_->startButton || focused == ui_->stopButton) {
            static_cast<QAbstractButton*>(focused)->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

bool MainWindow::focusNextPrevChild(bool next) {
    // The toolkit lets only the focused button of an exclusive pair keep its Tab stop, so with
    // "ПУСК" focused "СТОП" could never be reached: both are Tab stops of this window's own chain.
    QList<QWidget*> order;
    for (QWidget* w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain()) {
        const bool runButton = w == ui_->startButton || w == ui_->stopButton;
        if (isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() &&
            (runButton || (w->focusPolicy() & Qt::TabFocus)))
            order << w;
    }
    if (order.isEmpty()) return QWidget::focusNextPrevChild(next);
    const qsizetype n = order.size();
    const qsizetype at = order.indexOf(focusWidget());
    QWidget* target = order[at < 0 ? 0 : (at + (next ? 1 : n - 1)) % n];
    target->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void MainWindow::stopRun() {
    // What pressing "СТОП" does, by program.
    if (ui_->startButton->isChecked()) ui_->stopButton->setChecked(true);
}

void MainWindow::stopPressed() {
    // Closing the window says on the status line that it closes once the step has ended.
    if (closeRequested_ || stopTicker_->isActive()) return;
    statusBeforeStop_ = ui_->statusLabel->text();
    stopClock_.start();
    showStopping();
    stopTicker_->start();
}

void MainWindow::showStopping() {
    if (closeRequested_) return;
    const qint64 seconds = stopClock_.isValid() ? stopClock_.elapsed() / 1000 : 0;
    ui_->statusLabel->setText(QString::fromUtf8(windowTexts::StopInProgress) + QStringLiteral(" %1 с").arg(seconds));
}

void MainWindow::firstShow() {
    const std::filesystem::path path =
        settingsPath_.isEmpty() ? SettingsFileName() : std::filesystem::path(settingsPath_.toStdString());
    const Settings settings = ReadSettingsFile(path);
    ApplySettings(settings, rig_->image);
    if (windows_.applySettings) windows_.applySettings(settings);
    rig_->port().setLptBase(lptOverride_ >= 0 ? static_cast<std::uint16_t>(lptOverride_) : settings.PortBase);

    // A failed load is reported inside the command, so the rest still happens: the connection
    // question must not be skipped, nor the parameters button left on show.
    loadImageClicked();
    ui_->progressGauge->setValue(0);
    if (!serviceAccess_) ui_->parametersButton->hide();
    if (windows_.askConnection) windows_.askConnection();
    // The operator's next step is "ПУСК": Space or Enter presses it.
    if (isVisible()) {
        activateWindow();
        ui_->startButton->setFocus(Qt::OtherFocusReason);
    }
}

// ---- log pane ----

void MainWindow::appendLines(const QStringList& lines) {
    if (lines.isEmpty()) return;
    QTextCursor cursor(ui_->logView->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    if (lineCount_ > 0) cursor.insertBlock();
    cursor.insertText(lines.join(QChar::ParagraphSeparator));
    cursor.endEditBlock();
    lineCount_ += static_cast<int>(lines.size());
    if (redrawSuspended_ == 0) {
        ui_->logView->moveCursor(QTextCursor::End);
        ui_->logView->ensureCursorVisible();
    }
}

void MainWindow::log(const std::string& line) {
    rig_->journal.logLine(line);
    const QString text = QString::fromStdString(line);
    if (redrawSuspended_ > 0) {
        pending_.append(text);
        return;
    }
    appendLines({text});
}

void MainWindow::clearLog() {
    pending_.clear();
    ui_->logView->clear();
    lineCount_ = 0;
}

void MainWindow::suspendLogRedraw() {
    if (redrawSuspended_++ == 0) ui_->logView->setUpdatesEnabled(false);
}

void MainWindow::resumeLogRedraw() {
    if (redrawSuspended_ == 0) return;
    if (--redrawSuspended_ > 0) return;
    // The lines collected meanwhile go in as one insertion, so the pane lays out and draws once.
    const QStringList lines = std::exchange(pending_, {});
    appendLines(lines);
    ui_->logView->setUpdatesEnabled(true);
    ui_->logView->moveCursor(QTextCursor::End);
    ui_->logView->ensureCursorVisible();
}

QStringList MainWindow::logLines() const {
    QStringList lines;
    if (lineCount_ > 0) lines = ui_->logView->toPlainText().split(QLatin1Char('\n'));
    lines += pending_;
    return lines;
}

// ---- StationView ----

void MainWindow::setProgressMax(int max) { ui_->progressGauge->setMaximum(max > 0 ? max : 0); }

void MainWindow::setProgress(int position) { ui_->progressGauge->setValue(position); }

void MainWindow::processMessages() {
    if (pumpClock_.isValid() && pumpClock_.elapsed() < PumpIntervalMs) return;
    QCoreApplication::processEvents();
    pumpClock_.start();
}

void MainWindow::dropInputForDisabledControls() {
    // A disabled control ignores what is delivered to it now.
    QCoreApplication::processEvents();
    pumpClock_.start();
}

void MainWindow::lockForRun(bool lock) {
    auto& u = *ui_;
    for (int i = 0; i < BusySetSize; ++i) {
        QWidget* w = busySet_[i];
        // "СТОП" stays live for the whole run. "ПУСК" stays down to show the run, disabled: a
        // press could neither start a second run nor take back a stop.
        if (w == u.stopButton) continue;
        if (lock) {
            enabledBeforeRun_[i] = w->isEnabled();
            w->setEnabled(false);
        } else {
            w->setEnabled(enabledBeforeRun_[i]);
        }
    }
    // The run writes the protection itself: the choice cannot act meanwhile.
    u.protectionGroup->setEnabled(!lock);
}

void MainWindow::messageBox(const std::string& text, const std::string& caption) {
    rig_->journal.logLine("message: " + text);
    MessageBoxRequest request;
    request.text = QString::fromStdString(text);
    // One title for every box of the window; the core's own caption (the adapter check's)
    // opens the text instead.
    request.caption = QString::fromUtf8(startupTexts::BoxCaption);
    if (!caption.empty()) request.text = QString::fromStdString(caption) + QStringLiteral(": ") + request.text;
    if (text == telvir::texts::WrongConnection) {
        request.icon = QMessageBox::Information;
        request.button = QMessageBox::Cancel;
    }
    ShowMessageBox(this, request);
}

void MainWindow::setStatusLine(const std::string& text) { ui_->statusLabel->setText(QString::fromStdString(text)); }

void MainWindow::setJournalWaiting(int waiting, const QString& why) {
    if (!journalMark_) {
        journalMark_ = new QLabel(ui_->statusLabel);
        journalMark_->setObjectName(QStringLiteral("journalMark"));
        journalMark_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        journalMark_->setStyleSheet(QStringLiteral("color: #707070; background: transparent;"));
        journalMark_->setGeometry(ui_->statusLabel->width() - 300, 0, 296, ui_->statusLabel->height());
    }
    QString text;
    if (waiting > 0)
        text = QString::fromUtf8(windowTexts::JournalWaiting).arg(waiting);
    else if (!why.isEmpty())
        text = QString::fromUtf8(windowTexts::JournalServerProblem);
    journalMark_->setText(text);
    journalMark_->setToolTip(why);
    journalMark_->setVisible(!text.isEmpty());
}

QString MainWindow::journalWaitingMark() const {
    return journalMark_ && journalMark_->isVisible() ? journalMark_->text() : QString();
}

bool MainWindow::stopRequested() { return !ui_->startButton->isChecked(); }

void MainWindow::setBusy(Command sender, bool busy) {
    if (busy) {
        for (int i = 0; i < BusySetSize; ++i) savedEnabled_[i] = busySet_[i]->isEnabled();
        for (QWidget* w : busySet_) w->setEnabled(false);
        // Inside the run "СТОП" is its live control, and "ПУСК" stays disabled.
        if (sender == Command::AutoRun)
            ui_->stopButton->setEnabled(true);
        else if (QAbstractButton* b = buttonFor(sender))
            b->setEnabled(true);
    } else {
        dropInputForDisabledControls();
        for (int i = 0; i < BusySetSize; ++i) busySet_[i]->setEnabled(savedEnabled_[i]);
    }
}

QAbstractButton* MainWindow::buttonFor(Command button) const {
    auto& u = *ui_;
    switch (button) {
    case Command::Program: return u.programButton;
    case Command::BlankCheck: return u.blankCheckButton;
    case Command::ReadChip: return u.readChipButton;
    case Command::Verify: return u.verifyButton;
    case Command::EraseProgramMemory: return u.eraseProgramMemoryButton;
    case Command::EraseAll: return u.eraseAllButton;
    case Command::AutoRun: return u.startButton;
    case Command::WriteProtection: return u.writeProtectionButton;
    case Command::ReadIds: return u.readIdsButton;
    }
    return nullptr;
}

QAbstractButton* MainWindow::partnerOf(Command button) const {
    auto& u = *ui_;
    switch (button) {
    case Command::Program: return u.programReleaseButton;
    case Command::BlankCheck: return u.blankCheckReleaseButton;
    case Command::ReadChip: return u.readChipReleaseButton;
    case Command::Verify: return u.verifyReleaseButton;
    case Command::EraseProgramMemory: return u.eraseProgramMemoryReleaseButton;
    case Command::EraseAll: return u.eraseAllReleaseButton;
    case Command::AutoRun: return u.stopButton;
    case Command::WriteProtection:
    case Command::ReadIds: return nullptr;
    }
    return nullptr;
}

void MainWindow::releaseButton(Command button) {
    // setChecked emits toggled, not clicked: no handler runs.
    if (QAbstractButton* partner = partnerOf(button)) partner->setChecked(true);
}

void MainWindow::setIndicator(const std::string& text) { ui_->indicatorLabel->setText(QString::fromStdString(text)); }

void MainWindow::setProtectionChoice(bool protect) {
    (protect ? ui_->protectRadio : ui_->noProtectionRadio)->setChecked(true);
}

bool MainWindow::protectionChosen() { return ui_->protectRadio->isChecked(); }

void MainWindow::pageButtonPressed(int page) {
    for (int i = 0; i < static_cast<int>(pageButtons_.size()); ++i) pageButtons_[i]->setEnabled(i != page);
}

void MainWindow::setServiceControlsVisible(bool visible) {
    auto& u = *ui_;
    for (QWidget* w : {static_cast<QWidget*>(u.eraseProgramMemoryButton), static_cast<QWidget*>(u.blankCheckButton),
                       static_cast<QWidget*>(u.programButton), static_cast<QWidget*>(u.readChipButton),
                       static_cast<QWidget*>(u.verifyButton), static_cast<QWidget*>(u.loadImageButton),
                       static_cast<QWidget*>(u.serviceRule), static_cast<QWidget*>(u.protectionGroup),
                       static_cast<QWidget*>(u.pagesGroup)})
        w->setVisible(visible);
    u.firstPageButton->setEnabled(visible);
}

// ---- handlers ----

bool MainWindow::stationBusy() { return rig_->attached() && rig_->station().Busy(); }

bool MainWindow::imageReadyForWriting() {
    if (imageLoaded_) return true;
    MessageBoxRequest request;
    request.text = WithReason(windowTexts::ImageNotLoaded, imageProblem_);
    request.caption = QString::fromUtf8(startupTexts::BoxCaption);
    request.icon = QMessageBox::Warning;
    ShowMessageBox(this, request);
    return false;
}

bool MainWindow::imageReady(Command button) {
    // A click during another command is the core's to refuse, as before.
    if (stationBusy() || imageReadyForWriting()) return true;
    releaseButton(button);
    return false;
}

// A click that arrives while another command runs is refused by the core, which also releases
// the clicked button unless it belongs to the running command.
// Each device command is recorded in the production journal when one is kept.
void MainWindow::programClicked() {
    if (imageReady(Command::Program)) rig_->recorded("program", [this] { return rig_->station().program(); });
}
void MainWindow::readChipClicked() { rig_->recorded("read", [this] { return rig_->station().readChip(); }); }
void MainWindow::blankCheckClicked() { rig_->recorded("blank-check", [this] { return rig_->station().blankCheck(); }); }
void MainWindow::verifyClicked() { rig_->recorded("verify", [this] { return rig_->station().verify(); }); }
void MainWindow::eraseProgramMemoryClicked() {
    if (imageReady(Command::EraseProgramMemory))
        rig_->recorded("erase", [this] { return rig_->station().eraseProgramMemory(); });
}
void MainWindow::eraseAllClicked() {
    if (imageReady(Command::EraseAll))
        rig_->recorded("erase-all", [this] { return rig_->station().eraseAll(); });
}

void MainWindow::writeProtectionClicked() {
    if (!imageReady(Command::WriteProtection)) return;
    // Nothing chosen to do touches no chip.
    if (!protectionChosen()) {
        rig_->station().writeProtection();
        return;
    }
    rig_->recorded("config write", [this] { return rig_->station().writeProtection(); });
}

void MainWindow::readIdsClicked() { rig_->recorded("id read", [this] { return rig_->station().readIds(); }); }

void MainWindow::loadImageClicked() {
    // Reloading the image under a running operation would change what it programs or compares.
    if (stationBusy()) return;
    // Until the load has succeeded, nothing may be written from a half-filled image.
    imageLoaded_ = false;
    imageProblem_.clear();
    try {
        imageLoaded_ = LoadBuiltInImage(rig_->image, *this) == 0;
    } catch (const std::exception& e) {
        // Reported here rather than left to the application's handler: an exception must not
        // unwind through the toolkit's button and dialog code. Whatever stopped the load, the
        // status line says it failed, as for a damaged image.
        setStatusLine(kStatusLoadError);
        imageProblem_ = QString::fromUtf8(e.what());
        ReportError(this, QString::fromUtf8(windowTexts::ImageNotLoaded) + QStringLiteral("\n\n") + imageProblem_);
    }
}

void MainWindow::configClicked() {
    if (stationBusy()) return;
    if (windows_.showConfig) windows_.showConfig();
}

void MainWindow::parametersClicked() {
    if (stationBusy()) return;
    if (windows_.stopDebugLoops) windows_.stopDebugLoops();
    if (windows_.showParameters) windows_.showParameters();
}

void MainWindow::debugClicked() {
    // The debug window drives the adapter lines by hand; never in the middle of a run.
    if (stationBusy()) return;
    if (windows_.showDebug) windows_.showDebug();
}

void MainWindow::startClicked() {
    // During a run or its stop "ПУСК" is disabled; a press that still arrives changes nothing.
    if (runInProgress_) return;
    // Another command is running: the core refuses and releases the button.
    if (stationBusy()) {
        rig_->station().autoRun();
        return;
    }
    if (!imageReadyForWriting()) {
        rig_->recordedAutoWithoutImage();
        ui_->startButton->setFocus(Qt::OtherFocusReason);
        return;
    }
    runInProgress_ = true;
    lockForRun(true);
    const AutoResult result = rig_->recordedAuto();
    lastRunStopped_ = result == AutoResult::Stopped;
    dropInputForDisabledControls();
    stopTicker_->stop();
    stopClock_.invalidate();
    if (!statusBeforeStop_.isNull() && !closeRequested_) ui_->statusLabel->setText(statusBeforeStop_);
    statusBeforeStop_ = QString();
    lockForRun(false);
    runInProgress_ = false;
    // The operator's next step is the next module's "ПУСК".
    if (isVisible() && !closeRequested_) ui_->startButton->setFocus(Qt::TabFocusReason);
}

void MainWindow::showPage(int page) { rig_->station().showPage(page); }

void MainWindow::firstPageClicked() { showPage(0); }
void MainWindow::secondPageClicked() { showPage(1); }
void MainWindow::thirdPageClicked() { showPage(2); }
void MainWindow::fourthPageClicked() { showPage(3); }

} // namespace telvir::app
