#include "services/streamed_exchange.h"

#include "services/capabilities.h"
#include "services/veltra_error.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <coroutine>
#include <limits>

namespace {
// Resumes the awaiting coroutine, from the event loop, at the socket's next event of note.
struct SocketEvent {
    QTcpSocket *socket;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> awaiting) const
    {
        auto connections = std::make_shared<QList<QMetaObject::Connection>>();
        auto fire = [connections, socket = socket, awaiting]() {
            for (const auto &c : *connections)
                QObject::disconnect(c);
            QMetaObject::invokeMethod(socket, [awaiting]() { awaiting.resume(); }, Qt::QueuedConnection);
        };
        *connections << QObject::connect(socket, &QTcpSocket::connected, socket, fire)
                     << QObject::connect(socket, &QTcpSocket::readyRead, socket, fire)
                     << QObject::connect(socket, &QTcpSocket::bytesWritten, socket, fire)
                     << QObject::connect(socket, &QTcpSocket::stateChanged, socket, fire)
                     << QObject::connect(socket, &QTcpSocket::errorOccurred, socket, fire);
    }
    void await_resume() const noexcept {}
};

// An HTTP/1.1 answer read off a socket. The body is handed on as it arrives, so a large
// one is never held whole.
struct AnswerReader {
    enum class Stage { Head, Body, ChunkHead, ChunkData, ChunkEnd, Done };
    QByteArray buffer;
    Stage stage = Stage::Head;
    qint64 contentLength = -1;
    qint64 chunkLeft = 0;
    GatewayAnswer answer;
    QIODevice *destination = nullptr; // where a successful answer's body goes
    qint64 keptBytes = std::numeric_limits<qint64>::max(); // how much of a kept body to keep

    bool headDone() const { return stage != Stage::Head; }

    // Whether the whole answer has arrived; `closed` when the peer has hung up.
    bool complete(bool closed)
    {
        while (stage == Stage::Head && readHead()) {
        }
        for (;;) {
            switch (stage) {
            case Stage::Head:
                return false;
            case Stage::Body:
                if (contentLength >= 0) {
                    take(buffer.left(contentLength - answer.bodyBytes));
                    buffer.clear();
                    if (answer.bodyBytes < contentLength)
                        return false;
                    stage = Stage::Done;
                    return true;
                }
                take(buffer);
                buffer.clear();
                if (!closed)
                    return false;
                stage = Stage::Done;
                return true;
            case Stage::ChunkHead: {
                const qsizetype lineEnd = buffer.indexOf("\r\n");
                if (lineEnd < 0)
                    return false;
                bool ok = false;
                chunkLeft = buffer.left(lineEnd).split(';').value(0).trimmed().toLongLong(&ok, 16);
                if (!ok || chunkLeft < 0)
                    return false;
                buffer.remove(0, lineEnd + 2);
                if (chunkLeft == 0) {
                    stage = Stage::Done; // trailers, if any, are of no interest
                    return true;
                }
                stage = Stage::ChunkData;
                break;
            }
            case Stage::ChunkData: {
                const qsizetype n = qsizetype(qMin<qint64>(chunkLeft, buffer.size()));
                take(buffer.left(n));
                buffer.remove(0, n);
                chunkLeft -= n;
                if (chunkLeft > 0)
                    return false;
                stage = Stage::ChunkEnd;
                break;
            }
            case Stage::ChunkEnd:
                if (buffer.size() < 2)
                    return false;
                buffer.remove(0, 2);
                stage = Stage::ChunkHead;
                break;
            case Stage::Done:
                return true;
            }
        }
    }

    // Reads one answer head; an interim answer (100 Continue and the like) is passed over.
    bool readHead()
    {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
        GatewayAnswer head;
        head.status = statusLine.value(1).toInt();
        head.reasonPhrase = QString::fromLatin1(lines.value(0).trimmed()).section(u' ', 2);
        bool chunked = false;
        qint64 length = -1;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = lines[i].left(colon).trimmed().toLower();
            const QByteArray value = lines[i].mid(colon + 1).trimmed();
            if (name == "content-type")
                head.contentType = value;
            else if (name == "content-length")
                length = value.toLongLong();
            else if (name == "transfer-encoding" && value.toLower().contains("chunked"))
                chunked = true;
        }
        buffer.remove(0, end + 4);
        if (head.status < 200)
            return true;
        answer = head;
        contentLength = length;
        if (head.status == 204 || head.status == 304)
            stage = Stage::Done; // never a body
        else
            stage = chunked ? Stage::ChunkHead : Stage::Body;
        return false;
    }

    void take(const QByteArray &piece)
    {
        if (piece.isEmpty())
            return;
        answer.bodyBytes += piece.size();
        if (destination && answer.status < 400) {
            if (destination->write(piece) != piece.size()) {
                const QString name = destinationName();
                throw FileError(QStringLiteral("Cannot write %1: %2").arg(name, destination->errorString()), name);
            }
            return;
        }
        // An error text is short; a huge one is not kept whole.
        answer.body += piece.left(qsizetype(qMin<qint64>(piece.size(), keptBytes - answer.body.size())));
    }

    QString destinationName() const
    {
        if (auto *file = qobject_cast<QFileDevice *>(destination))
            return file->fileName();
        return {};
    }

    // How a close before the end reads: a body shorter than declared says so.
    bool cutShort() const { return stage == Stage::Body && contentLength >= 0; }
};

