#include "services/grid/qt_exchange.h"

#include "services/grid/http_failure.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <coroutine>

namespace veltra {

namespace {
// Bounds what a download holds in memory at once, whatever the file's size.
constexpr qint64 readBufferBytes = 1024 * 1024;

// Resumes the awaiting coroutine from the event loop once the reply has finished, never
// from inside abort() or a signal emission of the network stack.
struct ReplyFinished {
    QNetworkReply *reply;
    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> awaiting) const
    {
        QObject::connect(
            reply, &QNetworkReply::finished, reply, [awaiting]() { awaiting.resume(); },
            static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
    }
    void await_resume() const noexcept {}
};

// Keeps a reply (and the network manager that owns it) alive until its exchange is over.
struct ReplyHolder {
    QNetworkReply *reply;
    QList<QMetaObject::Connection> watching;
    ~ReplyHolder()
    {
        for (const auto &c : watching)
            QObject::disconnect(c);
        reply->deleteLater();
    }
};

// What has come of a reply's body so far: a success's goes to the destination, an error's
// (its first `keptBytes`) is kept.
struct Received {
    QIODevice *destination = nullptr;
    qint64 keptBytes = 0;
    QByteArray kept;
    qint64 bytes = 0;
    bool writeFailed = false;
};

int statusOf(QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

void drain(QNetworkReply *reply, Received &received)
{
    if (received.writeFailed)
        return;
    const bool streamed = received.destination && statusOf(reply) < 400;
    while (reply->bytesAvailable() > 0) {
        const QByteArray chunk = reply->read(readBufferBytes);
        received.bytes += chunk.size();
        if (!streamed) {
            received.kept += chunk.left(qsizetype(qMin<qint64>(chunk.size(), received.keptBytes - received.kept.size())));
        } else if (received.destination->write(chunk) != chunk.size()) {
            received.writeFailed = true;
            reply->abort();
            return;
        }
    }
}

bool isTransportFailure(QNetworkReply::NetworkError error)
{
    // Codes below 200 are connection and proxy failures; the content and server ranges
    // carry an HTTP status, which is a reply and is judged by its status.
    return error != QNetworkReply::NoError
        && (error < 200 || error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure);
}

QNetworkReply *start(QNetworkAccessManager &qt, const GatewayRequest &request, QFile *body)
{
    QNetworkRequest wire(request.url);
    wire.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    wire.setTransferTimeout(0);
    if (body) {
        wire.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        wire.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
    } else if (request.verb == "POST" || request.verb == "PUT") {
        // As the own socket says it: some servers refuse a POST that gives no length.
        wire.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    }
    if (request.verb == "GET")
        return qt.get(wire);
    if (request.verb == "PUT" && body)
        return qt.put(wire, body);
    if (request.verb == "DELETE")
        return qt.deleteResource(wire);
    // A custom verb keeps Qt from adding a form Content-Type to a POST without a body.
    return qt.sendCustomRequest(wire, request.verb, body);
}
} // namespace

QCoro::Task<GatewayReply> QtExchange::send(std::shared_ptr<QNetworkAccessManager> qt, GatewayRequest request,
                                            std::unique_ptr<QFile> body, qint64 keptBytes)
{
    if (!qt)
        throw HttpFailure::closed(request.verb, request.logUrl);
    Received received{request.destination, keptBytes}; // outlives the reply's connections below
    QNetworkReply *reply = start(*qt, request, body.get());
    if (body)
        body.release()->setParent(reply);
    ReplyHolder holder{reply, {}};
    if (request.destination)
        reply->setReadBufferSize(readBufferBytes);
    holder.watching << QObject::connect(reply, &QNetworkReply::readyRead, reply,
                                        [reply, &received]() { drain(reply, received); });
    if (request.sent)
        holder.watching << QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                                            [tell = request.sent](qint64 sent, qint64 total) {
                                                if (total > 0)
                                                    tell(sent);
                                            });

    co_await ReplyFinished{reply};

    drain(reply, received);
    if (received.writeFailed)
        throw HttpFailure::cannotWrite(request.destination);
    if (reply->error() == QNetworkReply::OperationCanceledError)
        throw HttpFailure::closed(request.verb, request.logUrl); // only close() aborts a reply otherwise
    // Qt at times reports a body cut short by a closed connection as a success, at times as
    // a failure of its own words: either way it is told as what it is.
    const QByteArray declared = reply->rawHeader("Content-Length");
    const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
    if (!declared.isEmpty() && (encoding.isEmpty() || encoding == "identity")
        && HttpFailure::cutShort(declared.toLongLong(), received.bytes))
        throw HttpFailure::endedEarly(received.bytes, declared.toLongLong(), request.verb, request.logUrl);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (isTransportFailure(reply->error()) || !status.isValid())
        throw HttpFailure::transport(reply->errorString(), request.verb, request.logUrl);

    GatewayReply result;
    result.status = status.toInt();
    result.contentType = reply->rawHeader("Content-Type");
    result.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    result.body = received.kept;
    result.bodyBytes = received.bytes;
    co_return result;
}

} // namespace veltra
