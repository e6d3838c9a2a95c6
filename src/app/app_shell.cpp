#include "app/app_shell.h"

#include "app/process_launcher.h"
#include "app/shell_window.h"
#include "core/capabilities.h"
#include "core/debug_log.h"
#include "core/veltra_error.h"
#include "models/status_summary.h"
#include "services/gateway/external_gateway_manager.h"
#include "services/gateway/gateway_exception.h"
#include "services/gateway/managed_gateway_manager.h"
#include "services/gateway/node_setup_service.h"
#include "services/grid/tahoe_client.h"
#include "services/grid/tahoe_exception.h"
#include "services/settings/login_item.h"
#include "services/settings/settings_service.h"
#include "services/sync/folder_watcher.h"
#include "services/sync/sync_engine.h"
#include "tray/tray_icon.h"
#include "tray/tray_manager.h"
#include "ui/boot_error_screen.h"
#include "ui/first_run_wizard.h"
#include "ui/loading_screen.h"
#include "ui/settings_window.h"

#include <QStackedLayout>
#include <chrono>

namespace veltra {

namespace {

// QObjects of the chain may still be inside one of their own signals when the last
// reference goes, so they are deleted from the event loop.
template <typename T> std::shared_ptr<T> shareLater(T *object)
{
    return std::shared_ptr<T>(object, [](T *o) { o->deleteLater(); });
}

QString errorText(std::exception_ptr error)
{
    return VeltraError::textOf(error);
}

QString stackTraceOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return VeltraError::stackTraceOf(e);
    } catch (...) {
        return {};
    }
}

// A task nobody waits for would drop its error silently; this one writes it to the log.
QCoro::Task<> logFailure(QCoro::Task<> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (...) {
        const auto error = std::current_exception();
        DebugLog::write(what + errorText(error) + u'\n' + stackTraceOf(error));
    }
}

QCoro::Task<> swallowFailure(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
    }
}

QCoro::Task<> nothing()
{
    co_return;
}

QString folderOpener()
{
#if defined(Q_OS_MACOS)
    return QStringLiteral("open");
#else
    return QStringLiteral("xdg-open");
#endif
}

} // namespace

AppShell::AppShell(ShellSeams seams, QWidget *parent)
    : QWidget(parent), _seams(std::move(seams)),
      _notifications(_seams.clock ? _seams.clock : Notifications::Clock(&std::chrono::steady_clock::now))
{
    _settingsService = std::make_unique<SettingsService>(std::move(_seams.store));
    _tray = std::make_shared<TrayController>(*_seams.trayIcon);

    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);

    QPointer<AppShell> self(this);
    _seams.window->setCloseHandler([self] {
        if (self)
            self->onWindowClose();
    });
    _seams.window->preventClose(true);

    _redraw();
    _startBoot();
}

AppShell::~AppShell()
{
    // Teardown: the gateway manager is left alone (only Quit stops a launched gateway).
    _seams.window->setCloseHandler({});
    ++_startGeneration;
    _releaseChain();
    if (!_trayDisposed)
        _tray->dispose();
}

void AppShell::requestQuit()
{
    logFailure(_quit(), QStringLiteral("[boot] Quit failed: "));
}

void AppShell::requestShow()
{
    _openSettings();
}

void AppShell::_startBoot()
{
    logFailure(_boot(), QStringLiteral("Veltra boot error: "));
}

QCoro::Task<> AppShell::_boot()
{
    QPointer<AppShell> self(this);
    std::exception_ptr failure;
    try {
        const AppSettings settings = _settingsService->load();
        _settings = settings;
        _bootError.reset();
        _redraw();

        auto &tray = _tray;
        tray->init();
        tray->onOpenFolder = [self] {
            if (self)
                self->_openFolder();
        };
        tray->onOpenSettings = [self] {
            if (self)
                self->_openSettings();
        };
        tray->onQuit = [self] {
            if (self)
                self->requestQuit();
        };
        tray->onSyncNow = [self] {
            if (self)
                self->_syncNow();
        };
        tray->onPause = [self] {
            if (self)
                self->_setPaused(true);
        };
        tray->onResume = [self] {
            if (self)
                self->_setPaused(false);
        };
        tray->setPaused(settings.syncPaused());

        if (settings.isConfigured() && NodeSetupService::isConfigured(settings.gatewayDataDir())) {
            // Without a tray icon the window is the only way to reach the program.
            if (!_hasTray())
                _showWindow();
            co_await _startGatewayAndSync(settings);
            co_return;
        }
        _showWizard = true;
        _redraw();
        _showWindow();
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }

    DebugLog::write(QStringLiteral("Veltra boot error: ") + errorText(failure) + u'\n' + stackTraceOf(failure));
    if (!self)
        co_return;
    _bootError = Capabilities::shortenAll(errorText(failure));
    _redraw();
    emit bootFailed(*_bootError);
    _showWindow();
}

