#include "ui/message_box.h"

#include "ui/window_texts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>

#include <utility>

namespace telvir::app {

namespace {
MessageBoxHandler& handlerSlot() {
    static MessageBoxHandler handler;
    return handler;
}
QuestionHandler& questionSlot() {
    static QuestionHandler handler;
    return handler;
}
} // namespace

QuestionHandler SetQuestionHandler(QuestionHandler handler) { return std::exchange(questionSlot(), std::move(handler)); }

bool AskYesNo(QWidget* parent, const MessageBoxRequest& request) {
    if (const auto& answer = questionSlot()) return answer(request);
    if (const auto& handler = handlerSlot()) {
        handler(request);
        return false;
    }
    QWidget* modal = QApplication::activeModalWidget();
    if (modal && (!parent || parent->window() != modal)) parent = modal;
    QMessageBox box(request.icon, request.caption, request.text, QMessageBox::NoButton, parent);
    QPushButton* yes = box.addButton(QStringLiteral("Да"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Нет"), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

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
