#pragma once

#include "tray/tray_icon.h"

#include <QList>
#include <QStringList>

using namespace veltra;

// Records every tray request and lets a test play the user's mouse and menu events.
class FakeTrayIcon : public TrayIcon {
public:
    // `events`, when given, receives "tray removed" so a test can order it among other events.
    explicit FakeTrayIcon(QStringList *events = nullptr) : _events(events) {}

    bool available = true; // a desktop with a system tray
    QList<TrayIconListener *> listeners;
    QStringList statusLines; // the first menu line of every menu set, in order
    QString icon;
    QString toolTip;
    QList<TrayMenuEntry> menu;
    int menusSet = 0;   // whole menus built
    int itemUpdates = 0; // items changed in place
    int iconsSet = 0;
    int popUps = 0;
    QStringList messages; // notifications shown: "title: text"
    bool destroyed = false;

    bool isAvailable() const override { return available; }
    void addListener(TrayIconListener *l) override
    {
        if (!listeners.contains(l))
            listeners.append(l);
    }
    void removeListener(TrayIconListener *l) override { listeners.removeAll(l); }
    void setIcon(QString assetPath) override
    {
        icon = assetPath;
        ++iconsSet;
    }
    void setToolTip(QString text) override
    {
        toolTip = text;
    }
    void setContextMenu(QList<TrayMenuEntry> entries) override
    {
        menu = entries;
        ++menusSet;
        statusLines << entries.value(0).label;
    }
    void updateMenuItem(TrayMenuEntry item) override
    {
        ++itemUpdates;
        for (auto &e : menu)
            if (!e.isSeparator() && e.key == item.key)
                e = item;
        if (!menu.isEmpty() && menu.first().key == item.key)
            statusLines << item.label;
    }
    void popUpContextMenu() override
    {
        ++popUps;
    }
    void showMessage(QString title, QString text) override
    {
        messages << title + QStringLiteral(": ") + text;
    }
    void destroy() override
    {
        destroyed = true;
        if (_events)
            *_events << QStringLiteral("tray removed");
    }

    void press(TrayMouseButton b)
    {
        for (auto *l : QList(listeners))
            l->onTrayIconMouseDown(b);
    }
    void release(TrayMouseButton b)
    {
        for (auto *l : QList(listeners))
            l->onTrayIconMouseUp(b);
    }
    // Clicks the menu item with this key, as the user would (disabled items give no click).
    void click(const QString &key)
    {
        for (const auto &e : menu)
            if (!e.isSeparator() && e.key == key && e.enabled)
                for (auto *l : QList(listeners))
                    l->onTrayMenuItemClick(e);
    }
    QString statusLine() const { return menu.isEmpty() ? QString() : menu.first().label; }

private:
    QStringList *_events = nullptr;
};
