/*
 * Shows the port-in-use question and turns stop signals into a Qt signal. AskRetryWhenPortInUse
 * builds the text with PortInUseText and hands it to the handler set by SetPortInUseHandler, or to
 * a modal box when none is set. StopSignalNotifier opens a non-blocking pipe whose write end is
 * kept in a file-scope variable, so the C signal handler only writes the signal number there. A
 * QSocketNotifier on the read end then calls drain from the event loop, which emits stopRequested.
 */
#include "app/port_guard.h"

#include "port/port_session.h"
#include "ui/message_box.h"
#include "ui/window_texts.h"
#include "port/rest_state.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace telvir::app {
namespace {

PortInUseHandler& handler() {
    static PortInUseHandler h;
    return h;
}

PortInUseAnswer askReal(const QString& text) {
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(startupTexts::BoxCaption), text);
    QPushButton* retry = box.addButton(QStringLiteral("Повторить"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("Отмена"), QMessageBox::RejectRole);
    box.setDefaultButton(retry);
    box.setEscapeButton(cancel);
    box.exec();
    // Escape clicks "Отмена", and any close that did not press "Повторить" counts as Cancel.
    return box.clickedButton() == retry ? PortInUseAnswer::Retry : PortInUseAnswer::Cancel;
}

// Written by the signal handler, read by the notifier.
volatile int signalPipeWrite = -1;

// write is the only call made here. Because the pipe is non-blocking, a full pipe drops the byte
// instead of stalling the handler.
extern "C" void onFirstStopSignal(int sig) {
    const int fd = signalPipeWrite;
    if (fd < 0) return;
    const unsigned char byte = static_cast<unsigned char>(sig);
    (void)!::write(fd, &byte, 1);
}

} // namespace

PortInUseHandler SetPortInUseHandler(PortInUseHandler h) {
    PortInUseHandler previous = std::move(handler());
    handler() = std::move(h);
    return previous;
}

QString PortInUseText(const std::string& busy) {
    const QString detail = QString::fromStdString(busy);
    // For "… in use by telvir-prog (pid 812)", the box names telvir-prog and 812 and then repeats
    // the whole text. A text without that pattern gets PortRefused with the text as its reason.
    static const QRegularExpression holder(QStringLiteral("in use by (\\S+) \\(pid (\\d+)\\)"));
    const QRegularExpressionMatch m = holder.match(detail);
    if (!m.hasMatch()) return WithReason(windowTexts::PortRefused, detail);
    return QString::fromUtf8(windowTexts::PortHeldBy).arg(m.captured(1), m.captured(2)) + QStringLiteral("\n\n") + detail;
}

bool PortHeldByAnotherWindow(const std::string& busy) {
    return QString::fromStdString(busy).contains(QStringLiteral("in use by telvir-update (pid"));
}

bool AskRetryWhenPortInUse(const std::string& busy) {
    const QString text = PortInUseText(busy);
    const PortInUseAnswer answer = handler() ? handler()(text) : askReal(text);
    return answer == PortInUseAnswer::Retry;
}

StopSignalNotifier::StopSignalNotifier(QObject* parent) : QObject(parent) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        // Without the pipe the handlers still put the lines at rest on a second signal.
        InstallRestSignalHandlers(nullptr);
        return;
    }
    readFd_ = fds[0];
    signalPipeWrite = fds[1];
    notifier_ = std::make_unique<QSocketNotifier>(readFd_, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { drain(); });
    InstallRestSignalHandlers(onFirstStopSignal);
}

StopSignalNotifier::~StopSignalNotifier() {
    InstallRestSignalHandlers(nullptr);
    notifier_.reset();
    const int writeFd = signalPipeWrite;
    // The variable is cleared before the close, so a late signal never writes to a closed
    // descriptor.
    signalPipeWrite = -1;
    if (writeFd >= 0) ::close(writeFd);
    if (readFd_ >= 0) ::close(readFd_);
}

void StopSignalNotifier::drain() {
    unsigned char bytes[16];
    ssize_t n;
    int last = 0;
    while ((n = ::read(readFd_, bytes, sizeof bytes)) > 0) last = bytes[n - 1];
    if (last == 0) return;
    received_ = last;
    emit stopRequested(last);
}

} // namespace telvir::app
