#include "ui/connection_question.h"

#include "ui/jpeg_image.h"
#include "ui_connection_question.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

namespace telvir::app {

ConnectionQuestion::ConnectionQuestion(QWidget* parent)
    // A dialog border with a title only: no close box, one of the two buttons must be used.
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::ConnectionQuestion>()) {
    ui_->setupUi(this);
    setFixedSize(384, 335);
    QPalette pal = ui_->questionLabel->palette();
    pal.setColor(QPalette::Window, Qt::white);
    ui_->questionLabel->setPalette(pal);
    ui_->photoLabel->setPixmap(QPixmap::fromImage(BoardPhotograph()));
    connect(ui_->yesButton, &QPushButton::clicked, this, &ConnectionQuestion::yesClicked);
    connect(ui_->noButton, &QPushButton::clicked, this, &ConnectionQuestion::noClicked);
}

ConnectionQuestion::~ConnectionQuestion() = default;

void ConnectionQuestion::yesClicked() {
    answer_ = Answer::Yes;
    if (onTestConnection) onTestConnection();
    accept();
}

void ConnectionQuestion::noClicked() {
    answer_ = Answer::No;
    reject();
    if (onRefused) onRefused();
}

void ConnectionQuestion::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void ConnectionQuestion::keyPressEvent(QKeyEvent* event) {
    // Escape would close the question without an answer.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ConnectionQuestion::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Minimised, the question would leave the main window waiting for an answer it cannot get.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && isVisible()) {
        QTimer::singleShot(0, this, [this] {
            if (!isVisible()) return;
            setWindowState(windowState() & ~Qt::WindowMinimized);
            raise();
            activateWindow();
        });
    }
}

void ConnectionQuestion::closeEvent(QCloseEvent* event) {
    if (answer_ == Answer::None) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace telvir::app
