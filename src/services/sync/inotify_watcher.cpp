#include "services/sync/inotify_watcher.h"

#ifdef __linux__

#include "services/sync/sync_rules.h"

#include <QFile>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <utility>

namespace veltra {

namespace {

constexpr quint32 watchedEvents = IN_CLOSE_WRITE | IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
    | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

QByteArray joined(const QByteArray &directory, const QByteArray &name)
{
    return directory.isEmpty() ? name : directory + '/' + name;
}

// File systems whose changes made on other computers never reach inotify.
std::optional<QString> networkFileSystem(const QByteArray &path)
{
    struct statfs fs {};
    if (::statfs(path.constData(), &fs) != 0)
        return std::nullopt;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969: return QStringLiteral("NFS");
    case 0x517B: return QStringLiteral("SMB");
    case 0xFF534D42: return QStringLiteral("CIFS");
    case 0xFE534D42: return QStringLiteral("SMB2");
    case 0x65735546: return QStringLiteral("FUSE");
    case 0x01021997: return QStringLiteral("9P");
    case 0x73757245: return QStringLiteral("Coda");
    case 0x5346414F: return QStringLiteral("AFS");
    default: return std::nullopt;
    }
}

} // namespace

InotifyWatcher::InotifyWatcher(QObject *parent) : FolderWatcher(parent) {}

InotifyWatcher::~InotifyWatcher()
{
    stop();
}

