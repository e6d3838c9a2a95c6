#include "services/sync/tahoe_sync_remote.h"

#include "core/veltra_error.h"
#include "services/grid/tahoe_client.h"

namespace veltra {

TahoeSyncRemote::TahoeSyncRemote(TahoeClient *client) : _client(client), _nodeDir(client ? client->nodeDir() : QString()) {}

QString TahoeSyncRemote::nodeDir() const { return _nodeDir; }

TahoeClient &TahoeSyncRemote::_live() const
{
    if (!_client)
        throw TransportError(QStringLiteral("The web API client is gone"));
    return *_client;
}

QCoro::Task<> TahoeSyncRemote::ensureDirectory(QString folder)
{
    co_await _live().ensureDirectory(folder);
}

QCoro::Task<std::optional<QList<TahoeEntry>>> TahoeSyncRemote::listDirectory(QString folder, QString relativePath)
{
    co_return co_await _live().listDirectory(folder, relativePath);
}

QCoro::Task<std::optional<QList<TahoeEntry>>> TahoeSyncRemote::listDirectoryWith(QString folder,
                                                                                 QString relativePath,
                                                                                 ListingWork work)
{
    // The client parses on a worker thread, and the work is done there too. Named locals, not
    // temporaries in the co_await: g++ 12 may destroy those twice.
    QCoro::Task<std::optional<QList<TahoeEntry>>> listing = _live().listDirectory(folder, relativePath, std::move(work));
    co_return co_await std::move(listing);
}

QCoro::Task<QString> TahoeSyncRemote::uploadFile(QString folder, QString relativePath, QString localFile,
                                                 BytesSent sent)
{
    co_return co_await _live().uploadFile(folder, relativePath, localFile, std::move(sent));
}

QCoro::Task<qint64> TahoeSyncRemote::downloadFile(QString folder, QString relativePath, QIODevice *destination)
{
    co_return co_await _live().downloadFile(folder, relativePath, destination);
}

QCoro::Task<> TahoeSyncRemote::deleteFile(QString folder, QString relativePath)
{
    co_await _live().deleteFile(folder, relativePath);
}

QCoro::Task<std::optional<qint64>> TahoeSyncRemote::fileSize(QString folder, QString relativePath)
{
    co_return co_await _live().fileSize(folder, relativePath);
}

} // namespace veltra
