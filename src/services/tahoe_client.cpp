// Temporary stand-in so the services library links until the web API client lands; replaced by it.
#include "services/tahoe_client.h"

#include "services/veltra_error.h"

TahoeClient::TahoeClient(QString gatewayUrl, QString nodeDir, QObject *parent)
    : QObject(parent), _gatewayUrl(std::move(gatewayUrl)), _nodeDir(std::move(nodeDir)) {}
TahoeClient::~TahoeClient() = default;
QCoro::Task<> TahoeClient::ensureDirectory(QString) { throw TransportError(QStringLiteral("no client")); co_return; }
QCoro::Task<std::optional<QList<TahoeEntry>>> TahoeClient::listDirectory(QString, QString) { throw TransportError(QStringLiteral("no client")); co_return std::nullopt; }
QCoro::Task<> TahoeClient::uploadFile(QString, QString, QString) { throw TransportError(QStringLiteral("no client")); co_return; }
QCoro::Task<qint64> TahoeClient::downloadFile(QString, QString, QIODevice *) { throw TransportError(QStringLiteral("no client")); co_return 0; }
QCoro::Task<> TahoeClient::deleteFile(QString, QString) { throw TransportError(QStringLiteral("no client")); co_return; }
QCoro::Task<> TahoeClient::ensureRootAlias() { throw TransportError(QStringLiteral("no client")); co_return; }
void TahoeClient::dispose() {}
QString TahoeClient::encodePath(const QString &p) { return p; }
QUrl TahoeClient::parseUrl(const QString &t) { return QUrl(t); }
QCoro::Task<QString> TahoeClient::_getRootWriteCap() { throw TransportError(QStringLiteral("no client")); co_return QString(); }
