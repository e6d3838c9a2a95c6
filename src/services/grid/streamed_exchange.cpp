#include "services/grid/streamed_exchange.h"

#include "services/grid/gateway_connections.h"
#include "services/grid/http_failure.h"

#include <QFile>
#include <QTcpSocket>
#include <coroutine>
#include <functional>
#include <limits>

namespace veltra {

namespace {
// Set on a connection once it sends without delay, so a reused one costs no system call for it.
constexpr char lowDelayProperty[] = "veltraLowDelay";

// Resumes the awaiting coroutine, from the event loop, at the socket's next event of note.
struct SocketEvent {
    QTcpSocket *socket;
    bool sending = true; // whether a piece written away is of note (more of a body to send)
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
                     << QObject::connect(socket, &QTcpSocket::stateChanged, socket, fire)
                     << QObject::connect(socket, &QTcpSocket::errorOccurred, socket, fire);
        if (sending)
            *connections << QObject::connect(socket, &QTcpSocket::bytesWritten, socket, fire);
    }
    void await_resume() const noexcept {}
};

// An HTTP/1.1 reply read off a socket. The body is handed on as it arrives, so a large
// one is never held whole.
struct ReplyReader {
    enum class Stage { Head, Body, ChunkHead, ChunkData, ChunkEnd, Trailers, Done };
    QByteArray buffer;
    Stage stage = Stage::Head;
    qint64 contentLength = -1;
    qint64 chunkLeft = 0;
    bool keepsConnection = false; // the reply leaves the connection open for another request
    GatewayReply reply;
    QIODevice *destination = nullptr; // where a successful reply's body goes
    qint64 keptBytes = std::numeric_limits<qint64>::max(); // how much of a kept body to keep
    QByteArray piece; // what readBodyFrom() reads into, kept for the next read

    bool headDone() const { return stage != Stage::Head; }

    // Moves a body that goes to a file straight from the socket to it, through one reused
    // piece: passing it through `buffer` cost three copies of every byte and a fresh
    // allocation for each read. Whether anything was read.
    bool readBodyFrom(QIODevice *socket)
    {
        constexpr qsizetype pieceBytes = 256 * 1024;
        bool any = false;
        while (buffer.isEmpty() && destination && reply.status < 400
               && (stage == Stage::Body || stage == Stage::ChunkData)) {
            const qint64 wanted = stage == Stage::ChunkData ? chunkLeft
                : contentLength >= 0                        ? contentLength - reply.bodyBytes
                                                            : pieceBytes;
            if (wanted <= 0)
                break;
            if (piece.isEmpty())
                piece.resize(pieceBytes);
            const qint64 got = socket->read(piece.data(), qMin<qint64>(wanted, piece.size()));
            if (got <= 0)
                break;
            any = true;
            take(QByteArray::fromRawData(piece.constData(), qsizetype(got)));
            if (stage == Stage::ChunkData)
                chunkLeft -= got;
        }
        return any;
    }

    // Whether the whole reply has arrived; `closed` when the peer has hung up.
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
                    const qsizetype n = qsizetype(qMin<qint64>(contentLength - reply.bodyBytes, buffer.size()));
                    take(buffer.left(n));
                    buffer.remove(0, n); // anything beyond the body keeps the connection from reuse
                    if (reply.bodyBytes < contentLength)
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
                    stage = Stage::Trailers;
                    break;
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
            case Stage::Trailers: {
                // Of no interest, but read to their end, so the connection can carry the next reply.
                const qsizetype lineEnd = buffer.indexOf("\r\n");
                if (lineEnd < 0)
                    return closed;
                buffer.remove(0, lineEnd + 2);
                if (lineEnd == 0)
                    stage = Stage::Done;
                break;
            }
            case Stage::Done:
                return true;
            }
        }
    }

    // Reads one reply head; an interim reply (100 Continue and the like) is passed over.
    bool readHead()
    {
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
        GatewayReply head;
        head.status = statusLine.value(1).toInt();
        head.reasonPhrase = QString::fromLatin1(lines.value(0).trimmed()).section(u' ', 2);
        bool chunked = false;
        bool closes = !lines.value(0).startsWith("HTTP/1.1");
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
            else if (name == "connection" && value.toLower().contains("close"))
                closes = true;
        }
        buffer.remove(0, end + 4);
        if (head.status < 200)
            return true;
        reply = head;
        contentLength = length;
        // Only a body whose end is known leaves the connection usable.
        keepsConnection = !closes && (chunked || length >= 0 || head.status == 204 || head.status == 304);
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
        reply.bodyBytes += piece.size();
        if (destination && reply.status < 400) {
            if (destination->write(piece) != piece.size())
                throw HttpFailure::cannotWrite(destination);
            return;
        }
        // An error text is short; a huge one is not kept whole.
        reply.body += piece.left(qsizetype(qMin<qint64>(piece.size(), keptBytes - reply.body.size())));
    }

    // How a close before the end reads: a body shorter than declared says so.
    bool cutShort() const { return stage == Stage::Body && HttpFailure::cutShort(contentLength, reply.bodyBytes); }
};

