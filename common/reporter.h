#pragma once
// What a lower layer (file loading, device operations) may tell the user: log lines, a progress
// gauge, a message box, a status line, and whether the user asked to stop. Nothing about the
// station's buttons: that is the station's own view, which extends this.
#include <string>

namespace telvir {

class Reporter {
public:
    virtual ~Reporter() = default;

    // Appends one line to the log (an empty text adds an empty line).
    virtual void log(const std::string& line) = 0;
    virtual void clearLog() {}
    // Redraw of the log suspended/resumed around operations that print many lines.
    virtual void suspendLogRedraw() {}
    virtual void resumeLogRedraw() {}

    // Maximum and position of the progress gauge.
    virtual void setProgressMax(int max) = 0;
    virtual void setProgress(int position) = 0;

    // Let pending window messages run (repaint, gauge, a "СТОП" press). The long loops call it
    // once per word; an implementation that has a window pumps only when some time has passed.
    virtual void processMessages() {}

    // A modal message box; returns when the user has acknowledged it.
    virtual void messageBox(const std::string& text, const std::string& caption) = 0;

    // The status line under the log.
    virtual void setStatusLine(const std::string& text) = 0;

    // True once the user asked the running command to stop ("СТОП" pressed).
    virtual bool stopRequested() { return false; }
};

} // namespace telvir
