#include "ui/connection_question.h"

#include "ui/jpeg_image.h"
#include "ui_connection_question.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

namespace telvir::app {

namespace {

// The question's own title bar: the title and nothing to press. A press drags the window; the
// mouse wheel does nothing (a window manager's title bar rolls the window up on it).
class TitleBar : public QLabel {
public:
    explicit TitleBar(QWidget* parent) : QLabel(parent) {}

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && window()->windowHandle()) window()->windowHandle()->startSystemMove();
        event->accept();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
    void wheelEvent(QWheelEvent* event) override { event->accept(); }
};

} // namespace

ConnectionQuestion::ConnectionQuestion(QWidget* parent)
    // No frame from the window manager (Motif hints: no decorations). Its title bar would bring
    // minimise/maximise/close buttons and roll-up by the mouse wheel, which openbox keeps whatever
    // the hints say; one of the two answers must be used, so the title bar is the question's own.
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), ui_(std::make_unique<Ui::ConnectionQuestion>()) {
    ui_->setupUi(this);
    // The form's content moves down under the title bar.
    for (QWidget* child : findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        child->move(child->x(), child->y() + TitleBarHeight);
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    setFixedSize(384, 335 + TitleBarHeight);
    auto* title = new TitleBar(this);
    title->setObjectName(QStringLiteral("titleBar"));
    title->setGeometry(1, 1, width() - 2, TitleBarHeight - 1);
    title->setText(windowTitle());
    title->setStyleSheet(QStringLiteral("QLabel { color: #FFFFFF; font: bold 11px \"Liberation Sans\"; padding-left: 4px;"
                                        " background: qlineargradient(x1:0, y1:0, x2:1, y2:0, stop:0 #000080,"
                                        " stop:1 #1084D0); }"));
    connect(this, &QWidget::windowTitleChanged, title, &QLabel::setText);
    titleBar_ = title;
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

void ConnectionQuestion::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    // The border the window manager no longer draws.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Shadow));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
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