// What run() needs besides the socket: the request's parts and where its reply goes.
struct Request {
    QByteArray verb;
    QUrl url;
    QString logUrl;
    std::unique_ptr<QFile> upload;
    QIODevice *destination = nullptr;
    qint64 keptBytes = std::numeric_limits<qint64>::max();

    // Sent again on a fresh connection when a waiting one turns out closed: a GET changes
    // nothing, and a PUT's bytes are read again from the file. A DELETE or a POST is never
    // sent twice (a second DELETE could unlink what another computer linked meanwhile, a
    // second mkdir of a new directory makes another), so it never rides a waiting connection.
    bool resendable() const { return verb == "GET" || (verb == "PUT" && upload); }

    QByteArray head() const
    {
        // The request target as Qt's own HTTP stack writes it (it also merges the "//" that a
        // gateway URL ending in "/" gives), so both paths address the same resource.
        QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment
                                          | QUrl::NormalizePathSegments);
        if (target.isEmpty())
            target = "/";
        const QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
        QByteArray text = verb + ' ' + target + " HTTP/1.1\r\nHost: " + (host.contains(':') ? "[" + host + "]" : host);
        if (url.port() >= 0)
            text += ':' + QByteArray::number(url.port());
        if (upload)
            text += "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + QByteArray::number(upload->size());
        else if (verb == "POST" || verb == "PUT")
            text += "\r\nContent-Length: 0";
        return text + "\r\n\r\n";
    }
};

enum class Ending { Replied, ClosedBeforeReply };

