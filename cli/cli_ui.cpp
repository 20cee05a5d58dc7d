/*
 * The command-line view records everything as the base view does. It may also echo lines, print
 * timed verbose lines, and draw a percentage bar on a terminal's standard error, clearing the bar
 * before any text so they never share a line. It also handles the first stop signal: a flag for
 * stopRequested, plus a message prepared in advance because the handler may only write().
 */
#include "cli/cli_ui.h"

#include "common/translation.h"

#include "port/rest_state.h"

#include <algorithm>
#include <csignal>
#include <cstring>

#include <unistd.h>

namespace telvir::cli {

namespace {
// Set by the handler, never cleared here; stopRequested and interruptedBySignal read it.
volatile std::sig_atomic_t interrupted = 0;
// Picks which prepared message the handler writes: 1 for stopping between steps, 0 for finishing
// an operation.
volatile std::sig_atomic_t afterStep = 1;  // the automatic run stops between steps

// What the handler says, in the user's language, made before a handler is installed: a
// handler may call write() and nothing that allocates or looks in a catalogue.
struct HandlerText {
    // A longer message is cut at 512 bytes.
    char text[512];
    std::size_t length;
    void set(const std::string& line) {
        length = std::min(line.size(), sizeof text);
        std::memcpy(text, line.data(), length);
    }
};
HandlerText stepText, operationText;

// The first SIGINT, SIGTERM or SIGHUP; a second one (or SIGQUIT) puts the lines at rest and
// ends the program at once (see port/rest_state.h).
extern "C" void onInterrupt(int) {
    interrupted = 1;
    const HandlerText& said = afterStep ? stepText : operationText;
    (void)!write(STDERR_FILENO, said.text, said.length);
}
} // namespace

void CliUi::catchInterrupt(bool betweenSteps) {
    // The texts are translated once, on the first call, while no handler from here is installed
    // yet.
    static const bool textsMade = [] {
        stepText.set(std::string("\ntelvir-prog: ") + Tr("stopping after the current step (Ctrl-C again ends at once)") +
                     "\n");
        operationText.set(std::string("\ntelvir-prog: ") +
                          Tr("finishing the current operation, so the chip is left out of programming mode (Ctrl-C again"
                             " ends at once)") +
                          "\n");
        return true;
    }();
    (void)textsMade;
    afterStep = betweenSteps ? 1 : 0;
    InstallRestSignalHandlers(onInterrupt);
}

// The handler stays installed; a signal after this prints the operation text.
void CliUi::releaseInterrupt() { afterStep = 0; }

bool CliUi::interruptedBySignal() { return interrupted != 0; }

bool CliUi::stopRequested() { return stop || interrupted != 0; }

// The bar is drawn only when standard error is a terminal.
CliUi::CliUi(bool echo, bool progress) : echo_(echo), progress_(progress && isatty(STDERR_FILENO)) {}

// Removes a bar still on screen, so later output starts on a clean line.
CliUi::~CliUi() { clearBar(); }

void CliUi::setVerbose(bool verbose, std::function<double()> modelledSeconds) {
    verbose_ = verbose;
    modelledSeconds_ = std::move(modelledSeconds);
}

void CliUi::verboseLine(const std::string& text) {
    clearBar();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    char wallText[32], modelledText[32];
    std::snprintf(wallText, sizeof wallText, "%9.3f", wall);
    if (modelledSeconds_) {
        std::snprintf(modelledText, sizeof modelledText, "%9.3f", modelledSeconds_());
        std::fprintf(stderr, "%s %s\n", Tr("[{1} s, modelled {2} s]", {wallText, modelledText}).c_str(), text.c_str());
    } else {
        std::fprintf(stderr, "[%s s] %s\n", wallText, text.c_str());
    }
    std::fflush(stderr);
}

void CliUi::setBusy(Command sender, bool busy) {
    RecordingView::setBusy(sender, busy);
    if (!verbose_) return;
    const auto now = std::chrono::steady_clock::now();
    // Without a modelled clock, the modelled figures stay 0 and are not printed.
    const double modelled = modelledSeconds_ ? modelledSeconds_() : 0;
    if (busy) {
        operationStart_ = now;
        operationModelledStart_ = modelled;
        verboseLine(Tr("{1}: started", {buttonName(sender)}));
        return;
    }
    char wall[32], modelledTook[32];
    std::snprintf(wall, sizeof wall, "%.3f", std::chrono::duration<double>(now - operationStart_).count());
    // The modelled time taken is the clock's value now minus its value at start.
    std::snprintf(modelledTook, sizeof modelledTook, "%.3f", modelled - operationModelledStart_);
    verboseLine(modelledSeconds_ ? Tr("{1}: done in {2} s (modelled {3} s)", {buttonName(sender), wall, modelledTook})
                                 : Tr("{1}: done in {2} s", {buttonName(sender), wall}));
}

void CliUi::log(const std::string& line) {
    RecordingView::log(line);
    if (verbose_) verboseLine(line);
    if (!echo_) return;
    clearBar();
    std::fputs(line.c_str(), text_);
    std::fputc('\n', text_);
    std::fflush(text_);
}

void CliUi::messageBox(const std::string& text, const std::string& caption) {
    // A box that repeats the line just logged (the tick check's refusal) is printed once.
    const bool repeated = !allLog.empty() && allLog.back() == text;
    RecordingView::messageBox(text, caption);
    if (!echo_ || repeated) return;
    clearBar();
    std::fputs(text.c_str(), text_);
    std::fputc('\n', text_);
    std::fflush(text_);
}

// Echoed only, not recorded by the base view.
void CliUi::note(const std::string& line) {
    if (!echo_) return;
    clearBar();
    std::fputs(line.c_str(), text_);
    std::fputc('\n', text_);
    std::fflush(text_);
}

void CliUi::setProgressMax(int max) {
    RecordingView::setProgressMax(max);
    // Resetting the drawn value makes the next setProgress redraw even at an unchanged percentage.
    drawnPercent_ = -1;
}

void CliUi::setProgress(int position) {
    RecordingView::setProgress(position);
    if (progress_) drawBar();
}

void CliUi::drawBar() {
    // A zero or negative maximum is treated as 1, so the division below cannot be by zero.
    const int max = gaugeMax > 0 ? gaugeMax : 1;
    // The 64-bit product avoids overflow. Example: 8192 of 16384 gives 50%, so 20 of the 40 cells
    // are filled.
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
    // Returns to the start of the line and erases to its end with the ANSI erase-line sequence.
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    barShown_ = false;
    // The next draw starts from nothing, so it always redraws.
    drawnPercent_ = -1;
}

} // namespace telvir::cli
