/*
 * A settings dialog that shows a serial number kept as three bytes, edits a port base address in a
 * hex-only field, and picks two file paths through reusable file dialogs. Service controls appear
 * only after an access code is typed. Each non-spontaneous show runs FormShow, which builds zavN_
 * from serial_. Stepping and the write buttons work on zavN_, and done() runs FormClose once,
 * which packs zavN_ back into serial_, asks for an image reload and applies the port address. Key
 * presses in Edit4 pass through eventFilter and Edit4Key, and a validator backs them up.
 */
#include "settings/ui/form_param.h"

#include "common/text_format.h"
#include "image/hex_digit.h"
#include "settings/ui/param_texts.h"
#include "ui_param.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScreen>
#include <QMessageBox>
#include <QRegularExpressionValidator>
#include <QStyle>

namespace telvir {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// A file-dialog filter written as "description|patterns" becomes Qt's "description (patterns)".
QString DialogFilter(const char* filter) {
    // A filter such as "Images|*.bin;*.hex" becomes "Images (*.bin *.hex)". Text without a bar is
    // returned unchanged.
    const QString text = QString::fromUtf8(filter);
    const qsizetype bar = text.indexOf(u'|');
    if (bar < 0) return text;
    QString patterns = text.mid(bar + 1);
    patterns.replace(u';', u' ');
    return text.left(bar) + QStringLiteral(" (") + patterns + u')';
}

QFileDialog* MakeDialog(QWidget* parent, const char* filter) {
    // Parented to the form, so it is created once, reused by every exec() and deleted with the
    // form.
    auto* dialog = new QFileDialog(parent);
    dialog->setNameFilter(DialogFilter(filter));
    dialog->setFileMode(QFileDialog::ExistingFile);
    // The selection-change signal is only emitted by Qt's own dialog.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    return dialog;
}

void DefaultMessageBox(QWidget* parent, const QString& text) {
    // Modal: blocks until the user presses OK.
    QMessageBox box(QMessageBox::Information, QCoreApplication::applicationName(), text,
                    QMessageBox::Ok, parent);
    box.exec();
}

// Select all, copy, cut, paste, undo and redo: the field handles them itself; a paste that is not
// all hex digits is refused by its validator.
bool IsFieldEditingKey(const QKeyEvent* event) {
    for (const auto key : {QKeySequence::SelectAll, QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste,
                           QKeySequence::Undo, QKeySequence::Redo})
        if (event->matches(key)) return true;
    return false;
}

} // namespace

// Each character's HexDigitValue is shifted in as a low nibble, and only 16 bits are kept. For
// digits valued 0..15 the last four digits decide the result: "12345" gives 2345h, and "378" gives
// 378h.
std::uint16_t PortAddressFromText(const QString& text) {
    unsigned value = 0;
    const QByteArray upper = text.toUpper().toLatin1();
    for (char c : upper) {
        value = ((value << 4) ^ (static_cast<unsigned>(HexDigitValue(c)) & 0xFFu)) & 0xFFFFu;
    }
    return static_cast<std::uint16_t>(value);
}

TForm_Param::TForm_Param(Port& port, IdSequences& ids, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TForm_Param>()), port_(&port), ids_(&ids),
      messageBox_(DefaultMessageBox) {
    ui_->setupUi(this);
    // System menu only: a close box, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    // Panel1 and the two labels only show these colours if they fill their background.
    QPalette red = ui_->Panel1->palette();
    red.setColor(QPalette::Window, Qt::red);
    ui_->Panel1->setPalette(red);
    for (QWidget* label : {static_cast<QWidget*>(ui_->Label9), static_cast<QWidget*>(ui_->Label11)}) {
        QPalette white = label->palette();
        white.setColor(QPalette::Window, Qt::white);
        label->setPalette(white);
    }
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    ui_->SpeedButton17->setIcon(open);
    ui_->SpeedButton1->setIcon(open);

    openDialog1_ = MakeDialog(this, param_texts::ImageFilter);
    openDialog2_ = MakeDialog(this, param_texts::DataFilter);
    connect(openDialog1_, &QFileDialog::currentChanged, this, &TForm_Param::OpenDialog1SelectionChange);
    connect(openDialog2_, &QFileDialog::currentChanged, this, &TForm_Param::OpenDialog2SelectionChange);

    // Shown or hidden together by SpeedButton3Click according to the access code.
    serviceControls_ = {ui_->SpeedButton4,  ui_->SpeedButton7,  ui_->SpeedButton13, ui_->SpeedButton21,
                        ui_->SpeedButton22, ui_->SpeedButton23, ui_->SpeedButton20, ui_->SpeedButton24,
                        ui_->SpeedButton25, ui_->Label10,       ui_->Label9,        ui_->Label11,
                        ui_->Label12};

    connect(ui_->SpeedButton13, &QAbstractButton::clicked, this, &TForm_Param::SpeedButton13Click);
    connect(ui_->SpeedButton20, &QAbstractButton::clicked, this, &TForm_Param::SpeedButton20Click);
    connect(ui_->SpeedButton23, &QAbstractButton::clicked, this, &TForm_Param::SpeedButton23Click);
    connect(ui_->SpeedButton24, &QAbstractButton::clicked, this, &TForm_Param::SpeedButton24Click);
    connect(ui_->SpeedButton25, &QAbstractButton::clicked, this, &TForm_Param::SpeedButton25Click);
    connect(ui_->SpeedButton7, &QAbstractButton::clicked, this, &TForm_Param::SpeedButton7Click);
    connect(ui_->SpeedButton21, &QAbstractButton::clicked, this, &TForm_Param::SpeedButton21Click);
    connect(ui_->SpeedButton22, &QAbstractButton::clicked, this, &TForm_Param::SpeedButton22Click);
    connect(ui_->SpeedButton17, &QAbstractButton::clicked, this, &TForm_Param::SpeedButton17Click);
    connect(ui_->SpeedButton1, &QAbstractButton::clicked, this, &TForm_Param::SpeedButton1Click);
    connect(ui_->SpeedButton3, &QAbstractButton::clicked, this, &TForm_Param::SpeedButton3Click);
    connect(ui_->SpeedButton4, &QAbstractButton::clicked, this, &TForm_Param::SpeedButton4Click);

    // Pasting, dropping or an input method would get round the key filter.
    ui_->Edit4->setAttribute(Qt::WA_InputMethodEnabled, false);
    // Routes Edit4's key presses and shortcut overrides to eventFilter below.
    ui_->Edit4->installEventFilter(this);
    // And whatever still inserts text (a middle-click paste of the X selection) cannot bring in
    // anything but hex digits.
    ui_->Edit4->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9A-Fa-f]*")), ui_->Edit4));
}

