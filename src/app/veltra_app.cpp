#include "app/veltra_app.h"

#include "app/app_shell.h"
#include "app/main_window.h"
#include "app/process_launcher.h"
#include "app/terminal_report.h"
#include "app/termination_signals.h"
#include "core/debug_log.h"
#include "services/settings/autostart_entry.h"
#include "services/settings/preferences_store.h"
#include "tray/qt_tray_icon.h"
#include "ui/qt_folder_picker.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLocale>
#include <QSessionManager>

namespace veltra {

VeltraApp::VeltraApp(QApplication &app) : _app(app) {}

VeltraApp::~VeltraApp()
{
    // The shell first: its teardown still talks to the tray icon and the window.
    delete _shell;
    _shell = nullptr;
}

void VeltraApp::configure(QApplication &app)
{
    QApplication::setApplicationName(QStringLiteral("Veltra"));
    QApplication::setApplicationDisplayName(QStringLiteral("Veltra"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The window only hides when closed; the program lives on in the tray until Quit.
    QApplication::setQuitOnLastWindowClosed(false);
    Theme::apply(app);
    // Window managers, task switchers and the about box take the application's icon.
    QApplication::setWindowIcon(Theme::appIcon());
}

void VeltraApp::start(TerminalReport *report)
{
    _window = std::make_unique<MainWindow>();
    WindowOptions options;
    options.size = QSize(520, 640);
    options.minimumSize = QSize(420, 500);
    options.centred = true;
    options.skipTaskbar = true;
    options.title = QStringLiteral("Veltra");
    _window->prepare(options);
    // Shown once and hidden at once, so the window is built and laid out before anything asks
    // for it; off screen while doing so, or a configured program would flash an empty window at login.
    _window->setAttribute(Qt::WA_DontShowOnScreen, true);
    _window->show();
    _window->hide();
    _window->setAttribute(Qt::WA_DontShowOnScreen, false);

    // SIGTERM, SIGINT and the session's logout run the same orderly quit as the tray's Quit.
    // Taken over before the shell boots: a boot that fails at once must not die of a SIGTERM.
    _termination = std::make_unique<TerminationSignals>();
    connect(_termination.get(), &TerminationSignals::terminationRequested, this, [this](int) {
        if (_shell)
            _shell->requestQuit();
    });

    _trayIcon = std::make_unique<QtTrayIcon>();
    _folderPicker = std::make_unique<QtFolderPicker>();
    _processLauncher = std::make_unique<QtProcessLauncher>();
    _loginItem = std::make_unique<AutostartEntry>(QCoreApplication::applicationFilePath());

    ShellSeams seams;
    seams.store = PreferencesStore::openDefault();
    seams.trayIcon = _trayIcon.get();
    seams.window = _window.get();
    seams.folderPicker = _folderPicker.get();
    seams.processLauncher = _processLauncher.get();
    seams.loginItem = _loginItem.get();
    seams.exitProcess = [](int status) { QCoreApplication::exit(status); };
    _shell = new AppShell(std::move(seams));
    if (report) {
        connect(_shell, &AppShell::stateShown, this,
                [report](const SyncState &state, const QList<SyncEvent> &recent) { report->update(state, recent); });
        connect(_shell, &AppShell::bootFailed, this, [report](const QString &text) { report->bootFailed(text); });
    }
    _window->setContent(_shell);

    connect(&_app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &) {
        if (_shell)
            _shell->requestQuit();
    });
    connect(&_app, &QCoreApplication::aboutToQuit, this, [this] {
        if (_shell)
            _shell->requestQuit();
    });
}

void VeltraApp::showWindow()
{
    if (_shell)
        _shell->requestShow();
}

} // namespace veltra
