#pragma once

#include "app/screen_routing.h"
#include "models/held_deletions.h"
#include "models/settings.h"
#include "models/sync_event.h"
#include "models/sync_state.h"
#include "services/sync/notifications.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QStackedLayout;
class TestAppShell;

namespace veltra {

class FirstRunWizard;
class FolderPicker;
class LoginItem;
class FolderWatcher;
class GatewayManager;
class PreferencesStore;
class ProcessLauncher;
class SettingsService;
class BootErrorScreen;
class SettingsWindow;
class SyncEngine;
class TahoeClient;
class TrayController;
class TrayIcon;
class ShellWindow;

// What the shell talks to outside itself. The program passes the real ones; tests pass fakes.
struct ShellSeams {
    // The preferences store; the shell's settings service takes it over.
    std::unique_ptr<PreferencesStore> store;
    TrayIcon *trayIcon = nullptr;
    ShellWindow *window = nullptr;
    FolderPicker *folderPicker = nullptr;
    ProcessLauncher *processLauncher = nullptr;
    // Ends the process; the program passes QCoreApplication::exit.
    std::function<void(int)> exitProcess;
    // Builds the gateway manager for a settings record; empty means the managed or
    // external manager chosen by autoStartGateway.
    std::function<std::shared_ptr<GatewayManager>(const AppSettings &)> makeGateway;
    // Where start at login is kept; none means the program offers no such switch.
    LoginItem *loginItem = nullptr;
    // The clock the notifications are spaced by; empty means the steady clock.
    std::function<std::chrono::steady_clock::time_point()> clock;
    // Builds the watcher of the local folder for each engine; empty means the platform's.
    std::function<std::unique_ptr<FolderWatcher>()> makeWatcher;
};

// The shell: owns the settings service, the tray controller, the settings in force and the
// running chain (gateway manager, web API client, sync engine), decides which screen the
// window shows, and answers the tray's actions.
class AppShell : public QWidget {
    Q_OBJECT
public:
    explicit AppShell(ShellSeams seams, QWidget *parent = nullptr);
    ~AppShell() override;

    // The screen the window shows now.
    ShellScreen currentScreen() const { return _screen; }
    QWidget *currentScreenWidget() const { return _screenWidget; }

    // Entry points from outside the tray (signals, session logout). Safe to call repeatedly.
    void requestQuit();
    // Shows and raises the window (another start of the program asked for it).
    void requestShow();

signals:
    // Each state handed to the tray, with the activity as it stands then.
    void stateShown(const SyncState &state, const QList<SyncEvent> &recent);
    // The boot failed with this text (the boot error screen shows it).
    void bootFailed(const QString &text);

private:
    friend class ::TestAppShell;

    QCoro::Task<> _boot();
    void _startBoot();
    QCoro::Task<> _startGatewayAndSync(AppSettings settings);
    QCoro::Task<> _startReportingFailure(AppSettings settings);
    void _updateState(const SyncState &state);
    void _onEngineState(const SyncState &state);
    void _watchGateway(GatewayManager *gateway);
    QCoro::Task<> _onSettingsSaved(AppSettings settings);
    void _onWizardComplete(AppSettings settings);
    void _store(const AppSettings &settings);
    void _onFolderShared();
    void _onDeletionChoice(DeletionChoice choice);
    HeldDeletions _heldDeletions() const;
    bool _isAskingState(const SyncState &state) const;
    void _syncNow();
    void _setPaused(bool paused);
    bool _paused() const { return _settings && _settings->syncPaused(); }
    void _openFolder();
    void _openSettings();
    QCoro::Task<> _quit();
    void onWindowClose();

    void _redraw();
    QWidget *_buildScreen(ShellScreen screen);
    std::function<QCoro::Task<>(AppSettings)> _savedAction();
    QList<SyncEvent> _recentEvents() const;
    void _noteStartFailure(const QString &fullText);
    bool _hasTray() const;
    void _showWindow();
    void _releaseChain();
    static QCoro::Task<> _stopIfOrphaned(QPointer<AppShell> self, std::shared_ptr<GatewayManager> gateway);
    std::shared_ptr<GatewayManager> _makeGateway(const AppSettings &settings) const;
    bool _isCurrentStart(quint64 generation) const { return _startGeneration == generation; }

    ShellSeams _seams;

    std::unique_ptr<SettingsService> _settingsService;
    std::shared_ptr<TrayController> _tray;
    std::optional<AppSettings> _settings;
    std::shared_ptr<TahoeClient> _client;
    std::shared_ptr<SyncEngine> _engine;
    std::shared_ptr<GatewayManager> _gateway;
    std::optional<QString> _bootError;
    bool _showWizard = false;
    // The state last handed to the tray, for the settings window's header.
    SyncState _shownState = SyncState::idleState();
    Notifications _notifications;
    // Failures of the start itself, for the activity list: no engine exists to log them.
    QList<SyncEvent> _startEvents;

    // Each start of the chain takes a new number; a start whose number is no longer the
    // latest gives up at its next wait, so only the newest settings build a chain.
    quint64 _startGeneration = 0;
    // The chain's gateway stopped on its own and is not back: the engine's failing cycles
    // are not shown over what the gateway's supervision says.
    bool _gatewayDown = false;
    bool _engineReleased = false;
    bool _clientReleased = false;
    bool _quitting = false;
    bool _trayDisposed = false;

    QStackedLayout *_stack = nullptr;
    ShellScreen _screen = ShellScreen::loading;
    QPointer<QWidget> _screenWidget;
    QPointer<SettingsWindow> _settingsScreen;
    QPointer<BootErrorScreen> _bootErrorScreen;
    QPointer<FirstRunWizard> _wizardScreen;
};

} // namespace veltra
