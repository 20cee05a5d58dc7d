#pragma once
// The parameters window: image path, port address, factory serial number with the ID-location commands,
// and the service-mode lock. It acts on the main window only through its signals.
#include "core/station_view.h"
#include "icsp/id_sequences.h"
#include "port/port.h"
#include "settings/settings.h"

#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <memory>

class QAbstractButton;
class QFileDialog;
class QWidget;

namespace Ui {
class ParametersWindow;
}

namespace telvir {

class ParametersWindow : public QDialog {
    Q_OBJECT

public:
    // Shows the information box "Не введен Адрес порта."; replaceable so tests can answer it.
    using MessageBoxHandler = std::function<void(QWidget* parent, const QString& text)>;

    ParametersWindow(Port& port, IdSequences& ids, QWidget* parent = nullptr);
    ~ParametersWindow() override;

    Ui::ParametersWindow* ui() const { return ui_.get(); }

    // The path field and the three serial bytes from the settings read at start.
    void applySettings(const Settings& settings);
    // Service access given at start: `accessCodeEdit` and "Aktivation" are shown, so the service mode can
    // be entered. Off, they stay hidden for the life of the window.
    void setServiceAccess(bool on);
    void setMessageBoxHandler(MessageBoxHandler handler) { messageBox_ = std::move(handler); }
    // Asked before the ID locations are written; false refuses the write (it says why itself).
    void setWriteAllowed(std::function<bool()> allowed) { writeAllowed_ = std::move(allowed); }
    // Runs each chip command of this window ("Установить", "Wr Id", "Rd Id"), so the station can
    // record it in its journal; `note` is a line for the record. Without one the command just runs.
    using CommandRecorder =
        std::function<void(const char* command, const std::string& note, const std::function<void()>& run)>;
    void setCommandRecorder(CommandRecorder recorder) { recorder_ = std::move(recorder); }

    // Serial bytes 1, 2, 3 (bits 23..16, 15..8, 7..0 of the serial number).
    std::array<std::uint8_t, 3> serialBytes() const { return serial_; }
    void setSerialBytes(const std::array<std::uint8_t, 3>& bytes) { serial_ = bytes; }
    std::uint32_t serialNumber() const { return serialNumber_; }

    QFileDialog* imageFileDialog() const { return imageFileDialog_; }
    QFileDialog* dataFileDialog() const { return dataFileDialog_; }

    // The thirteen controls that "Aktivation" shows or hides.
    const std::array<QWidget*, 13>& serviceControls() const { return serviceControls_; }

public slots:
    void prepareOnShow();
    void closing();
    void plus100Clicked() { step(100); }
    void plus10Clicked() { step(10); }
    void plus1Clicked() { step(1); }
    void minus1Clicked() { step(-1); }
    void minus10Clicked() { step(-10); }
    void setSerialClicked();   // "Установить"
    void writeIdsClicked();  // "Wr Id"
    void readIdsClicked();  // "Rd Id"
    void browseImageClicked();
    void browseDataClicked();
    void imageFileChosen(const QString& path);
    void dataFileChosen(const QString& path);
    void applyPortAddress();
    void activationClicked();   // "Aktivation"
    void activation2Clicked();   // "Aktivation 2"

    void done(int result) override;

signals:
    // The main window's nine service controls (and its first page button) shown or hidden.
    void serviceControlsRequested(bool visible);
    // The main window's image loading command, run as the window closes.
    void imageReloadRequested();
    // `applyPortAddress` stored a new LptBase.
    void lptBaseChanged(quint16 base);
    // An ID-location command has ended (the main window's gauge goes back to 0).
    void idCommandFinished();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void step(std::int32_t delta);
    void showSerial();
    // Keys typed into the port address field: true when the key is consumed.
    bool portAddressKey(QKeyEvent* event);

    std::unique_ptr<Ui::ParametersWindow> ui_;
    Port* port_;
    IdSequences* ids_;
    CommandRecorder recorder_;
    QFileDialog* imageFileDialog_;
    QFileDialog* dataFileDialog_;
    std::array<QWidget*, 13> serviceControls_{};
    MessageBoxHandler messageBox_;
    std::function<bool()> writeAllowed_;
    std::array<std::uint8_t, 3> serial_{};
    std::uint32_t serialNumber_ = 0;
    bool open_ = false;
};

// `applyPortAddress`'s conversion: from 0, for each character shift 4 bits left and XOR in the low 8
// bits of `HexDigitValue` of the upper-cased character; 16 bits kept.
std::uint16_t PortAddressFromText(const QString& text);

} // namespace telvir
