#pragma once
// The station's view: what the station core drives in the main window beyond the reporter's log,
// gauge and messages — the busy switch, the buttons' release, the result indicator, the protection
// choice and the page buttons. The window implements it with widgets, the command-line programmer
// with stdout, tests with RecordingView.
#include "common/reporter.h"

#include <string>

namespace telvir {

// The main window's commands that the station core names when it drives the busy switch, the
// release of a pressed button and the page buttons.
enum class Command {
    Program,             // " Программир. прогр. памяти"
    BlankCheck,          // "Контроль чистоты прогр. памяти"
    ReadChip,            // "Чтение прогр. памяти"
    Verify,              // " Сравнение прогр. памяти"
    EraseProgramMemory,  // "Стирание програмной памяти"
    EraseAll,            // "Очистка всей памяти и снятие бита защиты"
    AutoRun,             // "ПУСК", released by "СТОП"
    WriteProtection,     // "Старт" of "Маска ПЗУ"
    ReadIds,             // "RD ID"
};

class StationView : public Reporter {
public:
    // Busy true saves the enabled flags of the busy set, disables it and enables `sender`; busy
    // false restores the saved flags.
    virtual void setBusy(Command /*sender*/, bool /*busy*/) {}
    // Releases the pressed button of `command` (for "ПУСК": "СТОП" goes down).
    virtual void releaseButton(Command /*command*/) {}
    // The result indicator ("OK", "X", "  ").
    virtual void setIndicator(const std::string& /*text*/) {}
    // "Маска ПЗУ": true chooses "Поставить защиту", false the other choice.
    virtual void setProtectionChoice(bool /*protect*/) {}
    // True while "Поставить защиту" is chosen.
    virtual bool protectionChosen() { return false; }
    // Page view: page 0..3 is about to be listed; its button gets disabled, the other three enabled.
    virtual void pageButtonPressed(int /*page*/) {}
};

} // namespace telvir
