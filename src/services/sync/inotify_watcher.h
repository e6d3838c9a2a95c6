#pragma once

#ifdef __linux__

#include "services/sync/folder_watcher.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace veltra {

// Linux: one inotify watch per directory, added as directories appear (a new one is walked,
// and what it already holds is reported) and dropped as they go. Read through the event loop.
class InotifyWatcher : public FolderWatcher {
public:
    explicit InotifyWatcher(QObject *parent = nullptr);
    ~InotifyWatcher() override;

    void watch(const QString &root) override;
    void stop() override;
    bool isWatching() const override { return _fd >= 0; }

    // Counts as the system's limit on watches when lower (tests reach it with a few folders).
    void setWatchLimit(qsizetype limit) { _limit = limit; }
    qsizetype watchCount() const { return _keyOf.size(); }

private:
    void _read();
    void _handle(int wd, quint32 mask, const QByteArray &name, QSet<QByteArray> &changed, bool &lost);
    // Watches a directory and all below it; what it holds goes into `found` when given.
    bool _addTree(const QByteArray &key, QSet<QByteArray> *found);
    bool _addOne(const QByteArray &key);
    void _dropTree(const QByteArray &key);
    void _giveUp(const QString &reason);
    QByteArray _pathOf(const QByteArray &key) const;

    int _fd = -1;
    QByteArray _root;
    std::unique_ptr<QSocketNotifier> _notifier;
    QHash<int, QByteArray> _keyOf;  // watch -> directory key ("" for the root)
    QHash<QByteArray, int> _watchOf; // directory key -> watch
    std::optional<qsizetype> _limit;
    bool _failed = false;
    bool _rootGone = false;
};

} // namespace veltra

#endif
