/*
 * Shows the configuration bytes read from the chip and edits the bytes to be written, one register
 * at a time, through eight check boxes. In view mode the "Выбор" buttons pick a register:
 * SelectClick copies its ConfigWrite byte into the boxes and lists its reference lines, and
 * SpeedButton8 stores the boxes back into that byte and its field. IzmConfig switches to edit
 * mode, which enables the write button SpeedButton2. Reads and writes go through the shared
 * ConfigSequences, optionally wrapped by recorder_, and each program-driven show returns the
 * dialog to view mode.
 */
#include "config/ui/form_config.h"

#include "config/bit_reference.h"
#include "ui_config.h"

#include <QButtonGroup>
#include <QKeyEvent>
#include <QScreen>

namespace telvir {

namespace {
QString BitText(std::uint8_t value) { return QString::fromStdString(ByteStrToBin(value)); }
} // namespace

TFormConfig::TFormConfig(MemoryImage& image, ConfigSequences& config, QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFormConfig>()), image_(&image), config_(&config) {
    ui_->setupUi(this);
    // System menu only: a close box, no minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    QPalette red = ui_->Panel1->palette();
    red.setColor(QPalette::Window, Qt::red);
    ui_->Panel1->setPalette(red);

    // Byte i's "Выбор" button and fields, in register order (the button numbers skip 2, 8 and 9).
    selectButtons_ = {ui_->SpeedButton1,  ui_->SpeedButton3,  ui_->SpeedButton4,  ui_->SpeedButton5,
                      ui_->SpeedButton6,  ui_->SpeedButton7,  ui_->SpeedButton10, ui_->SpeedButton11,
                      ui_->SpeedButton12, ui_->SpeedButton13, ui_->SpeedButton14, ui_->SpeedButton15,
                      ui_->SpeedButton16, ui_->SpeedButton17};
    // The two fields after the Registers register fields show DEVID1 and DEVID2, which is why
    // readField accepts Registers + 2 indices.
    readFields_ = {ui_->LabeledEdit1,  ui_->LabeledEdit2,  ui_->LabeledEdit3,  ui_->LabeledEdit4,
                   ui_->LabeledEdit5,  ui_->LabeledEdit6,  ui_->LabeledEdit7,  ui_->LabeledEdit8,
                   ui_->LabeledEdit9,  ui_->LabeledEdit10, ui_->LabeledEdit11, ui_->LabeledEdit12,
                   ui_->LabeledEdit13, ui_->LabeledEdit14, ui_->LabeledEdit15, ui_->LabeledEdit16};
    writeFields_ = {ui_->Edit1, ui_->Edit2,  ui_->Edit3,  ui_->Edit4,  ui_->Edit5,  ui_->Edit6,  ui_->Edit7,
                    ui_->Edit8, ui_->Edit9, ui_->Edit10, ui_->Edit11, ui_->Edit12, ui_->Edit13, ui_->Edit14};
    checkBoxes_ = {ui_->CheckBox1, ui_->CheckBox2, ui_->CheckBox3, ui_->CheckBox4,
                   ui_->CheckBox5, ui_->CheckBox6, ui_->CheckBox7, ui_->CheckBox8};

    // An exclusive group starts with none down and never lets the down button go up again.
    selectGroup_ = new QButtonGroup(this);
    selectGroup_->setExclusive(true);
    // Button ids are the register indices, so idClicked hands SelectClick the index directly, and
    // checkedId gives selectedRegister the chosen register, or -1 while none is down.
    for (int i = 0; i < Registers; ++i) selectGroup_->addButton(selectButtons_[i], i);
    connect(selectGroup_, &QButtonGroup::idClicked, this, &TFormConfig::SelectClick);

    // IzmConfig (edit) and SpeedButton9 (view) form a second exclusive pair, so exactly one mode
    // button stays down.
    auto* modeGroup = new QButtonGroup(this);
    modeGroup->setExclusive(true);
    modeGroup->addButton(ui_->IzmConfig);
    modeGroup->addButton(ui_->SpeedButton9);

    connect(ui_->ReadConfig, &QAbstractButton::clicked, this, &TFormConfig::ReadConfigClick);
    connect(ui_->SpeedButton2, &QAbstractButton::clicked, this, &TFormConfig::SpeedButton2Click);
    connect(ui_->IzmConfig, &QAbstractButton::clicked, this, &TFormConfig::IzmConfigClick);
    connect(ui_->SpeedButton9, &QAbstractButton::clicked, this, &TFormConfig::SpeedButton9Click);
    connect(ui_->SpeedButton8, &QAbstractButton::clicked, this, &TFormConfig::SpeedButton8Click);
    // The controls stand where the design puts them; a smaller window would cut them off.
    setMinimumSize(size());
}

TFormConfig::~TFormConfig() = default;

// No Reporter is passed, so window messages do not run during the write. The label then takes the
// status the sequences have just set.
bool TFormConfig::WriteWordConfig(std::uint8_t mode) {
    const bool ok = config_->WriteWordConfig(mode);
    ui_->StaticText1->setText(QString::fromStdString(config_->StatusText()));
    return ok;
}

QString TFormConfig::statusText() const { return ui_->StaticText1->text(); }

void TFormConfig::fillWriteFields() {
    for (int i = 0; i < Registers; ++i) writeFields_[i]->setText(BitText(image_->ConfigWrite[i]));
}

void TFormConfig::log(const QString& line) { ui_->Memoconfig->appendPlainText(line); }

QAbstractButton* TFormConfig::selectButton(int index) const {
    return index >= 0 && index < Registers ? selectButtons_[index] : nullptr;
}

int TFormConfig::selectedRegister() const { return selectGroup_->checkedId(); }

QLineEdit* TFormConfig::readField(int index) const {
    return index >= 0 && index < Registers + 2 ? readFields_[index] : nullptr;
}

QLineEdit* TFormConfig::writeField(int index) const {
    return index >= 0 && index < Registers ? writeFields_[index] : nullptr;
}

QCheckBox* TFormConfig::checkBox(int bit) const {
    return bit >= 0 && bit < 8 ? checkBoxes_[bit] : nullptr;
}

void TFormConfig::ReadConfigClick() {
    auto run = [this] {
        config_->ReadConfig();
        for (int i = 0; i < Registers; ++i) readFields_[i]->setText(BitText(image_->ConfigRead[i]));
        readFields_[Registers]->setText(BitText(image_->DevIdBytes[0]));
        readFields_[Registers + 1]->setText(BitText(image_->DevIdBytes[1]));
        return true;
    };
    // Both branches run the same lambda; with recorder_ set it goes under the name "config read",
    // a command the run journal treats as one that reads the device ID.
    if (recorder_)
        recorder_("config read", run);
    else
        run();
}

void TFormConfig::SpeedButton2Click() {
    // When writeAllowed_ is set and answers false, nothing is written and the status stays as it
    // was. Mode "as is" sends ConfigWrite without forcing bytes 8, 9 and 11.
    if (writeAllowed_ && !writeAllowed_()) return;
    auto run = [this] { return WriteWordConfig(ConfigSequences::ModeAsIs); };
    if (recorder_)
        recorder_("config write", run);
    else
        run();
}

void TFormConfig::IzmConfigClick() {
    ui_->IzmConfig->setChecked(true);
    setViewMode(false);
    // Clearing the status in the sequences as well as in the label keeps FormShow from bringing
    // back an earlier write's result.
    config_->clearStatus();
    ui_->StaticText1->clear();
}

void TFormConfig::SpeedButton9Click() {
    ui_->SpeedButton9->setChecked(true);
    setViewMode(true);
}

void TFormConfig::SelectClick(int index) {
    if (index < 0 || index >= Registers) return;
    // The boxes take the byte to be written, not the byte read. The memo is cleared first so that
    // only this register's lines remain, for example just "Резерв." for a reserved register.
    ByteToCheckBox(image_->ConfigWrite[index]);
    ui_->Memoconfig->clear();
    for (const std::string& line : ConfigReferenceLines(index)) log(QString::fromStdString(line));
}

void TFormConfig::SpeedButton8Click() {
    // This is -1 until a "Выбор" button has been pressed, and the boxes are then stored nowhere.
    const int i = selectedRegister();
    if (i < 0 || i >= Registers) return;
    image_->ConfigWrite[i] = CheckBoxToByte();
    writeFields_[i]->clear();
    writeFields_[i]->setText(BitText(image_->ConfigWrite[i]));
}

void TFormConfig::FormShow() {
    open_ = true;
    // The automatic run and "Старт" write through the same sequences while the window is closed.
    ui_->StaticText1->setText(QString::fromStdString(config_->StatusText()));
    // FormShow ends in view mode, so the dialog always opens with the write button and write
    // fields disabled.
    fillWriteFields();
    SpeedButton9Click();
}

void TFormConfig::FormClose() {
    open_ = false;
    // After closing, SpeedButton2 is enabled again only by IzmConfig's switch to edit mode.
    ui_->SpeedButton2->setEnabled(false);
}

void TFormConfig::done(int result) {
    if (open_) FormClose();
    QDialog::done(result);
}

void TFormConfig::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, such as restoring a minimised window.
    // Only a show requested by the program centres the dialog on the available screen area and
    // runs FormShow.
    if (event->spontaneous()) return;
    if (QScreen* desktop = screen()) move(desktop->availableGeometry().center() - rect().center());
    FormShow();
}

void TFormConfig::keyPressEvent(QKeyEvent* event) {
    // The window has no cancel button: Escape does not close it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TFormConfig::ByteToCheckBox(std::uint8_t value) {
    // Bit i goes to checkBoxes_[i], so CheckBox1 is bit 0 and CheckBox8 is bit 7. For example, 22h
    // checks CheckBox2 and CheckBox6. CheckBoxToByte is the exact inverse.
    for (int bit = 0; bit < 8; ++bit) checkBoxes_[bit]->setChecked((value >> bit) & 1);
}

std::uint8_t TFormConfig::CheckBoxToByte() const {
    unsigned value = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (checkBoxes_[bit]->isChecked()) value |= 1u << bit;
    }
    return static_cast<std::uint8_t>(value);
}

void TFormConfig::setViewMode(bool view) {
    editMode_ = !view;
    ui_->SpeedButton2->setEnabled(!view);
    for (QLineEdit* field : writeFields_) field->setEnabled(!view);
    // In edit mode the chosen "Выбор" button stays down but nothing can be chosen.
    for (QAbstractButton* button : selectButtons_) button->setEnabled(view);
}

} // namespace telvir
