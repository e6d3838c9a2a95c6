#include "tray/tray_manager.h"

TrayController::TrayController(TrayIcon &icon) : _icon(icon) {}

QString TrayController::iconFor(SyncStatus status)
{
    switch (status) {
    case SyncStatus::idle:
        return QStringLiteral("assets/tray_idle.png");
    case SyncStatus::error:
        return QStringLiteral("assets/tray_error.png");
    case SyncStatus::startingGateway:
    case SyncStatus::syncing:
        break;
    }
    return QStringLiteral("assets/tray_syncing.png");
}

QString TrayController::statusText(const SyncState &state)
{
    switch (state.status) {
    case SyncStatus::startingGateway:
        return state.message.value_or(QStringLiteral("Starting gateway…"));
    case SyncStatus::idle:
        return QStringLiteral("Idle");
    case SyncStatus::syncing:
        return state.message.value_or(QStringLiteral("Syncing…"));
    case SyncStatus::error:
        return state.message.value_or(QStringLiteral("Error"));
    }
    return {};
}

QList<TrayMenuEntry> TrayController::menuFor(const SyncState &state)
{
    return {
        TrayMenuEntry::item(QStringLiteral("status"), QStringLiteral("Veltra — ") + statusText(state), false),
        TrayMenuEntry::separator(),
        TrayMenuEntry::item(QStringLiteral("open_folder"), QStringLiteral("Open Sync Folder")),
        TrayMenuEntry::item(QStringLiteral("settings"), QStringLiteral("Settings…")),
        TrayMenuEntry::separator(),
        TrayMenuEntry::item(QStringLiteral("quit"), QStringLiteral("Quit")),
    };
}

QCoro::Task<> TrayController::init()
{
    _icon.addListener(this);
    co_await _icon.setIcon(iconFor(_state.status));
    co_await _icon.setToolTip(QStringLiteral("Veltra"));
    co_await _rebuildMenu();
}

QCoro::Task<> TrayController::updateState(SyncState state)
{
    _state = std::move(state);
    co_await _icon.setIcon(iconFor(_state.status));
    co_await _rebuildMenu();
}

QCoro::Task<> TrayController::dispose()
{
    _icon.removeListener(this);
    co_await _icon.destroy();
}

QCoro::Task<> TrayController::_rebuildMenu()
{
    // Built from the state as it is now, so a burst of updates ends on the latest one.
    co_await _icon.setContextMenu(menuFor(_state));
}

void TrayController::onTrayIconMouseDown(TrayMouseButton)
{
    // Both buttons open the menu; nobody waits for the pop-up.
    _icon.popUpContextMenu();
}

void TrayController::onTrayIconMouseUp(TrayMouseButton) {}

void TrayController::onTrayMenuItemClick(const TrayMenuEntry &item)
{
    // Copy the slot first: the action may replace or clear the slots while it runs.
    Action action;
    if (item.key == QLatin1String("open_folder"))
        action = onOpenFolder;
    else if (item.key == QLatin1String("settings"))
        action = onOpenSettings;
    else if (item.key == QLatin1String("quit"))
        action = onQuit;
    if (action)
        action();
}
