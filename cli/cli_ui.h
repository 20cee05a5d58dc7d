#pragma once
// StationView of the command-line programmer: log lines to stdout as the windows show them, a progress
// bar on stderr when that is a terminal, and everything recorded for the closing result or --json.
#include "core/recording_view.h"

#include <chrono>
#include <cstdio>
#include <functional>

namespace telvir::cli {

class CliUi final : public RecordingView {
public:
    // echo: print log lines and message boxes; progress: draw the bar (only if stderr is a terminal).
    CliUi(bool echo, bool progress);
    ~CliUi() override;

    void log(const std::string& line) override;
    void messageBox(const std::string& text, const std::string& caption) override;
    void setProgressMax(int max) override;
    void setProgress(int position) override;
    // "СТОП": pressed by --stop-after-step or by the first Ctrl-C during the automatic run.
    bool stopRequested() override;

    void setBusy(Command sender, bool busy) override;

    // -v/--verbose: every step line and each operation's start and end, with the time since the
    // program started, on stderr (so stdout stays what scripts read). `modelledSeconds`, when
    // given, adds the simulated module's modelled time.
    void setVerbose(bool verbose, std::function<double()> modelledSeconds = {});

    // Prints a line of the programmer's own (not a station log line) where log lines go.
    void note(const std::string& line);
    // Where log lines, boxes and notes go: stdout, or stderr when stdout carries an output file (-).
    void writeTextTo(std::FILE* stream) { text_ = stream; }
    std::FILE* textStream() const { return text_; }
    // Removes the bar from the terminal before other output.
    void clearBar();

    // From here on the first Ctrl-C (or SIGTERM, SIGHUP) presses "СТОП" (the run ends after its
    // current step, the chip left out of programming mode); a second one, or SIGQUIT, puts the
    // lines at rest and ends the program at once. Without betweenSteps (a single operation) the
    // first one only lets the operation run to its end. Handlers stay until the program ends.
    static void catchInterrupt(bool betweenSteps = true);
    static void releaseInterrupt();
    // Whether a first stop signal came.
    static bool interruptedBySignal();

private:
    void drawBar();
    void verboseLine(const std::string& text);

    bool echo_;
    bool progress_;
    std::FILE* text_ = stdout;
    int drawnPercent_ = -1;
    bool barShown_ = false;
    bool verbose_ = false;
    std::function<double()> modelledSeconds_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point operationStart_ = start_;
    double operationModelledStart_ = 0;
};

} // namespace telvir::cli