// One try of `request` on `socket`. Replied: `reader` holds the reply and `keep` says
// whether the connection may carry another request. ClosedBeforeReply (only when
// `mayResend`): the gateway hung up before a byte of a reply came. Other failures throw.
QCoro::Task<Ending> exchangeOn(QTcpSocket *socket, const GatewayConnections *closing, Request *request,
                               ReplyReader *reader, bool *keep, bool mayResend)
{
    constexpr qint64 pieceBytes = 1024 * 1024;
    constexpr qint64 inFlightBytes = 4 * 1024 * 1024;
    QFile *upload = request->upload.get();
    const qint64 size = upload ? upload->size() : 0;
    const auto transportFailure = [&]() {
        if (closing->isClosed())
            return HttpFailure::closed(request->verb, request->logUrl);
        if (reader->cutShort())
            return HttpFailure::endedEarly(reader->reply.bodyBytes, reader->contentLength, request->verb,
                                           request->logUrl);
        const QString reason = socket->error() == QAbstractSocket::UnknownSocketError
            ? QStringLiteral("The connection to the gateway was closed")
            : socket->errorString();
        return HttpFailure::transport(reason, request->verb, request->logUrl);
    };
    const auto readPiece = [&](qint64 wanted) {
        const QByteArray piece = upload->read(wanted);
        if (piece.isEmpty()) {
            const QString why = upload->error() != QFileDevice::NoError ? upload->errorString()
                                                                        : QStringLiteral("the file became shorter");
            throw HttpFailure::cannotRead(upload->fileName(), why);
        }
        return piece;
    };

    bool headSent = false;
    bool received = false;
    qint64 sent = 0;
    for (;;) {
        const bool connected = socket->state() == QAbstractSocket::ConnectedState;
        if (connected && !headSent) {
            // Head and the start of the body in one segment, sent at once: a small request
            // never waits on the gateway's delayed acknowledgement of its head.
            if (!socket->property(lowDelayProperty).toBool()) {
                socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                socket->setProperty(lowDelayProperty, true);
            }
            QByteArray first = request->head();
            if (size > 0) {
                const QByteArray piece = readPiece(qMin(pieceBytes, size));
                first += piece;
                sent = piece.size();
            }
            socket->write(first);
            headSent = true;
        }
        while (connected && sent < size && socket->bytesToWrite() < inFlightBytes) {
            const QByteArray piece = readPiece(qMin(pieceBytes, size - sent));
            socket->write(piece);
            sent += piece.size();
        }
        // A socket aborted by close() is no longer open, and has nothing more to give.
        const bool open = socket->isOpen();
        const bool straight = open && reader->readBodyFrom(socket);
        const QByteArray arrived = open ? socket->readAll() : QByteArray();
        received = received || straight || !arrived.isEmpty();
        reader->buffer += arrived;
        const bool closed = socket->state() == QAbstractSocket::UnconnectedState;
        if (headSent && reader->complete(closed)) {
            // A body the gateway answered before taking whole would be read as the next request.
            *keep = !closed && reader->keepsConnection && reader->buffer.isEmpty() && socket->bytesAvailable() == 0
                && sent == size && socket->bytesToWrite() == 0;
            co_return Ending::Replied;
        }
        if (closed || (socket->error() != QAbstractSocket::UnknownSocketError
                       && socket->error() != QAbstractSocket::RemoteHostClosedError)) {
            if (mayResend && !received && socket->error() == QAbstractSocket::RemoteHostClosedError)
                co_return Ending::ClosedBeforeReply;
            throw transportFailure();
        }
        co_await SocketEvent{socket, !headSent || sent < size};
    }
}

// Sends one request and reads its reply, on a waiting connection when one is there (and
// the request may be sent again), else on a fresh one. The connection then waits for the
// next request if the reply leaves it open.
QCoro::Task<GatewayReply> run(std::shared_ptr<GatewayConnections> connections, Request request)
{
    const QString host = request.url.host();
    const quint16 port = quint16(request.url.port(80));
    if (!connections || connections->isClosed())
        throw HttpFailure::closed(request.verb, request.logUrl);

    const bool resendable = request.resendable();
    for (bool firstTry = true;; firstTry = false) {
        QTcpSocket *socket = resendable && firstTry ? connections->takeIdle(host, port) : nullptr;
        const bool reused = socket != nullptr;
        if (!socket) {
            socket = connections->fresh();
            // Bounds what a reply holds in memory at once; several arrive side by side.
            socket->setReadBufferSize(1024 * 1024);
            socket->connectToHost(host, port);
        }
        bool keep = false;
        const std::unique_ptr<QTcpSocket, std::function<void(QTcpSocket *)>> owner(socket, [&](QTcpSocket *s) {
            if (keep)
                connections->giveBack(s, host, port);
            else
                GatewayConnections::discard(s);
        });

        ReplyReader reader;
        reader.destination = request.destination;
        reader.keptBytes = request.keptBytes;
        auto exchange = exchangeOn(socket, connections.get(), &request, &reader, &keep, reused);
        const Ending ending = co_await std::move(exchange);
        if (ending == Ending::Replied)
            co_return reader.reply;
        if (connections->isClosed())
            throw HttpFailure::closed(request.verb, request.logUrl);
        // The gateway had closed the waiting connection: once more, on a fresh one.
        if (request.upload && !request.upload->seek(0))
            throw HttpFailure::cannotRead(request.upload->fileName(), request.upload->errorString());
    }
}

} // namespace

QCoro::Task<GatewayReply> StreamedExchange::send(std::shared_ptr<GatewayConnections> connections,
                                                  GatewayRequest request, std::unique_ptr<QFile> body,
                                                  qint64 keptBytes)
{
    Request wire{std::move(request.verb), std::move(request.url), std::move(request.logUrl), std::move(body),
                 request.destination, keptBytes};
    return run(std::move(connections), std::move(wire));
}

} // namespace veltra
