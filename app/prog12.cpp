#include "app/prog12.h"

#include "app/app_texts.h"
#include "app/jpeg_image.h"
#include "app/message_box.h"
#include "app/station_rig.h"
#include "icsp/texts.h"
#include "image/image_loading.h"
#include "settings/settings.h"
#include "ui_main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFocusFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QTextCursor>
#include <QTimer>

#include <exception>
#include <filesystem>

namespace telvir::app {

namespace {
// The long loops offer to let messages run once per word; the window takes the offer this often,
// so it repaints and notices "СТОП" well within a tenth of a second while a fast (simulated)
// module loses next to no time to it.
constexpr qint64 PumpIntervalMs = 20;
} // namespace

TProg12::TProg12(StationRig& rig, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::TProg12>()), rig_(&rig) {
    EnsurePictures();
    ui_->setupUi(this);
    setFixedSize(799, 441);
    setAttribute(Qt::WA_StyledBackground, true);
    auto& u = *ui_;
    busySet_ = {u.EraseProgMem, u.Kontr_Chist,  u.Prog,         u.ReadChip,     u.SpeedButton7, u.Sravn,
                u.SpeedButton17, u.SpeedButton18, u.Otl_oborud, u.Param,        u.SpeedButton5, u.SpeedButton6,
                u.SpeedButton2, u.SpeedButton8,  u.Avtom_Prog_P, u.Avt_Prog_St, u.SpeedButton13};
    pageButtons_ = {u.SpeedButton5, u.SpeedButton6, u.SpeedButton2, u.SpeedButton8};

    connect(u.Prog, &QAbstractButton::clicked, this, &TProg12::ProgClick);
    connect(u.ReadChip, &QAbstractButton::clicked, this, &TProg12::ReadChipClick);
    connect(u.Kontr_Chist, &QAbstractButton::clicked, this, &TProg12::Kontr_ChistClick);
    connect(u.Sravn, &QAbstractButton::clicked, this, &TProg12::SravnClick);
    connect(u.EraseProgMem, &QAbstractButton::clicked, this, &TProg12::EraseProgMemClick);
    connect(u.SpeedButton18, &QAbstractButton::clicked, this, &TProg12::SpeedButton12Click);
    connect(u.SpeedButton12, &QAbstractButton::clicked, this, &TProg12::SpeedButton12Click);
    connect(u.SpeedButton13, &QAbstractButton::clicked, this, &TProg12::SpeedButton13Click);
    connect(u.SpeedButton3, &QAbstractButton::clicked, this, &TProg12::SpeedButton3Click);
    connect(u.SpeedButton7, &QAbstractButton::clicked, this, &TProg12::SpeedButton7Click);
    connect(u.SpeedButton17, &QAbstractButton::clicked, this, &TProg12::ConfigClick);
    connect(u.Param, &QAbstractButton::clicked, this, &TProg12::ParamClick);
    connect(u.Otl_oborud, &QAbstractButton::clicked, this, &TProg12::Otl_oborudClick);
    connect(u.Avtom_Prog_P, &QAbstractButton::clicked, this, &TProg12::Avtom_Prog_PClick);
    connect(u.SpeedButton5, &QAbstractButton::clicked, this, &TProg12::SpeedButton5Click);
    connect(u.SpeedButton6, &QAbstractButton::clicked, this, &TProg12::SpeedButton6Click);
    connect(u.SpeedButton2, &QAbstractButton::clicked, this, &TProg12::SpeedButton2Click);
    connect(u.SpeedButton8, &QAbstractButton::clicked, this, &TProg12::SpeedButton8Click);

    // A keyboard path to the operator's two buttons: Tab reaches them, Space (or Enter) presses
    // the focused one, and Escape presses "СТОП" while a run is in progress.
    u.Avtom_Prog_P->setFocusPolicy(Qt::StrongFocus);
    u.Avt_Prog_St->setFocusPolicy(Qt::StrongFocus);
    // The style draws no focus mark on these styled tool buttons: a frame round the focused one.
    auto* focusFrame = new QFocusFrame(this);
    connect(qApp, &QApplication::focusChanged, focusFrame, [this, focusFrame](QWidget*, QWidget* now) {
        const bool runButton = now == ui_->Avtom_Prog_P || now == ui_->Avt_Prog_St;
        focusFrame->setWidget(runButton ? now : nullptr);
    });
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] {
        if (stationBusy() && ui_->Avtom_Prog_P->isChecked()) ui_->Avt_Prog_St->click();
    });

    rig_->attachView(*this);
    FormCreate();
}

