#pragma once

#ifdef __APPLE__

#include "services/sync/folder_watcher.h"

#include <CoreServices/CoreServices.h>
#include <dispatch/dispatch.h>

namespace veltra {

// macOS: one FSEvents stream over the whole folder, with an event per file. The system
// delivers on a queue of its own; the changes are handed to the event loop from there.
class FsEventsWatcher : public FolderWatcher {
public:
    explicit FsEventsWatcher(QObject *parent = nullptr);
    ~FsEventsWatcher() override;

    void watch(const QString &root) override;
    void stop() override;
    bool isWatching() const override { return _stream != nullptr; }

private:
    static void _callback(ConstFSEventStreamRef stream, void *info, size_t count, void *paths,
                          const FSEventStreamEventFlags flags[], const FSEventStreamEventId ids[]);
    void _take(const QStringList &paths, bool lost);

    QString _root; // as the stream reports paths: resolved, without a trailing "/"
    FSEventStreamRef _stream = nullptr;
    dispatch_queue_t _queue = nullptr;
};

} // namespace veltra

#endif