TForm_Param::~TForm_Param() = default;

void TForm_Param::applySettings(const Settings& settings) {
    ui_->Edit1->setText(QString::fromStdString(settings.Edit1));
    // serial_ holds the serial high byte first. FormShow combines the bytes and FormClose splits
    // them again.
    serial_ = {settings.ByteZavN1, settings.ByteZavN2, settings.ByteZavN3};
}

// Shows or hides only the access-code field and its button, not the service controls themselves.
void TForm_Param::setServiceAccess(bool on) {
    ui_->Edit3->setVisible(on);
    ui_->SpeedButton3->setVisible(on);
}

void TForm_Param::FormShow() {
    open_ = true;
    // Bytes 01h, 02h, 03h give 010203h (66051).
    zavN_ = static_cast<std::uint32_t>(serial_[0]) * 65536u + static_cast<std::uint32_t>(serial_[1]) * 256u +
            serial_[2];
    showSerial();
    // Bit 23 is shown on its own in Label11. showSerial shows the low 23 bits beside the full
    // value.
    ui_->Label11->setText((zavN_ & 0x800000u) ? QStringLiteral("1") : QStringLiteral("0"));
    ui_->Edit4->setText(Q(FormatText(param_texts::PortFormat, port_->LptBase())));
}

void TForm_Param::showSerial() {
    ui_->Label9->setText(Q(FormatText(param_texts::SerialFormat, zavN_ & 0x7FFFFFu, zavN_)));
}

void TForm_Param::step(std::int32_t delta) {
    zavN_ += static_cast<std::uint32_t>(delta);  // modulo 2^32
    showSerial();
}

void TForm_Param::SpeedButton7Click() {
    // With no writeAllowed_ hook the write goes ahead. A refusal returns before idCommandFinished
    // is emitted.
    if (writeAllowed_ && !writeAllowed_()) return;
    auto run = [this] { ids_->WriteSerial(zavN_); };
    // recorder_, when set, is given a label, a note and the action, and is expected to run it. The
    // note gives the low 24 bits of the serial.
    if (recorder_)
        recorder_("serial write", "serial " + std::to_string(zavN_ & 0xFFFFFF) + " written, not read back", run);
    else
        run();
    emit idCommandFinished();
}

void TForm_Param::SpeedButton21Click() {
    if (writeAllowed_ && !writeAllowed_()) return;
    auto run = [this] { ids_->WrId(); };
    if (recorder_)
        recorder_("id words write", "ID words 1..3 written, not read back", run);
    else
        run();
    emit idCommandFinished();
}

void TForm_Param::SpeedButton22Click() {
    // The read text replaces the serial in Label9 until the next showSerial.
    auto run = [this] { ui_->Label9->setText(Q(ids_->RdId())); };
    if (recorder_)
        recorder_("id read", {}, run);
    else
        run();
    emit idCommandFinished();
}

// The result of exec() is ignored. Edit1 is filled through currentChanged as the user highlights
// files, so a highlighted file stays in Edit1 even after Cancel.
void TForm_Param::SpeedButton17Click() { openDialog1_->exec(); }

