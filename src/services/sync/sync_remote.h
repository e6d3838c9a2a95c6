#pragma once

#include "services/grid/tahoe_entry.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QIODevice;

namespace veltra {

// The remote operations a sync cycle uses. TahoeSyncRemote serves them from a TahoeClient;
// tests serve them from memory.
class SyncRemote {
public:
    virtual ~SyncRemote() = default;

    // The node directory, where the manifest lives.
    virtual QString nodeDir() const = 0;
    virtual QCoro::Task<> ensureDirectory(QString folder) = 0;
    // Children of the subdirectory `relativePath` of `folder` ("" for the folder itself).
    virtual QCoro::Task<std::optional<QList<TahoeEntry>>> listDirectory(QString folder, QString relativePath) = 0;
    // What a caller makes of a listing's children. It may run on another thread, so it must
    // touch nothing the caller's thread uses meanwhile.
    using ListingWork = std::function<void(const QList<TahoeEntry> &children)>;
    // The same listing, with `work` done on its children before the answer comes back: on
    // the worker thread that parsed them where the remote parses on one, else on this thread.
    virtual QCoro::Task<std::optional<QList<TahoeEntry>>> listDirectoryWith(QString folder, QString relativePath,
                                                                            ListingWork work);
    // How many bytes of a transfer have gone so far, told as they go (for the progress shown).
    using BytesSent = std::function<void(qint64 sent)>;

    // Answers the stored file's capability. `sent` may be empty.
    virtual QCoro::Task<QString> uploadFile(QString folder, QString relativePath, QString localFile,
                                            BytesSent sent) = 0;
    virtual QCoro::Task<qint64> downloadFile(QString folder, QString relativePath, QIODevice *destination) = 0;
    virtual QCoro::Task<> deleteFile(QString folder, QString relativePath) = 0;
    // A file's current size as the grid tells it on its own (nullopt: gone, or not told).
    virtual QCoro::Task<std::optional<qint64>> fileSize(QString folder, QString relativePath) = 0;
};

} // namespace veltra