bool AppShell::_hasTray() const
{
    return _seams.trayIcon->isAvailable();
}

void AppShell::_showWindow()
{
    _seams.window->showInTaskbar(!_hasTray());
    _seams.window->show();
}

std::shared_ptr<GatewayManager> AppShell::_makeGateway(const AppSettings &settings) const
{
    if (_seams.makeGateway)
        return _seams.makeGateway(settings);
    if (settings.autoStartGateway())
        return shareLater<GatewayManager>(
            new ManagedGatewayManager(settings.gatewayUrl(), settings.gatewayDataDir()));
    return shareLater<GatewayManager>(new ExternalGatewayManager(settings.gatewayUrl()));
}

void AppShell::_releaseChain()
{
    // Engine before client: the engine uses the client.
    if (_engine && !_engineReleased) {
        _engineReleased = true;
        _engine->dispose();
    }
    if (_client && !_clientReleased) {
        _clientReleased = true;
        _client->dispose();
    }
}

QCoro::Task<> AppShell::_startGatewayAndSync(AppSettings settings)
{
    QPointer<AppShell> self(this);
    const quint64 generation = ++_startGeneration;
    const auto superseded = [&] { return !self || !self->_isCurrentStart(generation); };

    if (_gateway) {
        auto oldGateway = _gateway;
        co_await oldGateway->shutdown();
        if (superseded())
            co_return;
    }

    _releaseChain();

    auto gateway = _makeGateway(settings);
    _gateway = gateway;
    _gatewayDown = false;
    _watchGateway(gateway.get());

    std::exception_ptr gatewayFailure;
    try {
        auto progress = gateway->ensureRunning();
        auto it = co_await progress.begin();
        if (superseded()) {
            co_await _stopIfOrphaned(self, gateway);
            co_return;
        }
        while (it != progress.end()) {
            _updateState(SyncState(SyncStatus::startingGateway, *it));
            co_await ++it;
            if (superseded()) {
                co_await _stopIfOrphaned(self, gateway);
                co_return;
            }
        }
    } catch (...) {
        // Leaving the try block has already dropped the sequence, so its work has stopped.
        gatewayFailure = std::current_exception();
    }
    if (gatewayFailure) {
        if (superseded()) {
            co_await _stopIfOrphaned(self, gateway);
            co_return;
        }
        try {
            std::rethrow_exception(gatewayFailure);
        } catch (const GatewayException &e) {
            DebugLog::write(QStringLiteral("[boot] GatewayException: ") + e.message());
            _noteStartFailure(e.message());
            _updateState(SyncState(SyncStatus::error, e.message()));
        } catch (...) {
            const QString text = errorText(gatewayFailure);
            DebugLog::write(QStringLiteral("[boot] Unexpected error: ") + text + u'\n'
                            + stackTraceOf(gatewayFailure));
            _noteStartFailure(QStringLiteral("Unexpected error: ") + text);
            _updateState(SyncState(SyncStatus::error, QStringLiteral("Unexpected error: ") + text));
        }
        co_return;
    }

    auto client = shareLater(new TahoeClient(settings.gatewayUrl(), settings.gatewayDataDir()));
    _client = client;
    _clientReleased = false;

    _updateState(SyncState(SyncStatus::startingGateway, QStringLiteral("Creating root directory…")));
    std::exception_ptr aliasFailure;
    try {
        co_await client->ensureRootAlias();
    } catch (...) {
        aliasFailure = std::current_exception();
    }
    if (superseded()) {
        co_await _stopIfOrphaned(self, gateway);
        co_return;
    }
    if (aliasFailure) {
        const QString text = errorText(aliasFailure);
        // The whole answer (a gateway's traceback page) stays in the debug log.
        DebugLog::write(QStringLiteral("[boot] ensureRootAlias error: ") + text + u'\n' + stackTraceOf(aliasFailure));
        std::optional<int> status;
        try {
            std::rethrow_exception(aliasFailure);
        } catch (const TahoeException &e) {
            status = e.statusCode();
        } catch (...) {
        }
        // A gateway that answers but whose grid refuses the first directory is named in words.
        const QString message = StatusSummary::ofRootDirectoryFailure(status).value_or(
            QStringLiteral("Could not create root directory: ") + text);
        _noteStartFailure(message);
        _updateState(SyncState(SyncStatus::error, message));
        co_return;
    }

    auto engine = shareLater(new SyncEngine(settings.localDirectory(),
                                            std::chrono::seconds(settings.syncIntervalSeconds()), client.get(),
                                            settings.tahoeFolder()));
    engine->setFolderShared(settings.folderShared());
    // The shell's record, not the one this start was given: a pause may have come meanwhile.
    if (_paused())
        engine->pause();
    engine->setWatcher(_seams.makeWatcher ? _seams.makeWatcher() : FolderWatcher::createForPlatform());
    _engine = engine;
    _engineReleased = false;
    connect(engine.get(), &SyncEngine::stateChanged, this, &AppShell::_onEngineState);

    co_await engine->start();
}

