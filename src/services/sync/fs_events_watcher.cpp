#include "services/sync/fs_events_watcher.h"

#ifdef __APPLE__

#include "services/sync/sync_rules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>
#include <sys/mount.h>

namespace veltra {

namespace {

constexpr FSEventStreamEventFlags lostFlags = kFSEventStreamEventFlagMustScanSubDirs
    | kFSEventStreamEventFlagUserDropped | kFSEventStreamEventFlagKernelDropped | kFSEventStreamEventFlagRootChanged
    | kFSEventStreamEventFlagEventIdsWrapped;

} // namespace

FsEventsWatcher::FsEventsWatcher(QObject *parent) : FolderWatcher(parent) {}

FsEventsWatcher::~FsEventsWatcher()
{
    stop();
}

void FsEventsWatcher::watch(const QString &root)
{
    stop();
    // The stream names paths as the system resolves them (/private/var for /var).
    _root = QFileInfo(root).canonicalFilePath();
    if (_root.isEmpty())
        _root = QDir::cleanPath(root);
    struct statfs fs {};
    if (::statfs(QFile::encodeName(_root).constData(), &fs) == 0 && !(fs.f_flags & MNT_LOCAL)) {
        emit unavailable(QStringLiteral("the folder is on a network file system (%1), where changes made elsewhere "
                                        "are not reported")
                             .arg(QString::fromUtf8(fs.f_fstypename)));
        return;
    }
    CFStringRef path = _root.toCFString();
    CFArrayRef paths = CFArrayCreate(nullptr, reinterpret_cast<const void **>(&path), 1, &kCFTypeArrayCallBacks);
    FSEventStreamContext context{0, this, nullptr, nullptr, nullptr};
    _stream = FSEventStreamCreate(nullptr, &FsEventsWatcher::_callback, &context, paths,
                                  kFSEventStreamEventIdSinceNow, 0.1,
                                  kFSEventStreamCreateFlagFileEvents | kFSEventStreamCreateFlagNoDefer
                                      | kFSEventStreamCreateFlagWatchRoot | kFSEventStreamCreateFlagUseCFTypes);
    CFRelease(paths);
    CFRelease(path);
    if (!_stream) {
        emit unavailable(QStringLiteral("the system did not start a file event stream for the folder"));
        return;
    }
    _queue = dispatch_queue_create("org.veltra.folder-watch", DISPATCH_QUEUE_SERIAL);
    FSEventStreamSetDispatchQueue(_stream, _queue);
    if (!FSEventStreamStart(_stream)) {
        stop();
        emit unavailable(QStringLiteral("the system did not start a file event stream for the folder"));
    }
}

void FsEventsWatcher::stop()
{
    if (_stream) {
        FSEventStreamStop(_stream);
        FSEventStreamInvalidate(_stream); // no callback runs after this returns
        FSEventStreamRelease(_stream);
        _stream = nullptr;
    }
    if (_queue) {
        dispatch_release(_queue);
        _queue = nullptr;
    }
}

void FsEventsWatcher::_callback(ConstFSEventStreamRef, void *info, size_t count, void *paths,
                                const FSEventStreamEventFlags flags[], const FSEventStreamEventId[])
{
    // On the stream's queue: only plain values cross over to the event loop.
    auto *self = static_cast<FsEventsWatcher *>(info);
    CFArrayRef list = static_cast<CFArrayRef>(paths);
    QStringList changed;
    bool lost = false;
    for (size_t i = 0; i < count; ++i) {
        if (flags[i] & lostFlags)
            lost = true;
        if (flags[i] & kFSEventStreamEventFlagHistoryDone)
            continue;
        changed << QString::fromCFString(static_cast<CFStringRef>(CFArrayGetValueAtIndex(list, CFIndex(i))));
    }
    QPointer<FsEventsWatcher> guard(self);
    QMetaObject::invokeMethod(
        self, [guard, changed, lost] {
            if (guard && guard->isWatching())
                guard->_take(changed, lost);
        },
        Qt::QueuedConnection);
}

void FsEventsWatcher::_take(const QStringList &paths, bool lost)
{
    const QString prefix = _root + u'/';
    const QString scratch = SyncRules::scratchFolder();
    QStringList keys;
    for (const QString &path : paths) {
        if (!path.startsWith(prefix))
            continue; // the folder itself, or a path above it (WatchRoot)
        const QString key = path.mid(prefix.size());
        if (key == scratch || key.startsWith(scratch + u'/'))
            continue; // Veltra's own unfinished downloads
        keys << key;
    }
    if (!keys.isEmpty())
        emit changed(keys);
    if (lost)
        emit overflowed();
}

} // namespace veltra

#endif
