#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;

// What the window shows when the start failed: the error and a way to try again.
class BootErrorScreen : public QWidget {
    Q_OBJECT
public:
    BootErrorScreen(QString errorText, std::function<void()> onRetry, QWidget *parent = nullptr);

    // For each redraw of the shell.
    void setInputs(QString errorText, std::function<void()> onRetry);
    QString errorText() const;

private:
    QLabel *_error;
    QPushButton *_retry;
    std::function<void()> _onRetry;
};
