/*
 * A configuration window that sits between a MemoryImage, whose ConfigRead, ConfigWrite and
 * DevIdBytes it shows and edits, and a ConfigSequences that does all chip traffic. Reading runs
 * ReadConfig and copies the image into the read column. A "Выбор" button loads one ConfigWrite
 * byte into eight bit boxes and its reference text, and applying the boxes stores the byte back.
 * Writing sends ConfigWrite and shows the outcome. Each non-spontaneous show refreshes the status
 * and write column and returns to view mode, where only the select buttons work. Closing disables
 * writing.
 */
#include "ui/config_window.h"

#include "config/bit_reference.h"
#include "ui_config_window.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QScreen>

namespace telvir {

namespace {
// Text for every read and write field; one byte becomes one string through ByteStrToBin.
QString BitText(std::uint8_t value) { return QString::fromStdString(ByteStrToBin(value)); }
} // namespace

// setupUi must run first, because every line below reaches widgets through ui_.
ConfigWindow::ConfigWindow(MemoryImage& image, ConfigSequences& config, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::ConfigWindow>()), image_(&image), config_(&config) {
    ui_->setupUi(this);
    // System menu only: a close box, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    QPalette red = ui_->titleRule->palette();
    red.setColor(QPalette::Window, Qt::red);
    ui_->titleRule->setPalette(red);

    // Byte i's "Выбор" button and fields, in register order.
    selectButtons_ = {ui_->selectByte0Button,  ui_->selectByte1Button,  ui_->selectByte2Button,  ui_->selectByte3Button,
                      ui_->selectByte4Button,  ui_->selectByte5Button,  ui_->selectByte6Button, ui_->selectByte7Button,
                      ui_->selectByte8Button, ui_->selectByte9Button, ui_->selectByte10Button, ui_->selectByte11Button,
                      ui_->selectByte12Button, ui_->selectByte13Button};
    // Array position is the index used by every accessor; readFields_[Registers] and [Registers +
    // 1] are the two device ID fields after the configuration bytes.
    readFields_ = {ui_->readByte0Field,  ui_->readByte1Field,  ui_->readByte2Field,  ui_->readByte3Field,
                   ui_->readByte4Field,  ui_->readByte5Field,  ui_->readByte6Field,  ui_->readByte7Field,
                   ui_->readByte8Field,  ui_->readByte9Field, ui_->readByte10Field, ui_->readByte11Field,
                   ui_->readByte12Field, ui_->readByte13Field, ui_->readDevId1Field, ui_->readDevId2Field};
    writeFields_ = {ui_->writeByte0Field, ui_->writeByte1Field,  ui_->writeByte2Field,  ui_->writeByte3Field,  ui_->writeByte4Field,  ui_->writeByte5Field,  ui_->writeByte6Field,
                    ui_->writeByte7Field, ui_->writeByte8Field, ui_->writeByte9Field, ui_->writeByte10Field, ui_->writeByte11Field, ui_->writeByte12Field, ui_->writeByte13Field};
    checkBoxes_ = {ui_->bit0Box, ui_->bit1Box, ui_->bit2Box, ui_->bit3Box,
                   ui_->bit4Box, ui_->bit5Box, ui_->bit6Box, ui_->bit7Box};

    // An exclusive group starts with none down and never lets the down button go up again.
    selectGroup_ = new QButtonGroup(this);
    selectGroup_->setExclusive(true);
    // Each button's id is its register index, so idClicked hands selectClicked the index, and
    // checkedId gives it back, or -1 while none is down.
    for (int i = 0; i < Registers; ++i) selectGroup_->addButton(selectButtons_[i], i);
    connect(selectGroup_, &QButtonGroup::idClicked, this, &ConfigWindow::selectClicked);

    // editClicked and cancelClicked check their own button, so with checkable buttons this group
    // lets only one of the pair stay down.
    auto* modeGroup = new QButtonGroup(this);
    modeGroup->setExclusive(true);
    modeGroup->addButton(ui_->editButton);
    modeGroup->addButton(ui_->cancelButton);

    connect(ui_->readButton, &QAbstractButton::clicked, this, &ConfigWindow::readClicked);
    connect(ui_->writeButton, &QAbstractButton::clicked, this, &ConfigWindow::writeClicked);
    connect(ui_->editButton, &QAbstractButton::clicked, this, &ConfigWindow::editClicked);
    connect(ui_->cancelButton, &QAbstractButton::clicked, this, &ConfigWindow::cancelClicked);
    connect(ui_->applyBitsButton, &QAbstractButton::clicked, this, &ConfigWindow::applyBitsClicked);
    // The controls stand where the design puts them; a smaller window would cut them off.
    setMinimumSize(size());
}

ConfigWindow::~ConfigWindow() = default;

// The status comes from the sequences after every write, success or not, so the label always shows
// the latest outcome.
bool ConfigWindow::writeConfigWord(std::uint8_t mode) {
    const bool ok = config_->WriteWordConfig(mode);
    ui_->statusLabel->setText(QString::fromStdString(config_->StatusText()));
    return ok;
}

QString ConfigWindow::statusText() const { return ui_->statusLabel->text(); }

void ConfigWindow::fillWriteFields() {
    for (int i = 0; i < Registers; ++i) writeFields_[i]->setText(BitText(image_->ConfigWrite[i]));
}

void ConfigWindow::log(const QString& line) { ui_->referenceView->appendPlainText(line); }

// Any index outside 0..Registers-1 gives nullptr rather than reading past the array.
QAbstractButton* ConfigWindow::selectButton(int index) const {
    return index >= 0 && index < Registers ? selectButtons_[index] : nullptr;
}

int ConfigWindow::selectedRegister() const { return selectGroup_->checkedId(); }

// readField(Registers + 1) is the second device ID field; one more gives nullptr.
QLineEdit* ConfigWindow::readField(int index) const {
    return index >= 0 && index < Registers + 2 ? readFields_[index] : nullptr;
}

QLineEdit* ConfigWindow::writeField(int index) const {
    return index >= 0 && index < Registers ? writeFields_[index] : nullptr;
}

QCheckBox* ConfigWindow::checkBox(int bit) const {
    return bit >= 0 && bit < 8 ? checkBoxes_[bit] : nullptr;
}

// The recorder, when set, wraps the whole read and field update; it is told the read succeeded.
void ConfigWindow::readClicked() {
    auto run = [this] {
        config_->ReadConfig();
        for (int i = 0; i < Registers; ++i) readFields_[i]->setText(BitText(image_->ConfigRead[i]));
        readFields_[Registers]->setText(BitText(image_->DevIdBytes[0]));
        readFields_[Registers + 1]->setText(BitText(image_->DevIdBytes[1]));
        return true;
    };
    if (recorder_)
        recorder_("config read", run);
    else
        run();
}

void ConfigWindow::writeClicked() {
    // The gate is asked before the recorder, so a refused write leaves no journal entry.
    if (writeAllowed_ && !writeAllowed_()) return;
    auto run = [this] { return writeConfigWord(ConfigSequences::ModeAsIs); };
    if (recorder_)
        recorder_("config write", run);
    else
        run();
}

// Both the sequences' status and the label are cleared, so an old write result is not shown beside
// edits that differ from it.
void ConfigWindow::editClicked() {
    ui_->editButton->setChecked(true);
    setViewMode(false);
    config_->clearStatus();
    ui_->statusLabel->clear();
}

void ConfigWindow::cancelClicked() {
    ui_->cancelButton->setChecked(true);
    setViewMode(true);
}

// The bits shown come from ConfigWrite, not ConfigRead. The range check covers direct calls to
// this public slot. The pane is cleared before the reference lines are appended.
void ConfigWindow::selectClicked(int index) {
    if (index < 0 || index >= Registers) return;
    showByteInBits(image_->ConfigWrite[index]);
    ui_->referenceView->clear();
    for (const std::string& line : ConfigReferenceLines(index)) log(QString::fromStdString(line));
}

// With no select button down, selectedRegister() is -1 and nothing changes. With byte 1 selected
// and boxes 1 and 5 ticked, ConfigWrite[1] becomes 0x22.
void ConfigWindow::applyBitsClicked() {
    const int i = selectedRegister();
    if (i < 0 || i >= Registers) return;
    image_->ConfigWrite[i] = byteFromBits();
    writeFields_[i]->clear();
    writeFields_[i]->setText(BitText(image_->ConfigWrite[i]));
}

// The write column is refilled from ConfigWrite and the window is forced into view mode. Every
// opening therefore starts with writing disabled.
void ConfigWindow::prepareOnShow() {
    open_ = true;
    // The automatic run and "Старт" write through the same sequences while the window is closed.
    ui_->statusLabel->setText(QString::fromStdString(config_->StatusText()));
    fillWriteFields();
    cancelClicked();
}

void ConfigWindow::closing() {
    open_ = false;
    ui_->writeButton->setEnabled(false);
}

// accept() and reject() both end here; open_ makes closing run once per opening.
void ConfigWindow::done(int result) {
    if (open_) closing();
    QDialog::done(result);
}

// Spontaneous shows come from the window system, such as a restore from minimised, and must not
// reset edits. Centering: with an available area centred at (960,520) and a 400×300 window, whose
// rect centre is (199,149), the window moves to (761,371).
void ConfigWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous()) return;
    if (QScreen* desktop = screen()) move(desktop->availableGeometry().center() - rect().center());
    prepareOnShow();
}

// Accepting the event keeps QDialog from treating Escape as reject().
void ConfigWindow::keyPressEvent(QKeyEvent* event) {
    // The window has no cancel button: Escape does not close it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Box n shows bit n: 0x85 ticks boxes 0, 2 and 7.
void ConfigWindow::showByteInBits(std::uint8_t value) {
    for (int bit = 0; bit < 8; ++bit) checkBoxes_[bit]->setChecked((value >> bit) & 1);
}

// This is the inverse of showByteInBits; boxes 0, 2 and 7 ticked give 0x85.
std::uint8_t ConfigWindow::byteFromBits() const {
    unsigned value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (checkBoxes_[bit]->isChecked()) value |= 1u << bit;
    }
    return static_cast<std::uint8_t>(value);
}

// View mode enables only the select buttons. Edit mode enables the write button and write fields
// and locks selection.
void ConfigWindow::setViewMode(bool view) {
    editMode_ = !view;
    ui_->writeButton->setEnabled(!view);
    for (QLineEdit* field : writeFields_) field->setEnabled(!view);
    // In edit mode the chosen "Выбор" button stays down but nothing can be chosen.
    for (QAbstractButton* button : selectButtons_) button->setEnabled(view);
}

} // namespace telvir