// Sends one request (with `upload` as its body, if any) and reads its answer.
QCoro::Task<GatewayAnswer> run(std::shared_ptr<QNetworkAccessManager> http, QByteArray verb, QUrl url, QString logUrl,
                               std::unique_ptr<QFile> upload, QIODevice *destination, qint64 keptBytes)
{
    const QString verbText = QString::fromLatin1(verb);
    if (!http)
        throw TransportError(
            QStringLiteral("The connection to the gateway is closed (%1 %2)").arg(verbText, logUrl));
    constexpr qint64 pieceBytes = 1024 * 1024;
    constexpr qint64 inFlightBytes = 4 * 1024 * 1024;

    // Owned by the network manager, so dispose() finds and aborts it with the replies.
    auto *socket = new QTcpSocket(http.get());
    socket->setProxy(QNetworkProxy::NoProxy);
    // Bounds what an answer holds in memory at once.
    socket->setReadBufferSize(inFlightBytes);
    const std::unique_ptr<QTcpSocket, void (*)(QTcpSocket *)> owner(socket, [](QTcpSocket *s) {
        s->abort();
        s->deleteLater();
    });

    const qint64 size = upload ? upload->size() : 0;
    // The request target as Qt's own HTTP stack writes it (it also merges the "//" that a
    // gateway URL ending in "/" gives), so both paths address the same resource.
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment
                                      | QUrl::NormalizePathSegments);
    if (target.isEmpty())
        target = "/";
    const QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    QByteArray head = verb + ' ' + target + " HTTP/1.1\r\nHost: " + (host.contains(':') ? "[" + host + "]" : host);
    if (url.port() >= 0)
        head += ':' + QByteArray::number(url.port());
    if (upload)
        head += "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + QByteArray::number(size);
    head += "\r\nConnection: close\r\n\r\n";

    AnswerReader reader;
    reader.destination = destination;
    reader.keptBytes = keptBytes;
    const auto transportFailure = [&]() {
        if (reader.cutShort())
            return TransportError(QStringLiteral("The gateway's answer ended after %1 of %2 bytes (%3 %4)")
                                      .arg(reader.answer.bodyBytes)
                                      .arg(reader.contentLength)
                                      .arg(verbText, logUrl));
        const QString reason = socket->error() == QAbstractSocket::UnknownSocketError
            ? QStringLiteral("The connection to the gateway was closed")
            : Capabilities::shortenAll(socket->errorString());
        return TransportError(QStringLiteral("%1 (%2 %3)").arg(reason, verbText, logUrl));
    };

    socket->connectToHost(url.host(), quint16(url.port(80)));
    bool headSent = false;
    qint64 sent = 0;
    for (;;) {
        const bool connected = socket->state() == QAbstractSocket::ConnectedState;
        if (connected && !headSent) {
            socket->write(head);
            headSent = true;
        }
        while (connected && sent < size && socket->bytesToWrite() < inFlightBytes) {
            const QByteArray piece = upload->read(qMin(pieceBytes, size - sent));
            if (piece.isEmpty()) {
                const QString why = upload->error() != QFileDevice::NoError ? upload->errorString()
                                                                            : QStringLiteral("the file became shorter");
                throw FileError(QStringLiteral("Cannot read %1: %2").arg(upload->fileName(), why), upload->fileName());
            }
            socket->write(piece);
            sent += piece.size();
        }
        reader.buffer += socket->readAll();
        const bool closed = socket->state() == QAbstractSocket::UnconnectedState;
        if (headSent && reader.complete(closed))
            co_return reader.answer;
        if (closed || (socket->error() != QAbstractSocket::UnknownSocketError
                       && socket->error() != QAbstractSocket::RemoteHostClosedError))
            throw transportFailure();
        co_await SocketEvent{socket};
    }
}

} // namespace

QCoro::Task<GatewayAnswer> StreamedExchange::put(std::shared_ptr<QNetworkAccessManager> http, QUrl url,
                                                 QString logUrl, std::unique_ptr<QFile> file)
{
    return run(std::move(http), "PUT", std::move(url), std::move(logUrl), std::move(file), nullptr,
               std::numeric_limits<qint64>::max());
}

QCoro::Task<GatewayAnswer> StreamedExchange::get(std::shared_ptr<QNetworkAccessManager> http, QUrl url,
                                                 QString logUrl, QIODevice *destination, qint64 errorTextBytes)
{
    return run(std::move(http), "GET", std::move(url), std::move(logUrl), nullptr, destination, errorTextBytes);
}
