#pragma once
// The one interface through which the core talks upward: the windows implement it with widgets,
// the command-line programmer with stdout, tests with RecordingUiHooks.
#include <string>

namespace telvir {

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

    // Let pending window messages run (repaint, gauge, a "СТОП" press).
    virtual void processMessages() {}

    // A modal message box; returns when the user has acknowledged it.
    virtual void messageBox(const std::string& text, const std::string& caption) = 0;

    // `Label3`: the main window's status line.
    virtual void setStatusLine(const std::string& text) = 0;

    // True once the user asked the running command to stop ("СТОП" pressed).
    virtual bool stopRequested() { return false; }
};

} // namespace telvir
