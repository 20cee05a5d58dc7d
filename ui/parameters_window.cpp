/*
 * Runs the parameters dialog, which edits the image and data file paths, the parallel port address
 * and a 24-bit serial number with its ID-location commands, and reports to the main window only
 * through signals. applySettings stores the three serial bytes; each non-spontaneous show rebuilds
 * serialNumber_ from them and fills the serial and port fields. The step buttons change
 * serialNumber_, and done calls closing once per opening, which packs the number back into the
 * bytes, asks for the image reload and applies the port address. Chip commands pass through the
 * optional writeAllowed_ check and the optional recorder_.
 */
#include "ui/parameters_window.h"
#include "ui/window_texts.h"

#include "common/text_format.h"
#include "image/hex_digit.h"
#include "ui/parameters_texts.h"
#include "ui_parameters_window.h"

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
    // For " .bin|*.bin" the text before the bar is kept and the patterns are wrapped, giving "
    // .bin (*.bin)"; a filter with no bar is passed on unchanged.
    const QString text = QString::fromUtf8(filter);
    const qsizetype bar = text.indexOf(u'|');
    if (bar < 0) return text;
    QString patterns = text.mid(bar + 1);
    // Qt separates patterns with spaces, so "*.hex;*.bin;*.crp" becomes "*.hex *.bin *.crp".
    patterns.replace(u';', u' ');
    return text.left(bar) + QStringLiteral(" (") + patterns + u')';
}

QFileDialog* MakeDialog(QWidget* parent, const char* filter) {
    // Parented to the window, so the dialog is built once and reused by every browse click.
    auto* dialog = new QFileDialog(parent);
    dialog->setNameFilter(DialogFilter(filter));
    dialog->setFileMode(QFileDialog::ExistingFile);
    // The selection-change signal is only emitted by Qt's own dialog.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    return dialog;
}

// The default handler: an information icon, the station's caption and one OK button, blocking
// until answered.
void DefaultMessageBox(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Information, QString::fromUtf8(app::startupTexts::BoxCaption), text,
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

// With digit values below 16, "3BC" builds 0x3, then 0x3B, then 0x3BC; only the last four
// characters survive the 16-bit mask, so "12345" gives 0x2345.
std::uint16_t PortAddressFromText(const QString& text) {
    unsigned value = 0;
    const QByteArray upper = text.toUpper().toLatin1();
    for (char c : upper) {
        // The XOR lands on the four bits just freed by the shift, so it acts as adding the digit.
        value = ((value << 4) ^ (static_cast<unsigned>(HexDigitValue(c)) & 0xFFu)) & 0xFFFFu;
    }
    return static_cast<std::uint16_t>(value);
}

ParametersWindow::ParametersWindow(Port& port, IdSequences& ids, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ParametersWindow>()), port_(&port), ids_(&ids),
      messageBox_(DefaultMessageBox) {
    ui_->setupUi(this);
    // System menu only: a close box, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    QPalette red = ui_->serialRule->palette();
    red.setColor(QPalette::Window, Qt::red);
    ui_->serialRule->setPalette(red);
    for (QWidget* label : {static_cast<QWidget*>(ui_->serialLabel), static_cast<QWidget*>(ui_->serial2Label)}) {
        QPalette white = label->palette();
        white.setColor(QPalette::Window, Qt::white);
        label->setPalette(white);
    }
    const QIcon open = style()->standardIcon(QStyle::SP_DirOpenIcon);
    ui_->browseImageButton->setIcon(open);
    ui_->browseDataButton->setIcon(open);

    // currentChanged fires for every highlighted entry, so the path fields follow the highlight
    // while the dialog is open, not only when it is accepted.
    imageFileDialog_ = MakeDialog(this, param_texts::ImageFilter);
    dataFileDialog_ = MakeDialog(this, param_texts::DataFilter);
    connect(imageFileDialog_, &QFileDialog::currentChanged, this, &ParametersWindow::imageFileChosen);
    connect(dataFileDialog_, &QFileDialog::currentChanged, this, &ParametersWindow::dataFileChosen);

    // activationClicked walks this list; serviceControls() hands the same thirteen controls to
    // callers.
    serviceControls_ = {ui_->activation2Button,  ui_->setSerialButton,  ui_->plus100Button, ui_->writeIdsButton,
                        ui_->readIdsButton, ui_->plus1Button, ui_->plus10Button, ui_->minus1Button,
                        ui_->minus10Button, ui_->serialTitleLabel,       ui_->serialLabel,        ui_->serial2Label,
                        ui_->serial2TitleLabel};

    connect(ui_->plus100Button, &QAbstractButton::clicked, this, &ParametersWindow::plus100Clicked);
    connect(ui_->plus10Button, &QAbstractButton::clicked, this, &ParametersWindow::plus10Clicked);
    connect(ui_->plus1Button, &QAbstractButton::clicked, this, &ParametersWindow::plus1Clicked);
    connect(ui_->minus1Button, &QAbstractButton::clicked, this, &ParametersWindow::minus1Clicked);
    connect(ui_->minus10Button, &QAbstractButton::clicked, this, &ParametersWindow::minus10Clicked);
    connect(ui_->setSerialButton, &QAbstractButton::clicked, this, &ParametersWindow::setSerialClicked);
    connect(ui_->writeIdsButton, &QAbstractButton::clicked, this, &ParametersWindow::writeIdsClicked);
    connect(ui_->readIdsButton, &QAbstractButton::clicked, this, &ParametersWindow::readIdsClicked);
    connect(ui_->browseImageButton, &QAbstractButton::clicked, this, &ParametersWindow::browseImageClicked);
    connect(ui_->browseDataButton, &QAbstractButton::clicked, this, &ParametersWindow::browseDataClicked);
    connect(ui_->activationButton, &QAbstractButton::clicked, this, &ParametersWindow::activationClicked);
    connect(ui_->activation2Button, &QAbstractButton::clicked, this, &ParametersWindow::activation2Clicked);

    // Pasting, dropping or an input method would get round the key filter.
    ui_->portAddressEdit->setAttribute(Qt::WA_InputMethodEnabled, false);
    // The filter sends key presses to portAddressKey and keeps editing shortcuts with the field.
    ui_->portAddressEdit->installEventFilter(this);
    // And whatever still inserts text (a middle-click paste of the X selection) cannot bring in
    // anything but hex digits.
    ui_->portAddressEdit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9A-Fa-f]*")), ui_->portAddressEdit));
}

