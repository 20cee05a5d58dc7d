#pragma once
// The one interface through which the core talks upward: the windows implement it with widgets,
// the command-line programmer with stdout, tests with RecordingUiHooks.
#include <string>

namespace telvir {

// Main-window buttons that the station core names when it drives the busy switch, the release
// partners and the page buttons.
enum class StationButton {
    Prog,            // " Программир. прогр. памяти", partner SpeedButton1
    Kontr_Chist,     // "Контроль чистоты прогр. памяти", partner SpeedButton9
    ReadChip,        // "Чтение прогр. памяти", partner SpeedButton14
    Sravn,           // " Сравнение прогр. памяти", partner SpeedButton15
    EraseProgMem,    // "Стирание програмной памяти", partner SpeedButton16
    SpeedButton18,   // "Очистка всей памяти и снятие бита защиты", partner SpeedButton12
    Avtom_Prog_P,    // "ПУСК", partner "СТОП" (Avt_Prog_St)
    SpeedButton13,   // "Старт" of "Маска ПЗУ"
    SpeedButton3,    // "RD ID"
};

class UiHooks {
public:
    virtual ~UiHooks() = default;

    // `Okno`: append one line to the log pane `Memokno` (empty text adds an empty line).
    virtual void Okno(const std::string& line) = 0;
    virtual void clearLog() {}
    // Redraw of the log pane suspended/resumed around operations that print many lines.
    virtual void suspendLogRedraw() {}
    virtual void resumeLogRedraw() {}

    // `Gauge1`: maximum and position of the progress gauge.
    virtual void setGaugeMax(int max) = 0;
    virtual void setGaugePosition(int position) = 0;

    // Let pending window messages run (repaint, gauge, a "СТОП" press). The long loops call it
    // once per word; an implementation that has a window pumps only when some time has passed.
    virtual void processMessages() {}

    // A modal message box; returns when the user has acknowledged it.
    virtual void messageBox(const std::string& text, const std::string& caption) = 0;

    // `Label3`: the main window's status line.
    virtual void setStatusLine(const std::string& text) = 0;

    // True once the user asked the running command to stop ("СТОП" pressed).
    virtual bool stopRequested() { return false; }

    // `UpravlKnopk`: busy true saves the enabled flags of the busy set, disables it and enables
    // `sender`; busy false restores the saved flags.
    virtual void UpravlKnopk(StationButton /*sender*/, bool /*busy*/) {}
    // Set the release partner of `button` down, which releases the button (for "ПУСК": "СТОП" down).
    virtual void releaseButton(StationButton /*button*/) {}
    // `StaticText1` of the main window: the result indicator ("OK", "X", "  ").
    virtual void setIndicator(const std::string& /*text*/) {}
    // "Маска ПЗУ": true checks `RadioButton2` ("Поставить защиту"), false `RadioButton1`.
    virtual void setProtectionChoice(bool /*protect*/) {}
    // True while `RadioButton2` ("Поставить защиту") is checked.
    virtual bool protectionChosen() { return false; }
    // Page view: page 0..3 is about to be listed; its button gets disabled, the other three enabled.
    virtual void pageButtonPressed(int /*page*/) {}
};

} // namespace telvir
