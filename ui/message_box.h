#pragma once
// Every message box of the station goes through one routine, so tests can see and answer them
// instead of a modal box that waits for a click.
#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace telvir::app {

struct MessageBoxRequest {
    QString text;
    QString caption;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButton button = QMessageBox::Ok;   // the box's single button
};

using MessageBoxHandler = std::function<void(const MessageBoxRequest&)>;

// Replaces the handler (an empty one restores the real modal box); returns the previous one.
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);

// Shows the box modally over `parent` (or through the installed handler) and returns when answered.
void ShowMessageBox(QWidget* parent, const MessageBoxRequest& request);

// The station's sentence first, the system's reason (strerror, Qt, a path) after it.
QString WithReason(const char* sentence, const QString& reason);

// An error the station raised while it ran (a file that cannot be created or opened), shown in
// a message box with the station's caption; `text` opens with the station's sentence.
void ReportError(QWidget* parent, const QString& text);

} // namespace telvir::app
