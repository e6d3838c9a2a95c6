#pragma once

#include "models/sync_state.h"
#include "tray/tray_icon.h"

#include <functional>

namespace veltra {

// Owns the menu-bar icon: its image and menu follow the sync state, and its actions
// are handed to whoever fills the slots (the shell). It performs none of them itself.
class TrayController : public TrayIconListener {
public:
    using Action = std::function<void()>;

    explicit TrayController(TrayIcon &icon);

    Action onOpenFolder;
    Action onOpenSettings;
    Action onQuit;
    Action onSyncNow;
    Action onPause;
    Action onResume;

    // Shows icon, tool tip and menu for the current state and starts listening.
    // Safe to call again: the listener stays registered once.
    void init();
    void updateState(SyncState state);
    // Whether the user paused syncing: the menu offers Resume instead of Pause, and no Sync now.
    void setPaused(bool paused);
    bool isPaused() const { return _paused; }
    // A desktop notification under the program's name.
    void notify(QString text);
    void dispose();

    const SyncState &state() const { return _state; }

    static QString iconFor(SyncStatus status);
    static QString statusText(const SyncState &state);
    static QList<TrayMenuEntry> menuFor(const SyncState &state, bool paused = false);

    void onTrayIconMouseDown(TrayMouseButton button) override;
    void onTrayIconMouseUp(TrayMouseButton button) override;
    void onTrayMenuItemClick(const TrayMenuEntry &item) override;

private:
    void _showIcon();
    void _showMenu();

    TrayIcon &_icon;
    SyncState _state = SyncState::idleState();
    bool _paused = false;
    // What the icon shows now; only differences are sent.
    QString _shownIcon;
    QList<TrayMenuEntry> _shownMenu;
};

} // namespace veltra
