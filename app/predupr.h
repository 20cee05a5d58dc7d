#pragma once
// `TForm_Pred`: the connection question shown once at start.
#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class TForm_Pred;
}

namespace telvir::app {

class TForm_Pred : public QDialog {
    Q_OBJECT

public:
    enum class Answer { None, Yes, No };

    // `parent` is the main window: the window manager keeps the question with it.
    explicit TForm_Pred(QWidget* parent = nullptr);
    ~TForm_Pred() override;

    Ui::TForm_Pred* ui() const { return ui_.get(); }

    // "Да" runs this (the connection test) before the window closes.
    std::function<void()> onTestConnection;
    // "Нет" runs this after the window has closed (the main window closes).
    std::function<void()> onRefused;

    Answer answer() const { return answer_; }

public slots:
    void BitBtn1Click();
    void BitBtn2Click();

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    std::unique_ptr<Ui::TForm_Pred> ui_;
    Answer answer_ = Answer::None;
};

} // namespace telvir::app
