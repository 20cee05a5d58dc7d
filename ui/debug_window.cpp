/*
 * A dialog for driving the adapter by hand. Each line button flips a flag kept here, shows it as
 * the button's checked state and passes it to the adapter lines. The test and read commands go
 * through the Icsp object, and the read loops repeat until the stop flag `debugStop_` is set.
 * Pending messages run on every pass, so "Завершить", closing the window or `done` can set that
 * flag and end a loop.
 */
#include "ui/debug_window.h"

#include "common/text_format.h"
#include "ui_debug_window.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QScreen>

#include <chrono>
#include <thread>

namespace telvir {

// The Icsp, its lines and the view are kept as pointers, so all three must outlive the window.
DebugWindow::DebugWindow(Icsp& icsp, StationView& ui, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::DebugWindow>()), icsp_(&icsp), lines_(&icsp.lines()),
      hooks_(&ui) {
    ui_->setupUi(this);
    // System menu only: a close box, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    QPalette warning = ui_->warningLabel->palette();
    warning.setColor(QPalette::Window, Qt::white);
    warning.setColor(QPalette::WindowText, Qt::red);
    ui_->warningLabel->setPalette(warning);

    // The group is exclusive, so only one of the three loop buttons stays checked at a time; its
    // parent is the dialog, which deletes it.
    auto* group1 = new QButtonGroup(this);
    group1->setExclusive(true);
    group1->addButton(ui_->loadDataButton);
    group1->addButton(ui_->readDataButton);
    group1->addButton(ui_->finishButton);

    connect(ui_->mclrButton, &QAbstractButton::clicked, this, &DebugWindow::mclrClicked);
    connect(ui_->rb6Button, &QAbstractButton::clicked, this, &DebugWindow::rb6Clicked);
    connect(ui_->rb7Button, &QAbstractButton::clicked, this, &DebugWindow::rb7Clicked);
    connect(ui_->strobeButton, &QAbstractButton::clicked, this, &DebugWindow::strobeClicked);
    connect(ui_->readEchoButton, &QAbstractButton::clicked, this, &DebugWindow::readEchoClicked);
    connect(ui_->programTestButton, &QAbstractButton::clicked, this, &DebugWindow::programTestClicked);
    connect(ui_->readTestButton, &QAbstractButton::clicked, this, &DebugWindow::readTestClicked);
    connect(ui_->loadDataButton, &QAbstractButton::clicked, this, &DebugWindow::loadDataClicked);
    connect(ui_->readDataButton, &QAbstractButton::clicked, this, &DebugWindow::readDataClicked);
    connect(ui_->finishButton, &QAbstractButton::clicked, this, &DebugWindow::finishClicked);
}

DebugWindow::~DebugWindow() = default;

void DebugWindow::mclrClicked() {
    // The state is kept here and forced onto the button, so the two always agree: the first click
    // sets `mclr_` true, checks the button and calls `SetVpp(true)`.
    mclr_ = !mclr_;
    ui_->mclrButton->setChecked(mclr_);
    lines_->SetVpp(mclr_);
}

void DebugWindow::rb6Clicked() {
    rb6_ = !rb6_;
    ui_->rb6Button->setChecked(rb6_);
    lines_->SetClock(rb6_);
}

void DebugWindow::rb7Clicked() {
    rb7_ = !rb7_;
    ui_->rb7Button->setChecked(rb7_);
    lines_->SetData(rb7_);
}

void DebugWindow::strobeClicked() {
    strobe_ = !strobe_;
    ui_->strobeButton->setChecked(strobe_);
    lines_->SetStrobe(strobe_);
}

void DebugWindow::readEchoClicked() {
    // The echo value is formatted with `EchoFormat` and replaces the label's text.
    ui_->echoLabel->setText(QString::fromStdString(FormatText(debug_texts::EchoFormat, lines_->GetEcho())));
}

void DebugWindow::programTestClicked() {
    // With no check set, `ok` is true; when one is set, `EndOperation` runs whether or not
    // `Ensure` passed.
    const bool ok = !tickCheck_ || tickCheck_->Ensure(*hooks_);
    if (tickCheck_) tickCheck_->EndOperation();
    if (!ok) return;
    lines_->EnterProgMode(EntryVariant::F);
    debugStop_ = false;
    icsp_->SetTblPtr(0x38);
    icsp_->WriteData16(0x1234);
    icsp_->SendCommand(icsp::CmdTableReadDec, true);
    // The two byte reads are combined high byte first: high 3 and low 5 give 3*256+5 = 773, logged
    // as "Чип=0305".
    const unsigned high = icsp_->ReadData8();
    icsp_->SendCommand(icsp::CmdTableRead, false);
    const unsigned low = icsp_->ReadData8();
    hooks_->log(FormatText(debug_texts::ChipFormat, high * 256 + low));
    lines_->ExitProgMode(ExitForm::Short);
}

void DebugWindow::readTestClicked() {
    const bool ok = !tickCheck_ || tickCheck_->Ensure(*hooks_);
    if (tickCheck_) tickCheck_->EndOperation();
    if (!ok) return;
    lines_->EnterProgMode(EntryVariant::F);
    debugStop_ = false;
    icsp_->SetTblPtr(0);
    // Each pass handles pending messages first, so a stop request ends the loop before the next
    // read sequence starts.
    while (!processMessages()) {
        icsp_->SendCommand(icsp::CmdTableReadInc, false);
        icsp_->ReadData8();
    }
    lines_->ExitProgMode(ExitForm::Short);
}

void DebugWindow::loadDataClicked() {
    // Clearing the flag keeps a stop left over from an earlier loop from ending this one at once.
    debugStop_ = false;
    // Nothing but messages to wait for, so wait for them instead of spinning.
    while (!debugStop_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void DebugWindow::readDataClicked() {
    debugStop_ = false;
    while (!processMessages()) {
        icsp_->SendCommand(icsp::CmdTableReadInc, false);
        icsp_->ReadData8();
    }
    // Once the loop has ended, the clock line is set low and the data line high.
    lines_->SetClock(0);
    lines_->SetData(1);
}

void DebugWindow::finishClicked() { debugStop_ = true; }

void DebugWindow::closing() { debugStop_ = true; }

void DebugWindow::done(int result) {
    // `accept` and `reject` also pass through here, so a loop still running in an outer handler
    // sees the stop flag and returns.
    closing();
    QDialog::done(result);
}

void DebugWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only a show requested by the program centres the window on its screen's available area; a
    // show from the window system leaves it where it is.
    if (event->spontaneous()) return;
    if (QScreen* desktop = screen()) move(desktop->availableGeometry().center() - rect().center());
}

void DebugWindow::closeEvent(QCloseEvent* event) {
    closing();
    QDialog::closeEvent(event);
}

bool DebugWindow::processMessages() {
    // Pending events can set `debugStop_` through `finishClicked` or `closing`, so the flag is
    // checked only after they have run.
    QCoreApplication::processEvents();
    // The read loops repeat a short sequence for an instrument to watch; between repeats the
    // program sleeps a little instead of spinning a whole core on the port.
    if (!debugStop_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return debugStop_;
}

} // namespace telvir
