#include "app/main_window.h"

#include "app/taskbar_hint.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>
#include <QVBoxLayout>

namespace veltra {

MainWindow::MainWindow(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void MainWindow::prepare(WindowOptions options)
{
    // A tool window stays out of the task bar and the window switcher: Veltra lives in the tray.
    // On macOS the bundle's LSUIElement keeps it out of the Dock, and a tool window there would
    // vanish whenever another application is active.
    _inTaskbar = !options.skipTaskbar;
    _applyTaskbarFlag();
    setWindowTitle(options.title);
    setMinimumSize(options.minimumSize);
    resize(options.size);
    if (options.centred)
        _centre();
}

void MainWindow::setContent(QWidget *content)
{
    layout()->addWidget(content);
}

void MainWindow::_centre()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}

void MainWindow::show()
{
    QWidget::show();
    raise();
    activateWindow();
}

void MainWindow::hide()
{
    QWidget::hide();
}

void MainWindow::focus()
{
    activateWindow();
    setFocus(Qt::ActiveWindowFocusReason);
}

bool MainWindow::isInFront() const
{
    return isVisible() && !isMinimized() && isActiveWindow();
}

void MainWindow::showInTaskbar(bool on)
{
    if (on == _inTaskbar)
        return;
    _inTaskbar = on;
    // Changing the window's kind hides it; a shown window is shown again as the new kind.
    const bool wasVisible = isVisible();
    _applyTaskbarFlag();
    if (wasVisible)
        QWidget::show();
}

void MainWindow::showEvent(QShowEvent *event)
{
    // Before the window is mapped: a panel lists a window as soon as it appears.
    TaskbarHint::setSkipped(windowHandle(), !_inTaskbar);
    QWidget::showEvent(event);
}

void MainWindow::_applyTaskbarFlag()
{
    // A tool window stays out of the task bar and the window switcher. On macOS the bundle's
    // LSUIElement keeps Veltra out of the Dock, and a tool window there would vanish whenever
    // another application is active.
#if !defined(Q_OS_MACOS)
    setWindowFlag(Qt::Tool, !_inTaskbar);
#endif
    if (windowHandle())
        TaskbarHint::setSkipped(windowHandle(), !_inTaskbar);
}

void MainWindow::minimize()
{
    showMinimized();
}

void MainWindow::preventClose(bool on)
{
    _preventClose = on;
}

void MainWindow::setCloseHandler(std::function<void()> handler)
{
    _closeHandler = std::move(handler);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!_preventClose) {
        QWidget::closeEvent(event);
        return;
    }
    event->ignore();
    // Copied first: the handler may replace itself.
    if (auto handler = _closeHandler)
        handler();
}

} // namespace veltra