void InotifyWatcher::watch(const QString &root)
{
    stop();
    _failed = false;
    _root = QFile::encodeName(root);
    while (_root.size() > 1 && _root.endsWith('/'))
        _root.chop(1);
    if (const auto kind = networkFileSystem(_root)) {
        _giveUp(QStringLiteral("the folder is on a network file system (%1), where changes made elsewhere are not "
                               "reported")
                    .arg(*kind));
        return;
    }
    _fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (_fd < 0) {
        _giveUp(QStringLiteral("inotify could not be started: ") + QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    if (!_addTree(QByteArray(), nullptr))
        return;
    _notifier = std::make_unique<QSocketNotifier>(_fd, QSocketNotifier::Read);
    connect(_notifier.get(), &QSocketNotifier::activated, this, &InotifyWatcher::_read);
}

void InotifyWatcher::stop()
{
    _rootGone = false;
    _notifier.reset();
    if (_fd >= 0)
        ::close(_fd); // drops every watch with it
    _fd = -1;
    _keyOf.clear();
    _watchOf.clear();
}

void InotifyWatcher::_giveUp(const QString &reason)
{
    stop();
    if (_failed)
        return;
    _failed = true;
    emit unavailable(reason);
}

QByteArray InotifyWatcher::_pathOf(const QByteArray &key) const
{
    return key.isEmpty() ? _root : _root + '/' + key;
}

bool InotifyWatcher::_addOne(const QByteArray &key)
{
    if (_limit && _keyOf.size() >= *_limit && !_watchOf.contains(key)) {
        errno = ENOSPC;
    } else {
        const int wd = ::inotify_add_watch(_fd, _pathOf(key).constData(), watchedEvents);
        if (wd >= 0) {
            // A directory moved within the folder keeps its watch: it is known by its new key.
            if (const auto old = _keyOf.constFind(wd); old != _keyOf.cend() && *old != key)
                _watchOf.remove(*old);
            _keyOf.insert(wd, key);
            _watchOf.insert(key, wd);
            return true;
        }
    }
    if (errno == ENOSPC) {
        QFile limitFile(QStringLiteral("/proc/sys/fs/inotify/max_user_watches"));
        const QByteArray limit =
            _limit ? QByteArray::number(*_limit)
                   : (limitFile.open(QIODevice::ReadOnly) ? limitFile.readAll().trimmed() : QByteArrayLiteral("?"));
        _giveUp(QStringLiteral("the folder has more directories than the system lets one program watch "
                               "(fs.inotify.max_user_watches = %1)")
                    .arg(QString::fromLatin1(limit)));
        return false;
    }
    if (key.isEmpty()) {
        _giveUp(QStringLiteral("the folder cannot be watched: ") + QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true; // gone meanwhile, or unreadable (the cycle reports that): nothing to watch
}

bool InotifyWatcher::_addTree(const QByteArray &top, QSet<QByteArray> *found)
{
    std::vector<QByteArray> pending{top};
    while (!pending.empty()) {
        const QByteArray key = std::move(pending.back());
        pending.pop_back();
        if (!_addOne(key))
            return false;
        DIR *dir = ::opendir(_pathOf(key).constData());
        if (!dir)
            continue;
        while (const dirent *entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            if (key.isEmpty() && name == QFile::encodeName(SyncRules::scratchFolder()))
                continue;
            const QByteArray child = joined(key, name);
            unsigned char type = entry->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st;
                type = ::lstat(_pathOf(child).constData(), &st) == 0 && S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            if (type == DT_DIR)
                pending.push_back(child);
            else if (found)
                found->insert(child);
        }
        ::closedir(dir);
        if (found && !key.isEmpty())
            found->insert(key);
    }
    return true;
}

void InotifyWatcher::_dropTree(const QByteArray &top)
{
    const QByteArray prefix = top + '/';
    for (auto it = _watchOf.begin(); it != _watchOf.end();) {
        if (it.key() == top || it.key().startsWith(prefix)) {
            ::inotify_rm_watch(_fd, *it);
            _keyOf.remove(*it);
            it = _watchOf.erase(it);
        } else {
            ++it;
        }
    }
}

void InotifyWatcher::_read()
{
    QSet<QByteArray> found;
    bool lost = false;
    alignas(inotify_event) char buffer[64 * 1024];
    while (_fd >= 0) {
        const ssize_t length = ::read(_fd, buffer, sizeof buffer);
        if (length <= 0)
            break;
        for (ssize_t at = 0; at < length && _fd >= 0;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            const QByteArray name = event->len ? QByteArray(event->name) : QByteArray();
            _handle(event->wd, event->mask, name, found, lost);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    if (_fd < 0)
        return; // given up: reported already
    if (std::exchange(_rootGone, false)) {
        stop();
        lost = true;
    }
    if (!found.isEmpty()) {
        QStringList keys;
        keys.reserve(found.size());
        for (const QByteArray &key : std::as_const(found))
            keys << QFile::decodeName(key);
        emit changed(keys);
    }
    if (lost)
        emit overflowed();
}

void InotifyWatcher::_handle(int wd, quint32 mask, const QByteArray &name, QSet<QByteArray> &changed, bool &lost)
{
    if (mask & IN_Q_OVERFLOW) {
        // Directories made meanwhile may have no watch yet: walk again (known ones keep theirs).
        lost = true;
        _addTree(QByteArray(), nullptr);
        return;
    }
    const auto known = _keyOf.constFind(wd);
    if (known == _keyOf.cend())
        return; // a watch dropped a moment ago
    const QByteArray directory = *known;
    if (mask & IN_IGNORED) {
        _keyOf.remove(wd);
        if (_watchOf.value(directory, -1) == wd)
            _watchOf.remove(directory);
        if (directory.isEmpty())
            _rootGone = true; // the folder itself went: watched again once it stands
        return;
    }
    if (mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
        if (directory.isEmpty() && (mask & IN_MOVE_SELF))
            _rootGone = true; // its watch would go on under another name
        return; // the parent's watch reports it under its name
    }
    if (name.isEmpty())
        return;
    if (directory.isEmpty() && name == QFile::encodeName(SyncRules::scratchFolder()))
        return; // Veltra's own unfinished downloads
    const QByteArray key = joined(directory, name);
    changed.insert(key);
    if (!(mask & IN_ISDIR))
        return;
    if (mask & (IN_CREATE | IN_MOVED_TO))
        _addTree(key, &changed); // what it holds came with it, before its watch existed
    else if (mask & (IN_DELETE | IN_MOVED_FROM))
        _dropTree(key);
}

} // namespace veltra

#endif
