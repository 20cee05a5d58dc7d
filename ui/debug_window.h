#pragma once
// The debug window: drives each adapter line by hand and runs endless read sequences, for checking
// the adapter with a measuring instrument (with the chip removed).
#include "core/station_view.h"
#include "icsp/icsp.h"
#include "icsp/tick_check.h"

#include <QDialog>

#include <memory>

namespace Ui {
class DebugWindow;
}

namespace telvir {

namespace debug_texts {
inline constexpr const char* EchoFormat = "10=%x ";
inline constexpr const char* ChipFormat = "Чип=%04x";
} // namespace debug_texts

class DebugWindow : public QDialog {
    Q_OBJECT

public:
    // `ui` is the main window's: "Prog a0 d55" writes its result into the main log.
    DebugWindow(Icsp& icsp, StationView& ui, QWidget* parent = nullptr);
    ~DebugWindow() override;

    Ui::DebugWindow* ui() const { return ui_.get(); }

    // The stop flag: ends the looping commands; the parameters window's opener sets it too.
    bool stopRequested() const { return debugStop_; }
    void setStopRequested(bool stop) { debugStop_ = stop; }

    // Toggle states of "MCLR", "RB6", "RB7", "WR_Zad"; they live as long as the window.
    bool mclrState() const { return mclr_; }
    bool rb6State() const { return rb6_; }
    bool rb7State() const { return rb7_; }
    bool strobeState() const { return strobe_; }

    // The tick check run before "Prog a0 d55" and "Read a0" raise Vpp (the line buttons are manual
    // and are not checked); none when not set.
    void setTickCheck(TickCheck* check) { tickCheck_ = check; }

public slots:
    void mclrClicked();  // "MCLR"
    void rb6Clicked();  // "RB6"
    void rb7Clicked();  // "RB7"
    void strobeClicked();  // "WR_Zad"
    void readEchoClicked();  // "RD_Zad"
    void programTestClicked();  // "Prog a0 d55"
    void readTestClicked();  // "Read a0"
    void loadDataClicked();          // "Load Data"
    void readDataClicked();           // "Read Data"
    void finishClicked();       // "Завершить"
    void closing();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Lets pending window messages run; true once the stop flag is set.
    bool processMessages();

    std::unique_ptr<Ui::DebugWindow> ui_;
    Icsp* icsp_;
    Lines* lines_;
    StationView* hooks_;
    TickCheck* tickCheck_ = nullptr;
    bool debugStop_ = false;
    bool mclr_ = false;
    bool rb6_ = false;
    bool rb7_ = false;
    bool strobe_ = false;
};

} // namespace telvir
