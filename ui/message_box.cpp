#include "ui/message_box.h"

#include "ui/window_texts.h"

#include <QApplication>
#include <QCoreApplication>

#include <utility>

namespace telvir::app {

namespace {
MessageBoxHandler& handlerSlot() {
    static MessageBoxHandler handler;
    return handler;
}
} // namespace

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler) {
    return std::exchange(handlerSlot(), std::move(handler));
}

void ShowMessageBox(QWidget* parent, const MessageBoxRequest& request) {
    if (const auto& handler = handlerSlot()) {
        handler(request);
        return;
    }
    // Owned by the window the user is in: a box owned by the main window while the connection
    // question is up can be stacked by the window manager under that question, which it blocks.
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && (!parent || parent->window() != modal)) parent = modal;
    QMessageBox box(request.icon, request.caption, request.text, request.button, parent);
    box.exec();
}

QString WithReason(const char* sentence, const QString& reason) {
    const QString lead = QString::fromUtf8(sentence);
    if (reason.isEmpty() || reason.startsWith(lead)) return reason.isEmpty() ? lead : reason;
    return lead + QStringLiteral("\n\n") + reason;
}

void ReportError(QWidget* parent, const QString& text) {
    MessageBoxRequest request;
    request.text = text;
    request.caption = QString::fromUtf8(startupTexts::BoxCaption);
    request.icon = QMessageBox::Critical;
    ShowMessageBox(parent, request);
}

} // namespace telvir::app
