#pragma once
// The connection question shown once at start.
#include <QDialog>

#include <functional>
#include <memory>

class QLabel;

namespace Ui {
class ConnectionQuestion;
}

namespace telvir::app {

class ConnectionQuestion : public QDialog {
    Q_OBJECT

public:
    enum class Answer { None, Yes, No };

    // `parent` is the main window: the window manager keeps the question with it.
    explicit ConnectionQuestion(QWidget* parent = nullptr);
    ~ConnectionQuestion() override;

    Ui::ConnectionQuestion* ui() const { return ui_.get(); }

    // "Да" runs this (the connection test) before the window closes.
    std::function<void()> onTestConnection;
    // "Нет" runs this after the window has closed (the main window closes).
    std::function<void()> onRefused;

    Answer answer() const { return answer_; }
    // The question's own title bar, above the form's content.
    static constexpr int TitleBarHeight = 18;
    QLabel* titleBar() const { return titleBar_; }

public slots:
    void yesClicked();
    void noClicked();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::unique_ptr<Ui::ConnectionQuestion> ui_;
    Answer answer_ = Answer::None;
    QLabel* titleBar_ = nullptr;
};

} // namespace telvir::app
