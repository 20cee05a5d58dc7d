#pragma once
// The window's side of "one program per port" and of signals: the port's lock asked for at
// start (with "Повторить"/"Отмена" while another program holds it), and SIGINT, SIGTERM and
// SIGHUP turned into a close of the windows through a self-pipe (no Qt call in a handler).

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

class QSocketNotifier;
class QWidget;

namespace telvir::app {

// What the operator answered to "port … is in use by …".
enum class PortInUseAnswer { Retry, Cancel };
using PortInUseHandler = std::function<PortInUseAnswer(const QString& text)>;
// Tests answer the box here instead of a modal box; returns the previous handler.
PortInUseHandler SetPortInUseHandler(PortInUseHandler handler);

// "Порт занят программой telvir-prog (процесс N)…", the lock's own words after it.
QString PortInUseText(const std::string& busy);
// True when the program holding the port is another station window.
bool PortHeldByAnotherWindow(const std::string& busy);

// Asks the operator "Повторить"/"Отмена" while another program holds the port the station
// will drive (`busy` says which and who); true for "Повторить".
bool AskRetryWhenPortInUse(const std::string& busy);

// From its construction on, the first SIGINT, SIGTERM or SIGHUP closes every window of the
// station (a run in progress is stopped the way closing the window stops it); a second one,
// or SIGQUIT, puts the lines at rest and ends the program at once.
class StopSignalNotifier : public QObject {
    Q_OBJECT
public:
    explicit StopSignalNotifier(QObject* parent = nullptr);
    ~StopSignalNotifier() override;
    // The signal number of the first stop signal, 0 while none came.
    int received() const { return received_; }

signals:
    void stopRequested(int signal);

private:
    void drain();

    int readFd_ = -1;
    int received_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace telvir::app