ParametersWindow::~ParametersWindow() = default;

void ParametersWindow::applySettings(const Settings& settings) {
    ui_->imagePathEdit->setText(QString::fromStdString(settings.ImagePath));
    // Only the bytes are stored; serialNumber_ and the labels are rebuilt from them on the next
    // show.
    serial_ = {settings.SerialByte1, settings.SerialByte2, settings.SerialByte3};
}

void ParametersWindow::setServiceAccess(bool on) {
    ui_->accessCodeEdit->setVisible(on);
    ui_->activationButton->setVisible(on);
}

void ParametersWindow::prepareOnShow() {
    open_ = true;
    // Bytes 0x01, 0x02, 0x03 give 0x010203, that is 66051.
    serialNumber_ = static_cast<std::uint32_t>(serial_[0]) * 65536u + static_cast<std::uint32_t>(serial_[1]) * 256u +
            serial_[2];
    showSerial();
    // Bit 23 is shown apart, as "1" or "0".
    ui_->serial2Label->setText((serialNumber_ & 0x800000u) ? QStringLiteral("1") : QStringLiteral("0"));
    ui_->portAddressEdit->setText(Q(FormatText(param_texts::PortFormat, port_->LptBase())));
}

void ParametersWindow::showSerial() {
    // The first value drops bit 23 and the second shows the whole number, so 0x800001 reads "
    // DEC=1  HEX=800001".
    ui_->serialLabel->setText(Q(FormatText(param_texts::SerialFormat, serialNumber_ & 0x7FFFFFu, serialNumber_)));
}

void ParametersWindow::step(std::int32_t delta) {
    // Stepping 0 down by 1 gives 0xFFFFFFFF; the decimal part then shows 8388607, and closing
    // keeps only the low 24 bits.
    serialNumber_ += static_cast<std::uint32_t>(delta);  // modulo 2^32
    showSerial();
}

void ParametersWindow::setSerialClicked() {
    // No check installed means the write goes ahead; a refusal returns before idCommandFinished.
    if (writeAllowed_ && !writeAllowed_()) return;
    // The lambda reads serialNumber_ when it runs, so the recorder writes the value current at
    // that moment.
    auto run = [this] { ids_->WriteSerial(serialNumber_); };
    if (recorder_)
        recorder_("serial write", "serial " + std::to_string(serialNumber_ & 0xFFFFFF) + " written, not read back", run);
    else
        run();
    emit idCommandFinished();
}

void ParametersWindow::writeIdsClicked() {
    if (writeAllowed_ && !writeAllowed_()) return;
    auto run = [this] { ids_->WrId(); };
    if (recorder_)
        recorder_("id words write", "ID words 1..3 written, not read back", run);
    else
        run();
    emit idCommandFinished();
}

void ParametersWindow::readIdsClicked() {
    // The read result replaces the serial display until the next step or show calls showSerial
    // again.
    auto run = [this] { ui_->serialLabel->setText(Q(ids_->RdId())); };
    if (recorder_)
        recorder_("id read", {}, run);
    else
        run();
    emit idCommandFinished();
}

void ParametersWindow::browseImageClicked() { imageFileDialog_->exec(); }

void ParametersWindow::browseDataClicked() { dataFileDialog_->exec(); }