TProg12::~TProg12() = default;

void TProg12::FormCreate() {
    rig_->lines().InitLines();
    rig_->image.EraseFill();
}

void TProg12::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (shown_ || event->spontaneous()) return;
    shown_ = true;
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // After the window has appeared, so the question is shown over it.
    QTimer::singleShot(0, this, &TProg12::FormShow);
}

void TProg12::closeEvent(QCloseEvent* event) {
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

void TProg12::keyPressEvent(QKeyEvent* event) {
    // A tool button answers Space only; Enter on the focused "ПУСК" or "СТОП" presses it too.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QWidget* focused = focusWidget();
        if (focused == ui_->Avtom_Prog_P || focused == ui_->Avt_Prog_St) {
            static_cast<QAbstractButton*>(focused)->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void TProg12::stopRun() {
    // What pressing "СТОП" does; by program, since "СТОП" is disabled while step 1 runs.
    if (ui_->Avtom_Prog_P->isChecked()) ui_->Avt_Prog_St->setChecked(true);
}

void TProg12::FormShow() {
    const std::filesystem::path path =
        settingsPath_.isEmpty() ? SettingsFileName() : std::filesystem::path(settingsPath_.toStdString());
    const Settings settings = ReadSettingsFile(path);
    ApplySettings(settings, rig_->image);
    if (windows_.applySettings) windows_.applySettings(settings);
    rig_->port().setLptBase(lptOverride_ >= 0 ? static_cast<std::uint16_t>(lptOverride_) : settings.AdrLpt);

    // A failed load is reported inside the command, so the rest still happens: the connection
    // question must not be skipped, nor the parameters button left on show.
    SpeedButton7Click();
    ui_->Gauge1->setValue(0);
    if (!serviceAccess_) ui_->Param->hide();
    if (windows_.askConnection) windows_.askConnection();
    // The operator's next step is "ПУСК": Space or Enter presses it.
    if (isVisible()) {
        activateWindow();
        ui_->Avtom_Prog_P->setFocus(Qt::OtherFocusReason);
    }
}

// ---- log pane ----

void TProg12::appendLines(const QStringList& lines) {
    if (lines.isEmpty()) return;
    QTextCursor cursor(ui_->Memokno->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    if (lineCount_ > 0) cursor.insertBlock();
    cursor.insertText(lines.join(QChar::ParagraphSeparator));
    cursor.endEditBlock();
    lineCount_ += static_cast<int>(lines.size());
    if (redrawSuspended_ == 0) {
        ui_->Memokno->moveCursor(QTextCursor::End);
        ui_->Memokno->ensureCursorVisible();
    }
}

void TProg12::log(const std::string& line) {
    rig_->journal.logLine(line);
    const QString text = QString::fromStdString(line);
    if (redrawSuspended_ > 0) {
        pending_.append(text);
        return;
    }
    appendLines({text});
}

void TProg12::clearLog() {
    pending_.clear();
    ui_->Memokno->clear();
    lineCount_ = 0;
}

void TProg12::suspendLogRedraw() {
    if (redrawSuspended_++ == 0) ui_->Memokno->setUpdatesEnabled(false);
}

void TProg12::resumeLogRedraw() {
    if (redrawSuspended_ == 0) return;
    if (--redrawSuspended_ > 0) return;
    // The lines collected meanwhile go in as one insertion, so the pane lays out and draws once.
    const QStringList lines = std::exchange(pending_, {});
    appendLines(lines);
    ui_->Memokno->setUpdatesEnabled(true);
    ui_->Memokno->moveCursor(QTextCursor::End);
    ui_->Memokno->ensureCursorVisible();
}

QStringList TProg12::logLines() const {
    QStringList lines;
    if (lineCount_ > 0) lines = ui_->Memokno->toPlainText().split(QLatin1Char('\n'));
    lines += pending_;
    return lines;
}

// ---- StationView ----

void TProg12::setProgressMax(int max) { ui_->Gauge1->setMaximum(max > 0 ? max : 0); }

void TProg12::setProgress(int position) { ui_->Gauge1->setValue(position); }

void TProg12::processMessages() {
    if (pumpClock_.isValid() && pumpClock_.elapsed() < PumpIntervalMs) return;
    QCoreApplication::processEvents();
    pumpClock_.start();
}

void TProg12::dropInputForDisabledControls() {
    // A disabled control ignores what is delivered to it now.
    QCoreApplication::processEvents();
    pumpClock_.start();
}

void TProg12::lockForRun(bool lock) {
    auto& u = *ui_;
    for (int i = 0; i < BusySetSize; ++i) {
        QWidget* w = busySet_[i];
        // "ПУСК" and "СТОП" stay as they are: one shows the run, the other stops it.
        if (w == u.Avtom_Prog_P || w == u.Avt_Prog_St) continue;
        if (lock) {
            enabledBeforeRun_[i] = w->isEnabled();
            w->setEnabled(false);
        } else {
            w->setEnabled(enabledBeforeRun_[i]);
        }
    }
}

void TProg12::messageBox(const std::string& text, const std::string& caption) {
    rig_->journal.logLine("message: " + text);
    MessageBoxRequest request;
    request.text = QString::fromStdString(text);
    request.caption = caption.empty() ? QCoreApplication::applicationName() : QString::fromStdString(caption);
    if (text == telvir::texts::WrongConnection) {
        request.icon = QMessageBox::Information;
        request.button = QMessageBox::Cancel;
    }
    ShowMessageBox(this, request);
}

void TProg12::setStatusLine(const std::string& text) { ui_->Label3->setText(QString::fromStdString(text)); }

bool TProg12::stopRequested() { return !ui_->Avtom_Prog_P->isChecked(); }

void TProg12::setBusy(Command sender, bool busy) {
    if (busy) {
        for (int i = 0; i < BusySetSize; ++i) SavedEnabled[i] = busySet_[i]->isEnabled();
        for (QWidget* w : busySet_) w->setEnabled(false);
        if (QAbstractButton* b = buttonFor(sender)) b->setEnabled(true);
    } else {
        dropInputForDisabledControls();
        for (int i = 0; i < BusySetSize; ++i) busySet_[i]->setEnabled(SavedEnabled[i]);
    }
}

QAbstractButton* TProg12::buttonFor(Command button) const {
    auto& u = *ui_;
    switch (button) {
    case Command::Program: return u.Prog;
    case Command::BlankCheck: return u.Kontr_Chist;
    case Command::ReadChip: return u.ReadChip;
    case Command::Verify: return u.Sravn;
    case Command::EraseProgramMemory: return u.EraseProgMem;
    case Command::EraseAll: return u.SpeedButton18;
    case Command::AutoRun: return u.Avtom_Prog_P;
    case Command::WriteProtection: return u.SpeedButton13;
    case Command::ReadIds: return u.SpeedButton3;
    }
    return nullptr;
}

QAbstractButton* TProg12::partnerOf(Command button) const {
    auto& u = *ui_;
    switch (button) {
    case Command::Program: return u.SpeedButton1;
    case Command::BlankCheck: return u.SpeedButton9;
    case Command::ReadChip: return u.SpeedButton14;
    case Command::Verify: return u.SpeedButton15;
    case Command::EraseProgramMemory: return u.SpeedButton16;
    case Command::EraseAll: return u.SpeedButton12;
    case Command::AutoRun: return u.Avt_Prog_St;
    case Command::WriteProtection:
    case Command::ReadIds: return nullptr;
    }
    return nullptr;
}

void TProg12::releaseButton(Command button) {
    // setChecked emits toggled, not clicked: no handler runs.
    if (QAbstractButton* partner = partnerOf(button)) partner->setChecked(true);
}

void TProg12::setIndicator(const std::string& text) { ui_->StaticText1->setText(QString::fromStdString(text)); }

void TProg12::setProtectionChoice(bool protect) {
    (protect ? ui_->RadioButton2 : ui_->RadioButton1)->setChecked(true);
}

bool TProg12::protectionChosen() { return ui_->RadioButton2->isChecked(); }

void TProg12::pageButtonPressed(int page) {
    for (int i = 0; i < static_cast<int>(pageButtons_.size()); ++i) pageButtons_[i]->setEnabled(i != page);
}

void TProg12::setServiceControlsVisible(bool visible) {
    auto& u = *ui_;
    for (QWidget* w : {static_cast<QWidget*>(u.EraseProgMem), static_cast<QWidget*>(u.Kontr_Chist),
                       static_cast<QWidget*>(u.Prog), static_cast<QWidget*>(u.ReadChip),
                       static_cast<QWidget*>(u.Sravn), static_cast<QWidget*>(u.SpeedButton7),
                       static_cast<QWidget*>(u.Panel4), static_cast<QWidget*>(u.GroupBox1),
                       static_cast<QWidget*>(u.GroupBox3)})
        w->setVisible(visible);
    u.SpeedButton5->setEnabled(visible);
}

// ---- handlers ----

bool TProg12::stationBusy() { return rig_->attached() && rig_->station().Busy(); }

bool TProg12::imageReadyForWriting() {
    if (imageLoaded_) return true;
    MessageBoxRequest request;
    request.text = QString::fromUtf8(windowTexts::ImageNotLoaded);
    if (!imageProblem_.isEmpty()) request.text += QStringLiteral("\n\n") + imageProblem_;
    request.caption = QCoreApplication::applicationName();
    request.icon = QMessageBox::Warning;
    ShowMessageBox(this, request);
    return false;
}

bool TProg12::imageReady(Command button) {
    // A click during another command is the core's to refuse, as before.
    if (stationBusy() || imageReadyForWriting()) return true;
    releaseButton(button);
    return false;
}

// A click that arrives while another command runs is refused by the core, which also releases
// the clicked button unless it belongs to the running command.
// Each device command is recorded in the production journal when one is kept.
void TProg12::ProgClick() {
    if (imageReady(Command::Program)) rig_->recorded("program", [this] { return rig_->station().program(); });
}
void TProg12::ReadChipClick() { rig_->recorded("read", [this] { return rig_->station().readChip(); }); }
void TProg12::Kontr_ChistClick() { rig_->recorded("blank-check", [this] { return rig_->station().blankCheck(); }); }
void TProg12::SravnClick() { rig_->recorded("verify", [this] { return rig_->station().verify(); }); }
void TProg12::EraseProgMemClick() {
    if (imageReady(Command::EraseProgramMemory))
        rig_->recorded("erase", [this] { return rig_->station().eraseProgramMemory(); });
}
void TProg12::SpeedButton12Click() {
    if (imageReady(Command::EraseAll))
        rig_->recorded("erase-all", [this] { return rig_->station().eraseAll(); });
}

void TProg12::SpeedButton13Click() {
    if (!imageReady(Command::WriteProtection)) return;
    // Nothing chosen to do touches no chip.
    if (!protectionChosen()) {
        rig_->station().writeProtection();
        return;
    }
    rig_->recorded("config write", [this] { return rig_->station().writeProtection(); });
}

void TProg12::SpeedButton3Click() { rig_->recorded("id read", [this] { return rig_->station().readIds(); }); }

void TProg12::SpeedButton7Click() {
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

void TProg12::ConfigClick() {
    if (stationBusy()) return;
    if (windows_.showConfig) windows_.showConfig();
}

void TProg12::ParamClick() {
    if (stationBusy()) return;
    if (windows_.setDebugStop) windows_.setDebugStop();
    if (windows_.showParam) windows_.showParam();
}

void TProg12::Otl_oborudClick() {
    // The debug window drives the adapter lines by hand; never in the middle of a run.
    if (stationBusy()) return;
    if (windows_.showDebug) windows_.showDebug();
}

void TProg12::Avtom_Prog_PClick() {
    // A second press during the run is the core's to refuse.
    if (stationBusy()) {
        rig_->station().autoRun();
        return;
    }
    if (!imageReady(Command::AutoRun)) return;
    lockForRun(true);
    rig_->recordedAuto();
    dropInputForDisabledControls();
    lockForRun(false);
}

void TProg12::showPage(int page) { rig_->station().showPage(page); }

void TProg12::SpeedButton5Click() { showPage(0); }
void TProg12::SpeedButton6Click() { showPage(1); }
void TProg12::SpeedButton2Click() { showPage(2); }
void TProg12::SpeedButton8Click() { showPage(3); }

} // namespace telvir::app