void TForm_Param::SpeedButton1Click() { openDialog2_->exec(); }

namespace {
// Qt's dialog also reports a highlighted folder; the path fields only take files.
bool NamesAFile(const QString& path) { return !path.isEmpty() && !QFileInfo(path).isDir(); }
} // namespace

void TForm_Param::OpenDialog1SelectionChange(const QString& path) {
    if (NamesAFile(path)) ui_->Edit1->setText(path);
}

void TForm_Param::OpenDialog2SelectionChange(const QString& path) {
    if (NamesAFile(path)) ui_->Edit2->setText(path);
}

// Reads, checks and applies the port address from Edit4. It runs from Enter in the field and from
// FormClose.
void TForm_Param::SetAdrCom() {
    const QString text = ui_->Edit4->text();
    // An empty field leaves the port as it was. It only warns, clears the field and moves the
    // focus to the form.
    if (text.isEmpty()) {
        messageBox_(this, QString::fromUtf8(param_texts::NoPortAddress));
        ui_->Edit4->clear();
        setFocus();
        return;
    }
    const std::uint16_t base = PortAddressFromText(text);
    // On refusal the field is reset to the address the port still has, and lptBaseChanged is not
    // emitted.
    if (!port_->setLptBase(base)) {
        // Not a parallel port, or another program drives it: the port stays where it was.
        messageBox_(this, QString::fromStdString(port_->refusal()));
        ui_->Edit4->setText(Q(FormatText(param_texts::PortFormat, port_->LptBase())));
        return;
    }
    emit lptBaseChanged(base);
}

void TForm_Param::SpeedButton3Click() {
    // A wrong or empty code hides every service control and disables the image path and its
    // button. The field is cleared either way.
    const bool open = ui_->Edit3->text() == QString::fromUtf8(param_texts::AccessCode);
    for (QWidget* control : serviceControls_) control->setVisible(open);
    ui_->Edit1->setEnabled(open);
    ui_->SpeedButton17->setEnabled(open);
    // Only the closing case is announced here; SpeedButton4 announces the opening one.
    if (!open) emit serviceControlsRequested(false);
    ui_->Edit3->clear();
}

void TForm_Param::SpeedButton4Click() { emit serviceControlsRequested(true); }

void TForm_Param::FormClose() {
    open_ = false;
    // Bits 24..31 of zavN_ are dropped, so a step that wrapped past FFFFFFh keeps only its low
    // three bytes.
    serial_ = {static_cast<std::uint8_t>(zavN_ >> 16), static_cast<std::uint8_t>(zavN_ >> 8),
               static_cast<std::uint8_t>(zavN_)};
    emit imageReloadRequested();
    // Runs last, after the reload request, so a rejected address still leaves serial_ saved.
    SetAdrCom();
}

void TForm_Param::done(int result) {
    // open_ is cleared in FormClose, so a second done() without a new show does not save or apply
    // again.
    if (open_) FormClose();
    QDialog::done(result);
}

void TForm_Param::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as a restore, so the dialog keeps its
    // position and its edited state.
    if (event->spontaneous()) return;
    if (QScreen* desktop = screen()) move(desktop->availableGeometry().center() - rect().center());
    FormShow();
}

bool TForm_Param::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->Edit4 && event->type() == QEvent::KeyPress) {
        // True consumes the key before the field sees it.
        return Edit4Key(static_cast<QKeyEvent*>(event));
    }
    // The field's own editing shortcuts (select all, copy, paste, undo) stay with the field rather
    // than any shortcut of the window; the validator keeps a paste to hex digits.
    if (watched == ui_->Edit4 && event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the shortcut to the field as a key press instead
        // of firing a window shortcut. Returning false lets the event go on.
        if (IsFieldEditingKey(static_cast<QKeyEvent*>(event))) event->accept();
        return false;
    }
    return QDialog::eventFilter(watched, event);
}

bool TForm_Param::Edit4Key(QKeyEvent* event) {
    // Consumed, so Enter applies the address without also triggering the dialog's default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        SetAdrCom();
        return true;
    }
    const QString text = event->text();
    // Ctrl, Alt or Meta held with the key.
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Keys that type no character (arrows, Home, End, Delete) move and delete as usual; any other
    // character or command key, Backspace included, is dropped.
    if (IsFieldEditingKey(event)) return false;
    // Escape types no character: it goes on to the window, which closes.
    if (event->key() == Qt::Key_Escape) return false;
    // Tab moves the focus on; it never reaches the field as a character.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) && !command) return false;
    if (event->key() == Qt::Key_Delete && !command) return false;
    // A single unmodified character passes only if it is a hex digit. Backspace arrives as one
    // non-hex character and is dropped.
    if (text.size() == 1 && !command) {
        const QChar c = text.front();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        return !hex;
    }
    // Remaining keys are consumed if they type text or carry a modifier. Keys such as arrows, Home
    // and End, which have neither, pass to the field.
    return !text.isEmpty() || command;
}

} // namespace telvir