namespace {
// Qt's dialog also reports a highlighted folder; the path fields only take files.
bool NamesAFile(const QString& path) { return !path.isEmpty() && !QFileInfo(path).isDir(); }
} // namespace

void ParametersWindow::imageFileChosen(const QString& path) {
    if (NamesAFile(path)) ui_->imagePathEdit->setText(path);
}

void ParametersWindow::dataFileChosen(const QString& path) {
    if (NamesAFile(path)) ui_->dataPathEdit->setText(path);
}

void ParametersWindow::applyPortAddress() {
    const QString text = ui_->portAddressEdit->text();
    // An empty field shows the box, moves the focus to the window itself and leaves the port and
    // its signal untouched.
    if (text.isEmpty()) {
        messageBox_(this, QString::fromUtf8(param_texts::NoPortAddress));
        ui_->portAddressEdit->clear();
        setFocus();
        return;
    }
    const std::uint16_t base = PortAddressFromText(text);
    if (!port_->setLptBase(base)) {
        // Not a parallel port, or another program drives it: the port stays where it was.
        messageBox_(this, QString::fromStdString(port_->refusal()));
        // The field is put back to the address the port still holds, in hex.
        ui_->portAddressEdit->setText(Q(FormatText(param_texts::PortFormat, port_->LptBase())));
        return;
    }
    // Emitted only after the port accepted the new base.
    emit lptBaseChanged(base);
}

void ParametersWindow::activationClicked() {
    // Any other text, empty included, locks service mode: the controls hide, the image path and
    // its browse button are disabled, and the main window is told to hide its own.
    const bool open = ui_->accessCodeEdit->text() == QString::fromUtf8(param_texts::AccessCode);
    for (QWidget* control : serviceControls_) control->setVisible(open);
    ui_->imagePathEdit->setEnabled(open);
    ui_->browseImageButton->setEnabled(open);
    // Unlocking does not emit; the main window's controls come back only through "Aktivation 2".
    if (!open) emit serviceControlsRequested(false);
    // Cleared either way, so the code has to be typed again on every activation.
    ui_->accessCodeEdit->clear();
}

void ParametersWindow::activation2Clicked() { emit serviceControlsRequested(true); }

void ParametersWindow::closing() {
    // Cleared first, so a second done for the same opening skips closing.
    open_ = false;
    // Bits 31..24 are dropped; byte 1 takes bits 23..16.
    serial_ = {static_cast<std::uint8_t>(serialNumber_ >> 16), static_cast<std::uint8_t>(serialNumber_ >> 8),
               static_cast<std::uint8_t>(serialNumber_)};
    // The image reload is asked for before the port address is applied, so the reload runs on the
    // old base; an empty port field makes applyPortAddress show its box during closing.
    emit imageReloadRequested();
    applyPortAddress();
}

void ParametersWindow::done(int result) {
    // A window closed without having been shown since the last closing does not save the serial or
    // reload the image.
    if (open_) closing();
    QDialog::done(result);
}

void ParametersWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Shows raised by the window system (such as restoring from minimised) keep the position and
    // any edits; only a show from the program recentres and reloads the fields.
    if (event->spontaneous()) return;
    if (QScreen* desktop = screen()) move(desktop->availableGeometry().center() - rect().center());
    prepareOnShow();
}

bool ParametersWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui_->portAddressEdit && event->type() == QEvent::KeyPress) {
        // True consumes the key, so it never reaches the field.
        return portAddressKey(static_cast<QKeyEvent*>(event));
    }
    // The field's own editing shortcuts (select all, copy, paste, undo) stay with the field rather
    // than any shortcut of the window; the validator keeps a paste to hex digits.
    if (watched == ui_->portAddressEdit && event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the combination to the field as a key press
        // instead of firing a window shortcut; false lets that delivery go on.
        if (IsFieldEditingKey(static_cast<QKeyEvent*>(event))) event->accept();
        return false;
    }
    return QDialog::eventFilter(watched, event);
}

bool ParametersWindow::portAddressKey(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Consumed, so Enter applies the address without also reaching the dialog.
        applyPortAddress();
        return true;
    }
    const QString text = event->text();
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    // Keys that type no character (arrows, Home, End, Delete) move and delete as usual; any other
    // character or command key, Backspace included, is dropped.
    if (IsFieldEditingKey(event)) return false;
    // Escape types no character: it goes on to the window, which closes.
    if (event->key() == Qt::Key_Escape) return false;
    // Tab moves the focus on; it never reaches the field as a character.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) && !command) return false;
    if (event->key() == Qt::Key_Delete && !command) return false;
    // A single typed character passes only when it is a hex digit: "F" is typed, "g" is dropped.
    if (text.size() == 1 && !command) {
        const QChar c = text.front();
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        return !hex;
    }
    // What is left is dropped when it carries text (Backspace does) or a command modifier; keys
    // with no text and no modifier, such as the arrows, reach the field.
    return !text.isEmpty() || command;
}

} // namespace telvir
