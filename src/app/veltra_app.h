#pragma once

#include <QObject>
#include <memory>

class QApplication;

namespace veltra {

class AppShell;
class LoginItem;
class MainWindow;
class ProcessLauncher;
class QtFolderPicker;
class QtTrayIcon;
class TerminalReport;
class TerminationSignals;

// The root of the running program: the application's name, theme and locale, the one window,
// the real platform pieces, and the shell that drives them.
class VeltraApp : public QObject {
    Q_OBJECT
public:
    explicit VeltraApp(QApplication &app);
    ~VeltraApp() override;

    // Title "Veltra", the theme from the seed blue, English (United States) as the only locale.
    static void configure(QApplication &app);

    // Prepares the window, shows and hides it, then creates the shell (which boots).
    // `report`, when given, receives each state and transfer for the terminal.
    void start(TerminalReport *report = nullptr);

    AppShell *shell() const { return _shell; }
    // Shows and raises the window, as the tray's "Settings…" does.
    void showWindow();

private:
    QApplication &_app;
    std::unique_ptr<QtTrayIcon> _trayIcon;
    std::unique_ptr<MainWindow> _window;
    std::unique_ptr<QtFolderPicker> _folderPicker;
    std::unique_ptr<ProcessLauncher> _processLauncher;
    std::unique_ptr<LoginItem> _loginItem;
    std::unique_ptr<TerminationSignals> _termination;
    AppShell *_shell = nullptr;
};

} // namespace veltra
