#pragma once
// UiHooks of the command-line programmer: log lines to stdout as the windows show them, a progress
// bar on stderr when that is a terminal, and everything recorded for the closing result or --json.
#include "core/recording_ui_hooks.h"

#include <cstdio>

namespace telvir::cli {

class CliUi final : public RecordingUiHooks {
public:
    // echo: print log lines and message boxes; progress: draw the bar (only if stderr is a terminal).
    CliUi(bool echo, bool progress);
    ~CliUi() override;

    void Okno(const std::string& line) override;
    void messageBox(const std::string& text, const std::string& caption) override;
    void setGaugeMax(int max) override;
    void setGaugePosition(int position) override;

    // Prints a line of the programmer's own (not a station log line) where log lines go.
    void note(const std::string& line);
    // Removes the bar from the terminal before other output.
    void clearBar();

private:
    void drawBar();

    bool echo_;
    bool progress_;
    int drawnPercent_ = -1;
    bool barShown_ = false;
};

} // namespace telvir::cli
