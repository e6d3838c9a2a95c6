#pragma once

#include "tray/tray_icon.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace veltra {

// The tray icon on the desktop: QSystemTrayIcon with a QMenu. Without a system tray
// (a bare X server, the offscreen platform) it logs one line and does nothing else,
// so the program keeps running with only its window.
class QtTrayIcon : public QObject, public TrayIcon {
    Q_OBJECT
public:
    explicit QtTrayIcon(QObject *parent = nullptr);
    ~QtTrayIcon() override;

    void addListener(TrayIconListener *listener) override;
    void removeListener(TrayIconListener *listener) override;
    void setIcon(QString assetPath) override;
    void setToolTip(QString toolTip) override;
    void setContextMenu(QList<TrayMenuEntry> entries) override;
    void updateMenuItem(TrayMenuEntry item) override;
    void popUpContextMenu() override;
    void showMessage(QString title, QString text) override;
    void destroy() override;

    // The resource path an asset path is compiled in under (":/assets/tray_idle.png").
    static QString resourcePath(const QString &assetPath);
    // A label as a menu item text: every "&" shown as itself.
    static QString menuText(const QString &label);
    bool isAvailable() const override;
    QMenu *menu() const { return _menu.get(); }

private:
    bool _ensureIcon();
    void _keepMenuOnScreen();
    void _pressed(TrayMouseButton button);
    void _clicked(const QString &key);

    QList<TrayIconListener *> _listeners;
    QPointer<QSystemTrayIcon> _tray;
    std::unique_ptr<QMenu> _menu;
    QList<TrayMenuEntry> _entries;
    bool _unavailableLogged = false;
    bool _removed = false;
};

} // namespace veltra
