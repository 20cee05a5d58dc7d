#pragma once
// The configuration window: reads the chip's configuration bytes and device ID, edits `ConfigWrite` bit by bit
// and writes it back with a read-back check. The chip traffic lives in ConfigSequences.
#include "config/config_sequences.h"
#include "image/memory_image.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QLineEdit;

namespace Ui {
class ConfigWindow;
}

namespace telvir {

class ConfigWindow : public QDialog {
    Q_OBJECT

public:
    static constexpr int Registers = MemoryImage::ConfigCount;

    ConfigWindow(MemoryImage& image, ConfigSequences& config, QWidget* parent = nullptr);
    ~ConfigWindow() override;

    Ui::ConfigWindow* ui() const { return ui_.get(); }

    // Runs the chip commands of this window ("Чтение", "Запись"), so the station can record them
    // in its journal; `run` returns whether the command succeeded. Without one they just run.
    using CommandRecorder = std::function<void(const char* command, const std::function<bool()>& run)>;
    void setCommandRecorder(CommandRecorder recorder) { recorder_ = std::move(recorder); }

    // Writes ConfigWrite (mode 0 as it stands, 1 forced unprotected, 2 forced protected) and shows
    // the outcome in `statusLabel`; the main window's callers copy that text into their log.
    bool writeConfigWord(std::uint8_t mode);
    // Asked before the chip is written; false refuses the write (it says why itself).
    void setWriteAllowed(std::function<bool()> allowed) { writeAllowed_ = std::move(allowed); }
    // `statusLabel` as it stands now.
    QString statusText() const;

    // The WRITE column from ConfigWrite (also run when the settings have been read at start).
    void fillWriteFields();
    // `log` of this window: one line appended to `referenceView`.
    void log(const QString& line);

    // The "Выбор" button of configuration byte `index` (0..13), and the byte whose button is down
    // (-1 while none is).
    QAbstractButton* selectButton(int index) const;
    int selectedRegister() const;
    QLineEdit* readField(int index) const;   // 0..13, 14 and 15 for DEVID1/DEVID2
    QLineEdit* writeField(int index) const;
    // The bit boxes: checkBox(n) is bit n of the selected byte.
    QCheckBox* checkBox(int bit) const;
    bool editMode() const { return editMode_; }

public slots:
    void readClicked();
    void writeClicked();
    void editClicked();
    void cancelClicked();
    // The "Выбор" handlers: bit boxes from ConfigWrite byte `index`, the reference text in the pane.
    void selectClicked(int index);
    void applyBitsClicked();
    void prepareOnShow();
    void closing();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void showByteInBits(std::uint8_t value);
    std::uint8_t byteFromBits() const;
    void setViewMode(bool view);

    std::unique_ptr<Ui::ConfigWindow> ui_;
    std::function<bool()> writeAllowed_;
    MemoryImage* image_;
    ConfigSequences* config_;
    CommandRecorder recorder_;
    QButtonGroup* selectGroup_;
    std::array<QAbstractButton*, Registers> selectButtons_{};
    std::array<QLineEdit*, Registers + 2> readFields_{};
    std::array<QLineEdit*, Registers> writeFields_{};
    std::array<QCheckBox*, 8> checkBoxes_{};
    bool editMode_ = false;
    bool open_ = false;
};

} // namespace telvir