QCoro::Task<> AppShell::_stopIfOrphaned(QPointer<AppShell> self, std::shared_ptr<GatewayManager> gateway)
{
    // A superseded start may have launched its gateway after the newer start (or Quit) shut its
    // manager down. Nobody else would ever stop that process, so the abandoned start does it.
    // A shell that is gone was torn down, and teardown leaves the gateway alone.
    if (self && (self->_gateway != gateway || self->_quitting))
        co_await gateway->shutdown();
}

void AppShell::_watchGateway(GatewayManager *gateway)
{
    QPointer<GatewayManager> watched(gateway);
    const auto current = [this, watched] { return watched && _gateway.get() == watched.data() && !_quitting; };
    connect(gateway, &GatewayManager::restarting, this, [this, current] {
        if (!current())
            return;
        _gatewayDown = true;
        _updateState(SyncState(SyncStatus::startingGateway, QStringLiteral("Gateway stopped — restarting…")));
    });
    connect(gateway, &GatewayManager::restarted, this, [this, current] {
        if (!current())
            return;
        _gatewayDown = false;
        // The cycles that failed meanwhile armed the long wait after an error.
        if (_engine && !_engineReleased)
            logFailure(_engine->syncNow(), QStringLiteral("[boot] Sync after the gateway restart failed: "));
    });
    connect(gateway, &GatewayManager::gaveUp, this, [this, current](const QString &message) {
        if (!current())
            return;
        _gatewayDown = true;
        if (_engine && !_engineReleased)
            _engine->stop();
        _noteStartFailure(message);
        _updateState(SyncState(SyncStatus::error, message));
    });
}

void AppShell::_onEngineState(const SyncState &state)
{
    if (!_gatewayDown)
        _updateState(state);
}

void AppShell::_updateState(const SyncState &state)
{
    SyncState shown = state;
    // States reach the tray, the window and the terminal.
    if (shown.message)
        shown.message = Capabilities::shortenAll(*shown.message);
    // After a failed cycle the engine has armed its next try: the tray says when it comes.
    // Held deletions wait for the user, not for a retry.
    if (shown.status == SyncStatus::error && !shown.retryAt && _engine && !_engineReleased && !_isAskingState(shown))
        if (const auto wait = _engine->armedInterval())
            shown.retryAt = QDateTime::currentDateTime().addMSecs(wait->count());
    _shownState = shown;
    _redraw();
    _tray->updateState(shown);
    if (const auto note = _notifications.take(shown, _isAskingState(shown), _seams.window->isInFront()))
        _tray->notify(*note);
    emit stateShown(shown, _recentEvents());
}

void AppShell::_noteStartFailure(const QString &fullText)
{
    _startEvents.append(SyncEvent(SyncEventType::error, Capabilities::shortenAll(fullText)));
    while (_startEvents.size() > SyncEngine::eventLogSize)
        _startEvents.removeFirst();
}

