#pragma once

#include "tray/tray_icon_listener.h"
#include "tray/tray_menu_entry.h"

#include <QList>
#include <QString>

namespace veltra {

// The menu-bar icon as the tray controller sees it. The real one wraps QSystemTrayIcon;
// tests pass a fake that records each request.
class TrayIcon {
public:
    virtual ~TrayIcon() = default;

    // Whether the desktop has a system tray to show the icon in now (one may appear later).
    virtual bool isAvailable() const = 0;

    // Registering the same listener twice keeps one registration, so events are never doubled.
    virtual void addListener(TrayIconListener *listener) = 0;
    virtual void removeListener(TrayIconListener *listener) = 0;

    // An application asset path such as "assets/tray_idle.png" (compiled in as ":/assets/…").
    virtual void setIcon(QString assetPath) = 0;
    virtual void setToolTip(QString toolTip) = 0;
    // Builds the whole context menu. A menu rebuilt while it is open closes under the user's
    // pointer, so this happens once; later changes go through updateMenuItem.
    virtual void setContextMenu(QList<TrayMenuEntry> entries) = 0;
    // Gives the item with this key a new label and enabled state, in place: an open menu stays open.
    virtual void updateMenuItem(TrayMenuEntry item) = 0;
    virtual void popUpContextMenu() = 0;
    // A desktop notification from the icon (a balloon; on macOS the notification centre).
    virtual void showMessage(QString title, QString text) = 0;
    // Takes the icon off the bar.
    virtual void destroy() = 0;
};

} // namespace veltra
