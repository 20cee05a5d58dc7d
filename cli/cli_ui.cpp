#include "cli/cli_ui.h"

#include "port/rest_state.h"

#include <csignal>

#include <unistd.h>

namespace telvir::cli {

namespace {
volatile std::sig_atomic_t interrupted = 0;
volatile std::sig_atomic_t afterStep = 1;  // the automatic run stops between steps

// The first SIGINT, SIGTERM or SIGHUP; a second one (or SIGQUIT) puts the lines at rest and
// ends the program at once (see port/rest_state.h).
extern "C" void onInterrupt(int) {
    interrupted = 1;
    static const char step[] = "\ntelvir-prog: stopping after the current step (Ctrl-C again ends at once)\n";
    static const char operation[] =
        "\ntelvir-prog: finishing the current operation, so the chip is left out of programming mode"
        " (Ctrl-C again ends at once)\n";
    if (afterStep)
        (void)!write(STDERR_FILENO, step, sizeof step - 1);
    else
        (void)!write(STDERR_FILENO, operation, sizeof operation - 1);
}
} // namespace

void CliUi::catchInterrupt(bool betweenSteps) {
    afterStep = betweenSteps ? 1 : 0;
    InstallRestSignalHandlers(onInterrupt);
}

void CliUi::releaseInterrupt() { afterStep = 0; }

bool CliUi::interruptedBySignal() { return interrupted != 0; }

bool CliUi::stopRequested() { return stop || interrupted != 0; }

CliUi::CliUi(bool echo, bool progress) : echo_(echo), progress_(progress && isatty(STDERR_FILENO)) {}

CliUi::~CliUi() { clearBar(); }

void CliUi::log(const std::string& line) {
    RecordingView::log(line);
    if (!echo_) return;
    clearBar();
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void CliUi::messageBox(const std::string& text, const std::string& caption) {
    // A box that repeats the line just logged (the tick check's refusal) is printed once.
    const bool repeated = !allLog.empty() && allLog.back() == text;
    RecordingView::messageBox(text, caption);
    if (!echo_ || repeated) return;
    clearBar();
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void CliUi::note(const std::string& line) {
    if (!echo_) return;
    clearBar();
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void CliUi::setProgressMax(int max) {
    RecordingView::setProgressMax(max);
    drawnPercent_ = -1;
}

void CliUi::setProgress(int position) {
    RecordingView::setProgress(position);
    if (progress_) drawBar();
}

void CliUi::drawBar() {
    const int max = gaugeMax > 0 ? gaugeMax : 1;
    int percent = static_cast<int>(100LL * gaugePosition / max);
    percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    // Only a changed percentage is drawn: the gauge moves once per word, 16384 times a read.
    if (percent == drawnPercent_) return;
    drawnPercent_ = percent;
    constexpr int width = 40;
    char bar[width + 1];
    const int filled = percent * width / 100;
    for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '.';
    bar[width] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, percent);
    std::fflush(stderr);
    barShown_ = true;
}

void CliUi::clearBar() {
    if (!barShown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    barShown_ = false;
    drawnPercent_ = -1;
}

} // namespace telvir::cli
