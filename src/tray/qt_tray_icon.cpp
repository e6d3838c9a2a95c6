#include "tray/qt_tray_icon.h"

#include "core/debug_log.h"

#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

// The images live in this static library; nothing else references their object file,
// so they must be registered by hand, and from the global namespace, where the function
// Q_INIT_RESOURCE names is declared.
static void registerTrayImages()
{
    Q_INIT_RESOURCE(assets);
}

namespace veltra {

QtTrayIcon::QtTrayIcon(QObject *parent) : QObject(parent), _menu(std::make_unique<QMenu>())
{
    registerTrayImages();
}

QtTrayIcon::~QtTrayIcon()
{
    delete _tray;
}

QString QtTrayIcon::resourcePath(const QString &assetPath)
{
    return assetPath.startsWith(QLatin1Char(':')) ? assetPath : QStringLiteral(":/") + assetPath;
}

QString QtTrayIcon::menuText(const QString &label)
{
    // QMenu reads "&" as the marker of a keyboard shortcut: a status such as "…?t=mkdir&replace=true"
    // would lose its "&" and give the menu a stray shortcut.
    QString text = label;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

bool QtTrayIcon::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool QtTrayIcon::_ensureIcon()
{
    if (_tray)
        return true;
    if (!isAvailable()) {
        if (!_unavailableLogged)
            DebugLog::write(QStringLiteral("[tray] no system tray on this desktop; running without a tray icon"));
        _unavailableLogged = true;
        return false;
    }
    _tray = new QSystemTrayIcon(this);
    // The menu is popped up by the controller on either button, so it is not attached here:
    // attaching it would open it a second time on a secondary click.
    connect(_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            _pressed(TrayMouseButton::primary);
        else if (reason == QSystemTrayIcon::Context)
            _pressed(TrayMouseButton::secondary);
    });
    return true;
}

void QtTrayIcon::_pressed(TrayMouseButton button)
{
    const auto listeners = _listeners;
    for (auto *l : listeners) {
        l->onTrayIconMouseDown(button);
        // QSystemTrayIcon reports one activation per click: the release follows the press.
        l->onTrayIconMouseUp(button);
    }
}

void QtTrayIcon::addListener(TrayIconListener *listener)
{
    if (!_listeners.contains(listener))
        _listeners.append(listener);
}

void QtTrayIcon::removeListener(TrayIconListener *listener)
{
    _listeners.removeAll(listener);
}

void QtTrayIcon::setIcon(QString assetPath)
{
    _removed = false;
    if (_ensureIcon()) {
        _tray->setIcon(QIcon(resourcePath(assetPath)));
        _tray->show();
    }
}

void QtTrayIcon::setToolTip(QString toolTip)
{
    if (_ensureIcon())
        _tray->setToolTip(toolTip);
}

void QtTrayIcon::showMessage(QString title, QString text)
{
    if (_ensureIcon() && _tray->isVisible())
        _tray->showMessage(title, text, QSystemTrayIcon::Information);
}

void QtTrayIcon::setContextMenu(QList<TrayMenuEntry> entries)
{
    _menu->clear();
    _entries = entries;
    for (const auto &entry : entries) {
        if (entry.isSeparator()) {
            _menu->addSeparator();
            continue;
        }
        QAction *action = _menu->addAction(menuText(entry.label));
        action->setEnabled(entry.enabled);
        action->setData(entry.key);
        const QString key = entry.key;
        connect(action, &QAction::triggered, this, [this, key] { _clicked(key); });
    }
}

void QtTrayIcon::updateMenuItem(TrayMenuEntry item)
{
    for (auto &entry : _entries)
        if (!entry.isSeparator() && entry.key == item.key)
            entry = item;
    for (QAction *action : _menu->actions()) {
        if (action->isSeparator() || action->data().toString() != item.key)
            continue;
        action->setText(menuText(item.label));
        action->setEnabled(item.enabled);
    }
    _keepMenuOnScreen();
}

void QtTrayIcon::_keepMenuOnScreen()
{
    // An open menu grows to the right when its status line gets longer; opened by a tray near
    // the screen's edge, it would run off it.
    if (!_menu->isVisible() || !_menu->screen())
        return;
    const QRect screen = _menu->screen()->availableGeometry();
    QRect wanted(_menu->pos(), _menu->sizeHint());
    if (wanted.right() > screen.right())
        wanted.moveRight(screen.right());
    if (wanted.bottom() > screen.bottom())
        wanted.moveBottom(screen.bottom());
    wanted.moveLeft(qMax(wanted.left(), screen.left()));
    wanted.moveTop(qMax(wanted.top(), screen.top()));
    if (wanted != _menu->geometry())
        _menu->setGeometry(wanted);
}

void QtTrayIcon::_clicked(const QString &key)
{
    for (const auto &entry : std::as_const(_entries)) {
        if (entry.isSeparator() || entry.key != key)
            continue;
        const TrayMenuEntry clicked = entry; // a listener may change the menu while it runs
        const auto listeners = _listeners;
        for (auto *l : listeners)
            l->onTrayMenuItemClick(clicked);
        return;
    }
}

void QtTrayIcon::popUpContextMenu()
{
    if (_tray && !_removed) {
        const QRect where = _tray->geometry();
        _menu->popup(where.isValid() ? where.bottomLeft() : QCursor::pos());
    }
}

void QtTrayIcon::destroy()
{
    _removed = true;
    _menu->hide();
    if (_tray)
        _tray->hide();
}

} // namespace veltra
