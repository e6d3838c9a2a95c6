#pragma once

#include "services/sync/sync_remote.h"

#include <QPointer>

namespace veltra {

class TahoeClient;

// The sync engine's remote side, served by the web API client (which the shell owns).
class TahoeSyncRemote : public SyncRemote {
public:
    explicit TahoeSyncRemote(TahoeClient *client);

    QString nodeDir() const override;
    QCoro::Task<> ensureDirectory(QString folder) override;
    QCoro::Task<std::optional<QList<TahoeEntry>>> listDirectory(QString folder, QString relativePath) override;
    QCoro::Task<std::optional<QList<TahoeEntry>>> listDirectoryWith(QString folder, QString relativePath,
                                                                    ListingWork work) override;
    QCoro::Task<QString> uploadFile(QString folder, QString relativePath, QString localFile, BytesSent sent) override;
    QCoro::Task<qint64> downloadFile(QString folder, QString relativePath, QIODevice *destination) override;
    QCoro::Task<> deleteFile(QString folder, QString relativePath) override;
    QCoro::Task<std::optional<qint64>> fileSize(QString folder, QString relativePath) override;

private:
    TahoeClient &_live() const;

    QPointer<TahoeClient> _client;
    QString _nodeDir;
};

} // namespace veltra
