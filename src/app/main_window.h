#pragma once

#include "app/shell_window.h"

#include <QSize>
#include <QString>
#include <QWidget>

namespace veltra {

// How the window is prepared before anything is shown in it.
struct WindowOptions {
    QSize size;
    QSize minimumSize;
    bool centred = true;
    bool skipTaskbar = true;
    QString title;
};

// The program's single window, holding whichever screen the shell routes to.
class MainWindow : public QWidget, public ShellWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);

    // Size, minimum, centring, task-bar flag and title; the window is ready to be shown afterwards.
    void prepare(WindowOptions options);
    void setContent(QWidget *content);

    void show() override;
    void hide() override;
    void focus() override;
    void minimize() override;
    void showInTaskbar(bool on) override;
    void preventClose(bool on) override;
    void setCloseHandler(std::function<void()> handler) override;
    bool isInFront() const override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _centre();

    void _applyTaskbarFlag();

    bool _preventClose = false;
    bool _inTaskbar = false;
    std::function<void()> _closeHandler;
};

} // namespace veltra
