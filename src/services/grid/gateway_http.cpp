#include "services/grid/gateway_http.h"

#include "services/grid/gateway_connections.h"
#include "services/grid/http_failure.h"
#include "services/grid/qt_exchange.h"
#include "services/grid/streamed_exchange.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <limits>

namespace veltra {

namespace {
// A file that tells how much of it has been read: what an upload has sent, give or take what
// the socket still holds.
class CountedFile : public QFile {
public:
    CountedFile(const QString &name, std::function<void(qint64)> tell) : QFile(name), _tell(std::move(tell)) {}
    bool seek(qint64 offset) override
    {
        _read = offset; // a request sent again on a fresh connection starts over
        return QFile::seek(offset);
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 got = QFile::readData(data, maxSize);
        if (got > 0 && _tell)
            _tell(_read += got);
        return got;
    }

private:
    std::function<void(qint64)> _tell;
    qint64 _read = 0;
};

// An error reply's text is short; a huge one to a download is not kept whole.
constexpr qint64 errorTextBytes = 1024 * 1024;

bool overOwnSocket(const QUrl &url)
{
    return url.scheme() == u"http";
}

// The request's body file, open for reading. Qt refuses to open a directory as well; only
// then is it worth a look to say so plainly.
std::unique_ptr<QFile> openBody(const GatewayRequest &request)
{
    // Qt's network stack reads the body on a thread of its own, where nothing may be told;
    // it tells the progress itself.
    std::unique_ptr<QFile> file = overOwnSocket(request.url)
        ? std::make_unique<CountedFile>(request.bodyFile, request.sent)
        : std::make_unique<QFile>(request.bodyFile);
    if (file->open(QIODevice::ReadOnly))
        return file;
    if (QFileInfo(request.bodyFile).isDir())
        throw HttpFailure::cannotRead(request.bodyFile, QStringLiteral("it is a directory"));
    throw HttpFailure::cannotRead(request.bodyFile, file->errorString());
}

QCoro::Task<GatewayReply> exchange(std::shared_ptr<QNetworkAccessManager> qt,
                                    std::shared_ptr<GatewayConnections> connections, GatewayRequest request)
{
    if (!connections)
        throw HttpFailure::closed(request.verb, request.logUrl);
    std::unique_ptr<QFile> body = request.bodyFile.isEmpty() ? nullptr : openBody(request);
    const qint64 keptBytes = request.destination ? errorTextBytes : std::numeric_limits<qint64>::max();
    if (overOwnSocket(request.url)) {
        auto sending = StreamedExchange::send(std::move(connections), std::move(request), std::move(body), keptBytes);
        co_return co_await std::move(sending);
    }
    auto sending = QtExchange::send(std::move(qt), std::move(request), std::move(body), keptBytes);
    co_return co_await std::move(sending);
}
} // namespace

GatewayHttp::GatewayHttp()
{
    _qt = std::shared_ptr<QNetworkAccessManager>(new QNetworkAccessManager,
                                                 [](QNetworkAccessManager *qt) { qt->deleteLater(); });
    // The gateway is local; a proxy would only see every capability in the URLs.
    _qt->setProxy(QNetworkProxy::NoProxy);
    _connections = std::shared_ptr<GatewayConnections>(new GatewayConnections,
                                                       [](GatewayConnections *c) { c->deleteLater(); });
}

GatewayHttp::~GatewayHttp()
{
    close();
}

QCoro::Task<GatewayReply> GatewayHttp::send(GatewayRequest request) const
{
    return exchange(_qt, _connections, std::move(request));
}

void GatewayHttp::close()
{
    if (!_connections)
        return;
    const std::shared_ptr<QNetworkAccessManager> qt = std::move(_qt);
    const std::shared_ptr<GatewayConnections> connections = std::move(_connections);
    _qt.reset();
    _connections.reset();
    // Each part goes when the last exchange under way has let go of it.
    for (QNetworkReply *reply : qt->findChildren<QNetworkReply *>())
        reply->abort();
    connections->close();
    qt->clearConnectionCache();
}

} // namespace veltra
