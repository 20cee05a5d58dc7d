#pragma once
// `TForm_otladka`: drives each adapter line by hand and runs endless read sequences, for checking
// the adapter with a measuring instrument (with the chip removed).
#include "core/station_view.h"
#include "icsp/icsp.h"
#include "icsp/tick_check.h"

#include <QDialog>

#include <memory>

namespace Ui {
class TForm_otladka;
}

namespace telvir {

namespace debug_texts {
inline constexpr const char* EchoFormat = "10=%x ";
inline constexpr const char* ChipFormat = "Чип=%04x";
} // namespace debug_texts

class TForm_otladka : public QDialog {
    Q_OBJECT

public:
    // `ui` is the main window's: "Prog a0 d55" writes its result into the main log.
    TForm_otladka(Icsp& icsp, StationView& ui, QWidget* parent = nullptr);
    ~TForm_otladka() override;

    Ui::TForm_otladka* ui() const { return ui_.get(); }

    // `DebugStop`: ends the looping commands; the parameters window's opener sets it too.
    bool DebugStop() const { return debugStop_; }
    void setDebugStop(bool stop) { debugStop_ = stop; }

    // Toggle states of "MCLR", "RB6", "RB7", "WR_Zad"; they live as long as the window.
    bool mclrState() const { return mclr_; }
    bool rb6State() const { return rb6_; }
    bool rb7State() const { return rb7_; }
    bool wrZadState() const { return wrZad_; }

    // The tick check run before "Prog a0 d55" and "Read a0" raise Vpp (the line buttons are manual
    // and are not checked); none when not set.
    void setTickCheck(TickCheck* check) { tickCheck_ = check; }

public slots:
    void SpeedButton1Click();  // "MCLR"
    void SpeedButton2Click();  // "RB6"
    void SpeedButton3Click();  // "RB7"
    void SpeedButton4Click();  // "WR_Zad"
    void SpeedButton5Click();  // "RD_Zad"
    void SpeedButton6Click();  // "Prog a0 d55" (on button SpeedButton7)
    void SpeedButton7Click();  // "Read a0" (on button SpeedButton8)
    void DataClick();          // "Load Data"
    void ZadClick();           // "Read Data"
    void ZaverchClick();       // "Завершить"
    void FormClose();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // Lets pending window messages run; true once `DebugStop` is set.
    bool processMessages();

    std::unique_ptr<Ui::TForm_otladka> ui_;
    Icsp* icsp_;
    Lines* lines_;
    StationView* hooks_;
    TickCheck* tickCheck_ = nullptr;
    bool debugStop_ = false;
    bool mclr_ = false;
    bool rb6_ = false;
    bool rb7_ = false;
    bool wrZad_ = false;
};

} // namespace telvir
