/*
 * A debugging dialog: four toggle buttons each flip a stored state and drive one adapter line, and
 * one button shows the echo input. Two buttons run the tick check and then a programming-mode
 * sequence. The read loops and the "Load Data" wait repeat until `debugStop_` is set by
 * "Завершить", closing, or done(). processMessages pumps window events inside those loops so that
 * those clicks can arrive.
 */
#include "icsp/ui/form_otladka.h"

#include "common/text_format.h"
#include "ui_otladka.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QScreen>

#include <chrono>
#include <thread>

namespace telvir {

TForm_otladka::TForm_otladka(Icsp& icsp, StationView& ui, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TForm_otladka>()), icsp_(&icsp), lines_(&icsp.lines()),
      hooks_(&ui) {
    ui_->setupUi(this);
    // System menu only: a close box, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    QPalette warning = ui_->StaticText1->palette();
    warning.setColor(QPalette::Window, Qt::white);
    warning.setColor(QPalette::WindowText, Qt::red);
    ui_->StaticText1->setPalette(warning);

    // The dialog owns the group through its parent. Only one of "Load Data", "Read Data" and
    // "Завершить" shows as checked at a time.
    auto* group1 = new QButtonGroup(this);
    group1->setExclusive(true);
    group1->addButton(ui_->Data);
    group1->addButton(ui_->Zad);
    group1->addButton(ui_->Zaverch);

    connect(ui_->SpeedButton1, &QAbstractButton::clicked, this, &TForm_otladka::SpeedButton1Click);
    connect(ui_->SpeedButton2, &QAbstractButton::clicked, this, &TForm_otladka::SpeedButton2Click);
    connect(ui_->SpeedButton3, &QAbstractButton::clicked, this, &TForm_otladka::SpeedButton3Click);
    connect(ui_->SpeedButton4, &QAbstractButton::clicked, this, &TForm_otladka::SpeedButton4Click);
    connect(ui_->SpeedButton5, &QAbstractButton::clicked, this, &TForm_otladka::SpeedButton5Click);
    // Cross-wired on purpose: the button captioned "Prog a0 d55" is SpeedButton7.
    connect(ui_->SpeedButton7, &QAbstractButton::clicked, this, &TForm_otladka::SpeedButton6Click);
    // The shift continues here: SpeedButton8 runs SpeedButton7Click ("Read a0").
    connect(ui_->SpeedButton8, &QAbstractButton::clicked, this, &TForm_otladka::SpeedButton7Click);
    connect(ui_->Data, &QAbstractButton::clicked, this, &TForm_otladka::DataClick);
    connect(ui_->Zad, &QAbstractButton::clicked, this, &TForm_otladka::ZadClick);
    connect(ui_->Zaverch, &QAbstractButton::clicked, this, &TForm_otladka::ZaverchClick);
}

TForm_otladka::~TForm_otladka() = default;

void TForm_otladka::SpeedButton1Click() {
    // The stored state is flipped first and then forced onto the button, so the button shows the
    // state the line was driven to.
    mclr_ = !mclr_;
    ui_->SpeedButton1->setChecked(mclr_);
    lines_->SetVpp(mclr_);
}

void TForm_otladka::SpeedButton2Click() {
    rb6_ = !rb6_;
    ui_->SpeedButton2->setChecked(rb6_);
    lines_->SetClock(rb6_);
}

void TForm_otladka::SpeedButton3Click() {
    rb7_ = !rb7_;
    ui_->SpeedButton3->setChecked(rb7_);
    lines_->SetData(rb7_);
}

void TForm_otladka::SpeedButton4Click() {
    wrZad_ = !wrZad_;
    ui_->SpeedButton4->setChecked(wrZad_);
    lines_->SetStrobe(wrZad_);
}

void TForm_otladka::SpeedButton5Click() {
    // One echo read per click, shown in the label and not logged.
    ui_->Label1->setText(QString::fromStdString(FormatText(debug_texts::EchoFormat, lines_->GetEcho())));
}

void TForm_otladka::SpeedButton6Click() {
    // The check is ended right after it runs, so every click measures afresh. EndOperation turns
    // fast phases off, so the sequence always runs at station phases with the holds the check set.
    // A refusal returns before Vpp is raised, and with no check set the sequence runs unchecked.
    const bool ok = !tickCheck_ || tickCheck_->Ensure(*hooks_);
    if (tickCheck_) tickCheck_->EndOperation();
    if (!ok) return;
    lines_->EnterProgMode(EntryVariant::F);
    debugStop_ = false;
    icsp_->SetTblPtr(0x38);
    icsp_->WriteData16(0x1234);
    icsp_->SendCommand(icsp::CmdTableReadDec, true);
    // The high byte is read first by the decrementing command, then the low byte. For example,
    // high 12h and low 34h log Чип=1234.
    const unsigned high = icsp_->ReadData8();
    icsp_->SendCommand(icsp::CmdTableRead, false);
    const unsigned low = icsp_->ReadData8();
    hooks_->log(FormatText(debug_texts::ChipFormat, high * 256 + low));
    lines_->ExitProgMode(ExitForm::Short);
}

void TForm_otladka::SpeedButton7Click() {
    const bool ok = !tickCheck_ || tickCheck_->Ensure(*hooks_);
    if (tickCheck_) tickCheck_->EndOperation();
    if (!ok) return;
    lines_->EnterProgMode(EntryVariant::F);
    debugStop_ = false;
    icsp_->SetTblPtr(0);
    // Reads run from table pointer 0 onward and are discarded, repeating until a stop for an
    // instrument to watch.
    while (!processMessages()) {
        icsp_->SendCommand(icsp::CmdTableReadInc, false);
        icsp_->ReadData8();
    }
    lines_->ExitProgMode(ExitForm::Short);
}

void TForm_otladka::DataClick() {
    debugStop_ = false;
    // Nothing but messages to wait for, so wait for them instead of spinning.
    while (!debugStop_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void TForm_otladka::ZadClick() {
    // Runs the same read loop as "Read a0", but with no tick check and no programming-mode entry
    // or exit. Afterwards it leaves the clock low and the data line high.
    debugStop_ = false;
    while (!processMessages()) {
        icsp_->SendCommand(icsp::CmdTableReadInc, false);
        icsp_->ReadData8();
    }
    lines_->SetClock(0);
    lines_->SetData(1);
}

void TForm_otladka::ZaverchClick() { debugStop_ = true; }

void TForm_otladka::FormClose() { debugStop_ = true; }

// Setting the stop flag here ends any running loop when the dialog is accepted or rejected.
void TForm_otladka::done(int result) {
    FormClose();
    QDialog::done(result);
}

void TForm_otladka::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only shows the program asks for are centred; spontaneous shows from the window system keep
    // the dialog where it is.
    if (event->spontaneous()) return;
    if (QScreen* desktop = screen()) move(desktop->availableGeometry().center() - rect().center());
}

void TForm_otladka::closeEvent(QCloseEvent* event) {
    FormClose();
    QDialog::closeEvent(event);
}

bool TForm_otladka::processMessages() {
    // Events are processed before the flag is read, so a click already queued ends the loop on
    // this pass. The sleep is skipped once stopping.
    QCoreApplication::processEvents();
    // The read loops repeat a short sequence for an instrument to watch; between repeats the
    // program sleeps a little instead of spinning a whole core on the port.
    if (!debugStop_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return debugStop_;
}

} // namespace telvir
