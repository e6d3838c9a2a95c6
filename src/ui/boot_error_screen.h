#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace veltra {

// What the window shows when the start failed: the error and a way to try again.
class BootErrorScreen : public QWidget {
    Q_OBJECT
public:
    explicit BootErrorScreen(QString errorText, QWidget *parent = nullptr);

    // For each redraw of the shell.
    void setInputs(QString errorText);
    QString errorText() const;

signals:
    // "Retry" was pressed: the shell boots again.
    void retryRequested();

private:
    QLabel *_error;
    QPushButton *_retry;
};

} // namespace veltra
