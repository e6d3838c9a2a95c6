#include "services/sync/sync_remote.h"

namespace veltra {

QCoro::Task<std::optional<QList<TahoeEntry>>> SyncRemote::listDirectoryWith(QString folder, QString relativePath,
                                                                            ListingWork work)
{
    QCoro::Task<std::optional<QList<TahoeEntry>>> listing = listDirectory(std::move(folder), std::move(relativePath));
    std::optional<QList<TahoeEntry>> children = co_await std::move(listing);
    if (children && work)
        work(*children);
    co_return children;
}

} // namespace veltra
