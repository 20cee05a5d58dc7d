/*
 * The start-up connection question: a fixed-size dialog with no close box that is left through its
 * two buttons. Each button records answer_ and runs its callback, BitBtn1's before the dialog is
 * accepted and BitBtn2's after it is rejected. Until then, Escape and title-bar closes are
 * ignored, and a minimise is undone.
 */
#include "app/predupr.h"

#include "app/jpeg_image.h"
#include "ui_pred.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

namespace telvir::app {

TForm_Pred::TForm_Pred(QWidget* parent)
    // A dialog border with a title only: no close box, one of the two buttons must be used.
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      ui_(std::make_unique<Ui::TForm_Pred>()) {
    ui_->setupUi(this);
    setFixedSize(384, 335);
    QPalette pal = ui_->Label1->palette();
    pal.setColor(QPalette::Window, Qt::white);
    ui_->Label1->setPalette(pal);
    ui_->Image1->setPixmap(QPixmap::fromImage(BoardPhotograph()));
    connect(ui_->BitBtn1, &QPushButton::clicked, this, &TForm_Pred::BitBtn1Click);
    connect(ui_->BitBtn2, &QPushButton::clicked, this, &TForm_Pred::BitBtn2Click);
}

TForm_Pred::~TForm_Pred() = default;

void TForm_Pred::BitBtn1Click() {
    answer_ = Answer::Yes;
    // The test runs while the question is still open, and the dialog is accepted only once it
    // returns.
    if (onTestConnection) onTestConnection();
    accept();
}

void TForm_Pred::BitBtn2Click() {
    answer_ = Answer::No;
    // Rejected first, so the question has already closed when onRefused runs.
    reject();
    if (onRefused) onRefused();
}

void TForm_Pred::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TForm_Pred::keyPressEvent(QKeyEvent* event) {
    // Escape would close the question without an answer.
    if (event->key() == Qt::Key_Escape) {
        event->ignore();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TForm_Pred::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Minimised, the question would leave the main window waiting for an answer it cannot get.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && isVisible()) {
        // Deferred to the next pass of the event loop, and skipped if the dialog has been hidden
        // by then.
        QTimer::singleShot(0, this, [this] {
            if (!isVisible()) return;
            setWindowState(windowState() & ~Qt::WindowMinimized);
            raise();
            activateWindow();
        });
    }
}

void TForm_Pred::closeEvent(QCloseEvent* event) {
    // answer_ stays None until a button is pressed, so close requests from the window manager are
    // ignored until then.
    if (answer_ == Answer::None) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

} // namespace telvir::app
