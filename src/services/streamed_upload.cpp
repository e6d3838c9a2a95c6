#include "services/streamed_upload.h"

#include "services/capabilities.h"
#include "services/veltra_error.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <coroutine>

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

// An HTTP/1.1 answer read off a socket.
struct AnswerReader {
    QByteArray buffer;
    bool headDone = false;
    bool chunked = false;
    qint64 contentLength = -1;
    GatewayAnswer answer;

    // Whether the whole answer has arrived; `closed` when the peer has hung up.
    bool complete(bool closed)
    {
        while (!headDone) {
            const qsizetype end = buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return false;
            const QList<QByteArray> lines = buffer.left(end).split('\n');
            const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
            answer.status = statusLine.value(1).toInt();
            answer.reasonPhrase = QString::fromLatin1(lines.value(0).trimmed()).section(u' ', 2);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon <= 0)
                    continue;
                const QByteArray name = lines[i].left(colon).trimmed().toLower();
                const QByteArray value = lines[i].mid(colon + 1).trimmed();
                if (name == "content-type")
                    answer.contentType = value;
                else if (name == "content-length")
                    contentLength = value.toLongLong();
                else if (name == "transfer-encoding" && value.toLower().contains("chunked"))
                    chunked = true;
            }
            buffer.remove(0, end + 4);
            // An interim answer (100 Continue and the like) comes before the real one.
            headDone = answer.status >= 200;
            if (!headDone) {
                answer = GatewayAnswer{};
                chunked = false;
                contentLength = -1;
            }
        }
        if (chunked)
            return takeChunks();
        if (contentLength >= 0) {
            if (buffer.size() < contentLength)
                return false;
            answer.body = buffer.left(contentLength);
            return true;
        }
        if (!closed)
            return false;
        answer.body = buffer;
        return true;
    }

    bool takeChunks()
    {
        for (;;) {
            const qsizetype lineEnd = buffer.indexOf("\r\n");
            if (lineEnd < 0)
                return false;
            bool ok = false;
            const qint64 size = buffer.left(lineEnd).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0)
                return false;
            if (size == 0)
                return true; // trailers, if any, are of no interest
            if (buffer.size() < lineEnd + 2 + size + 2)
                return false;
            answer.body += buffer.mid(lineEnd + 2, size);
            buffer.remove(0, lineEnd + 2 + size + 2);
        }
    }
};

} // namespace

QCoro::Task<GatewayAnswer> StreamedUpload::put(std::shared_ptr<QNetworkAccessManager> http, QUrl url, QString logUrl,
                                               std::unique_ptr<QFile> file)
{
    if (!http)
        throw TransportError(QStringLiteral("The connection to the gateway is closed (PUT %1)").arg(logUrl));
    constexpr qint64 pieceBytes = 1024 * 1024;
    constexpr qint64 inFlightBytes = 4 * 1024 * 1024;

    // Owned by the network manager, so dispose() finds and aborts it with the replies.
    auto *socket = new QTcpSocket(http.get());
    socket->setProxy(QNetworkProxy::NoProxy);
    const std::unique_ptr<QTcpSocket, void (*)(QTcpSocket *)> owner(socket, [](QTcpSocket *s) {
        s->abort();
        s->deleteLater();
    });
    const auto transportFailure = [&]() {
        const QString reason = socket->error() == QAbstractSocket::UnknownSocketError
            ? QStringLiteral("The connection to the gateway was closed")
            : Capabilities::shortenAll(socket->errorString());
        return TransportError(QStringLiteral("%1 (PUT %2)").arg(reason, logUrl));
    };

    const qint64 size = file->size();
    // The request target as Qt's own HTTP stack writes it (it also merges the "//" that a
    // gateway URL ending in "/" gives), so both paths address the same resource.
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment
                                      | QUrl::NormalizePathSegments);
    if (target.isEmpty())
        target = "/";
    const QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    QByteArray head = "PUT " + target + " HTTP/1.1\r\nHost: " + (host.contains(':') ? "[" + host + "]" : host);
    if (url.port() >= 0)
        head += ':' + QByteArray::number(url.port());
    head += "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + QByteArray::number(size)
        + "\r\nConnection: close\r\n\r\n";

    socket->connectToHost(url.host(), quint16(url.port(80)));
    bool headSent = false;
    qint64 sent = 0;
    AnswerReader reader;
    for (;;) {
        const bool connected = socket->state() == QAbstractSocket::ConnectedState;
        if (connected && !headSent) {
            socket->write(head);
            headSent = true;
        }
        while (connected && sent < size && socket->bytesToWrite() < inFlightBytes) {
            const QByteArray piece = file->read(qMin(pieceBytes, size - sent));
            if (piece.isEmpty()) {
                const QString why = file->error() != QFileDevice::NoError ? file->errorString()
                                                                          : QStringLiteral("the file became shorter");
                throw FileError(QStringLiteral("Cannot read %1: %2").arg(file->fileName(), why), file->fileName());
            }
            socket->write(piece);
            sent += piece.size();
        }
        reader.buffer += socket->readAll();
        const bool closed = socket->state() == QAbstractSocket::UnconnectedState;
        if (headSent && reader.complete(closed))
            co_return reader.answer;
        if (closed || socket->error() != QAbstractSocket::UnknownSocketError)
            throw transportFailure();
        co_await SocketEvent{socket};
    }
}
