#pragma once

#include "services/grid/tahoe_entry.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

class QIODevice;

namespace veltra {

class GatewayHttp;

// The program's only path to the grid: requests to the gateway's web API below the
// root directory named by the node's "tahoe:" alias.
class TahoeClient : public QObject {
    Q_OBJECT
public:
    TahoeClient(QString gatewayUrl, QString nodeDir, QObject *parent = nullptr);
    ~TahoeClient() override;

    const QString &gatewayUrl() const { return _gatewayUrl; }
    const QString &nodeDir() const { return _nodeDir; }
    std::optional<QString> cachedRootCap() const { return _cachedRootCap; }

    // Afterwards `folder` exists below the root.
    QCoro::Task<> ensureDirectory(QString folder);

    // Work a caller does with a listing's children, run on the worker thread that parsed them
    // before the answer comes back. It must touch nothing the caller's thread uses meanwhile.
    using ListingWork = std::function<void(const QList<TahoeEntry> &children)>;

    // Children of `folder` (or of its subdirectory `relativePath`, encoded like a file key)
    // in listing order; nullopt when the directory does not exist.
    QCoro::Task<std::optional<QList<TahoeEntry>>> listDirectory(QString folder, QString relativePath = {},
                                                                ListingWork work = {});

    // Streams `localFile` to the remote file; fails before sending when the file cannot be read.
    // Answers the capability the gateway gave the stored file.
    QCoro::Task<QString> uploadFile(QString folder, QString relativePath, QString localFile,
                                    std::function<void(qint64 sent)> sent = {});

    // Streams the remote file into `destination` (open for writing); yields the byte count.
    QCoro::Task<qint64> downloadFile(QString folder, QString relativePath, QIODevice *destination);

    // The remote file's current size, from its own JSON reply (a mutable file's listing
    // entry has none); nullopt when it is gone or the reply holds no size.
    QCoro::Task<std::optional<qint64>> fileSize(QString folder, QString relativePath);

    // Afterwards the remote file is gone (404 counts as success).
    QCoro::Task<> deleteFile(QString folder, QString relativePath);

    // Finds or creates the root directory and its "tahoe:" alias line.
    QCoro::Task<> ensureRootAlias();

    // Closes the HTTP client; later requests fail.
    void dispose();

    // encodeURIComponent applied to each "/"-separated piece.
    static QString encodePath(const QString &relativePath);
    // Parses a finished URL text as an RFC 3986 reference (dot segments removed).
    static QUrl parseUrl(const QString &text);

private:
    // A request URL and its form for the debug log, with the root cap shortened.
    struct Target {
        QUrl url;
        QString logUrl;
    };

    QCoro::Task<QString> _getRootWriteCap();
    Target _target(const QString &cap, const QString &rest) const;
    // The target of a request under the root cap: `rest` is the path after it, with any query.
    QCoro::Task<Target> _requestTarget(QString rest);
    static QString _keyPath(const QString &folder, const QString &relativePath);

    QString _gatewayUrl;
    QString _nodeDir;
    std::unique_ptr<GatewayHttp> _http;
    std::optional<QString> _cachedRootCap;
};

} // namespace veltra