QCoro::Task<> AppShell::_onSettingsSaved(AppSettings settings)
{
    // The form never shows the pause, and the tray may have changed it while the form was open.
    settings = settings.copyWith({.syncPaused = _paused()});
    QPointer<AppShell> self(this);
    auto *window = _seams.window;
    _settingsService->save(settings);
    _settings = settings;
    _bootError.reset();
    _redraw();

    co_await _startReportingFailure(settings);
    if (!self)
        co_return;
    // Without a tray icon the window stays: it is the only way back to the program.
    if (_hasTray())
        window->hide();
}

QCoro::Task<> AppShell::_startReportingFailure(AppSettings settings)
{
    QPointer<AppShell> self(this);
    auto start = _startGatewayAndSync(std::move(settings));
    // The start took its number before its first wait.
    const quint64 generation = _startGeneration;
    std::exception_ptr failure;
    try {
        co_await std::move(start);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure)
        co_return;
    // Without this the tray would go on showing the last progress text, as if still starting.
    const QString text = errorText(failure);
    DebugLog::write(QStringLiteral("[boot] Unexpected error: ") + text + u'\n' + stackTraceOf(failure));
    if (self && self->_isCurrentStart(generation))
        self->_updateState(SyncState(SyncStatus::error, QStringLiteral("Unexpected error: ") + text));
    std::rethrow_exception(failure);
}

void AppShell::_onWizardComplete(AppSettings settings)
{
    _store(settings);
    _settings = settings;
    _showWizard = false;
    _bootError.reset();
    // A sync agent is expected to be there after a restart; the settings window can say no.
    if (_seams.loginItem)
        _seams.loginItem->setEnabled(true);
    _redraw();
    if (_hasTray())
        _seams.window->hide();
    // Already reported in the tray and the log; nobody waits for this start.
    swallowFailure(_startReportingFailure(settings));
}

void AppShell::_store(const AppSettings &settings)
{
    // What is in force goes on either way; the failure is kept for the log.
    try {
        _settingsService->save(settings);
    } catch (...) {
        const auto error = std::current_exception();
        DebugLog::write(QStringLiteral("[boot] Saving the settings failed: ") + errorText(error) + u'\n'
                        + stackTraceOf(error));
    }
}

void AppShell::_onFolderShared()
{
    if (!_settings || _settings->folderShared())
        return;
    // Stored at once; the running services are left as they are and take it at their next start.
    _settings = _settings->copyWith({.folderShared = true});
    _store(*_settings);
}

HeldDeletions AppShell::_heldDeletions() const
{
    if (!_engine || _engineReleased)
        return {};
    return _engine->heldDeletions();
}

bool AppShell::_isAskingState(const SyncState &state) const
{
    const HeldDeletions held = _heldDeletions();
    return !held.isEmpty() && held.choice == DeletionChoice::undecided && state.message == held.holdingText();
}

void AppShell::_onDeletionChoice(DeletionChoice choice)
{
    // Nothing is chosen for a released engine: the next one reads the hold again and asks anew.
    if (!_engine || _engineReleased)
        return;
    _engine->chooseHeldDeletions(choice);
    _redraw();
}

void AppShell::_syncNow()
{
    if (_engine && !_engineReleased)
        logFailure(_engine->syncNow(), QStringLiteral("[boot] Sync now failed: "));
}

void AppShell::_setPaused(bool paused)
{
    if (!_settings || _settings->syncPaused() == paused)
        return;
    // Kept with the other settings, so a restart keeps it; the chain stays up either way.
    _settings = _settings->copyWith({.syncPaused = paused});
    _store(*_settings);
    _tray->setPaused(paused);
    if (_engine && !_engineReleased) {
        if (paused)
            _engine->pause();
        else
            _engine->resume();
    }
}

void AppShell::_openFolder()
{
    if (!_settings)
        return;
    _seams.processLauncher->launchDetached(folderOpener(), QStringList{_settings->localDirectory()});
}

void AppShell::_openSettings()
{
    _showWindow();
    _seams.window->focus();
}

