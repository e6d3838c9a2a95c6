#include "tray/tray_manager.h"

#include "models/status_summary.h"

namespace veltra {

TrayController::TrayController(TrayIcon &icon) : _icon(icon) {}

QString TrayController::iconFor(SyncStatus status)
{
    switch (status) {
    case SyncStatus::idle:
        return QStringLiteral("assets/tray_idle.png");
    case SyncStatus::error:
        return QStringLiteral("assets/tray_error.png");
    case SyncStatus::paused:
        return QStringLiteral("assets/tray_paused.png");
    case SyncStatus::startingGateway:
    case SyncStatus::syncing:
        break;
    }
    return QStringLiteral("assets/tray_syncing.png");
}

QString TrayController::statusText(const SyncState &state)
{
    return StatusSummary::statusLine(state);
}

QList<TrayMenuEntry> TrayController::menuFor(const SyncState &state, bool paused)
{
    return {
        TrayMenuEntry::item(QStringLiteral("status"), QStringLiteral("Veltra — ") + statusText(state), false),
        TrayMenuEntry::separator(),
        TrayMenuEntry::item(QStringLiteral("sync_now"), QStringLiteral("Sync now"),
                            !paused && state.status != SyncStatus::startingGateway),
        TrayMenuEntry::item(QStringLiteral("pause"),
                            paused ? QStringLiteral("Resume syncing") : QStringLiteral("Pause syncing")),
        TrayMenuEntry::separator(),
        TrayMenuEntry::item(QStringLiteral("open_folder"), QStringLiteral("Open Sync Folder")),
        TrayMenuEntry::item(QStringLiteral("settings"), QStringLiteral("Settings…")),
        TrayMenuEntry::separator(),
        TrayMenuEntry::item(QStringLiteral("quit"), QStringLiteral("Quit")),
    };
}

void TrayController::init()
{
    _icon.addListener(this);
    // A new installation (after a failed boot, or a dispose) starts from a blank icon.
    _shownIcon.clear();
    _shownMenu.clear();
    _showIcon();
    _icon.setToolTip(QStringLiteral("Veltra"));
    _showMenu();
}

void TrayController::updateState(SyncState state)
{
    _state = std::move(state);
    _showIcon();
    _showMenu();
}

void TrayController::setPaused(bool paused)
{
    _paused = paused;
    _showMenu();
}

void TrayController::notify(QString text)
{
    _icon.showMessage(QStringLiteral("Veltra"), text);
}

void TrayController::_showIcon()
{
    const QString wanted = iconFor(_state.status);
    if (wanted == _shownIcon)
        return;
    _shownIcon = wanted;
    _icon.setIcon(wanted);
}

void TrayController::_showMenu()
{
    // Taken from the state as it is now, so a burst of updates ends on the latest one.
    const QList<TrayMenuEntry> wanted = menuFor(_state, _paused);
    const auto sameShape = [&] {
        if (wanted.size() != _shownMenu.size())
            return false;
        for (qsizetype i = 0; i < wanted.size(); ++i)
            if (wanted[i].kind != _shownMenu[i].kind || wanted[i].key != _shownMenu[i].key)
                return false;
        return true;
    };
    if (!sameShape()) {
        _shownMenu = wanted;
        _icon.setContextMenu(wanted);
        return;
    }
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        if (wanted[i] == _shownMenu[i])
            continue;
        _shownMenu[i] = wanted[i];
        _icon.updateMenuItem(wanted[i]);
    }
}

void TrayController::dispose()
{
    _icon.removeListener(this);
    _icon.destroy();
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
    else if (item.key == QLatin1String("sync_now"))
        action = onSyncNow;
    else if (item.key == QLatin1String("pause"))
        action = _paused ? onResume : onPause;
    if (action)
        action();
}

} // namespace veltra