QCoro::Task<> AppShell::_quit()
{
    if (_quitting)
        co_return;
    _quitting = true;
    // A start still under way must not build anything after the gateway is stopped.
    ++_startGeneration;

    QPointer<AppShell> self(this);
    auto tray = _tray;
    auto exitProcess = _seams.exitProcess;
    if (_gateway) {
        auto gateway = _gateway;
        co_await gateway->shutdown();
    }
    if (self) {
        _releaseChain();
        _trayDisposed = true;
        tray->dispose();
    }
    // (A shell torn down meanwhile has released the chain and removed the tray itself.)
    if (exitProcess)
        exitProcess(0);
}

void AppShell::onWindowClose()
{
    // The boot error screen comes before anything was started and, when the settings did not
    // load, before the tray icon: closing it ends the program rather than leave it invisible.
    if (_screen == ShellScreen::bootError) {
        requestQuit();
        return;
    }
    if (!_hasTray()) {
        _seams.window->showInTaskbar(true);
        _seams.window->minimize();
        return;
    }
    _seams.window->hide();
}

QList<SyncEvent> AppShell::_recentEvents() const
{
    QList<SyncEvent> events = _engine ? _engine->recentEvents() : QList<SyncEvent>{};
    if (_startEvents.isEmpty())
        return events;
    events += _startEvents;
    std::stable_sort(events.begin(), events.end(),
                     [](const SyncEvent &a, const SyncEvent &b) { return a.time < b.time; });
    while (events.size() > SyncEngine::eventLogSize)
        events.removeFirst();
    return events;
}

void AppShell::_redraw()
{
    const ShellScreen screen = routeScreen(_bootError, _settings, _showWizard);
    if (_screenWidget && screen == _screen) {
        // Same screen: it keeps its working state and only takes fresh inputs.
        if (screen == ShellScreen::settings && _settingsScreen) {
            _settingsScreen->setInputs(*_settings, _recentEvents());
            _settingsScreen->setStatus(_shownState);
            _settingsScreen->setHeldDeletions(_heldDeletions());
        }
        if (screen == ShellScreen::wizard && _wizardScreen)
            _wizardScreen->setInputs(*_settings);
        if (screen == ShellScreen::bootError && _bootErrorScreen)
            _bootErrorScreen->setInputs(*_bootError);
        return;
    }
    QWidget *next = _buildScreen(screen);
    _stack->addWidget(next);
    _stack->setCurrentWidget(next);
    if (_screenWidget) {
        _stack->removeWidget(_screenWidget);
        _screenWidget->deleteLater();
    }
    _screen = screen;
    _screenWidget = next;
}

std::function<QCoro::Task<>(AppSettings)> AppShell::_savedAction()
{
    QPointer<AppShell> self(this);
    // Not a coroutine itself: it hands back the member's task, so nothing it captures is lost.
    return [self](AppSettings settings) -> QCoro::Task<> {
        return self ? self->_onSettingsSaved(std::move(settings)) : nothing();
    };
}

QWidget *AppShell::_buildScreen(ShellScreen screen)
{
    switch (screen) {
    case ShellScreen::bootError: {
        auto *errorScreen = new BootErrorScreen(*_bootError);
        connect(errorScreen, &BootErrorScreen::retryRequested, this, &AppShell::_startBoot);
        _bootErrorScreen = errorScreen;
        return errorScreen;
    }
    case ShellScreen::loading:
        return new LoadingScreen();
    case ShellScreen::wizard: {
        auto *wizard = new FirstRunWizard(*_settings, *_seams.folderPicker);
        connect(wizard, &FirstRunWizard::completed, this, &AppShell::_onWizardComplete);
        _wizardScreen = wizard;
        return wizard;
    }
    case ShellScreen::settings: {
        auto *window = new SettingsWindow(*_settings, _recentEvents(), _savedAction(), *_seams.folderPicker,
                                          *_seams.window);
        window->setStatus(_shownState);
        window->setHeldDeletions(_heldDeletions());
        window->setLoginItem(_seams.loginItem);
        connect(window, &SettingsWindow::folderShared, this, &AppShell::_onFolderShared);
        connect(window, &SettingsWindow::deletionChoiceMade, this, &AppShell::_onDeletionChoice);
        _settingsScreen = window;
        return window;
    }
    }
    return new QWidget();
}

} // namespace veltra
