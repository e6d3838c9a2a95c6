#include "services/grid/streamed_exchange.h"

#include "core/capabilities.h"
#include "core/veltra_error.h"
#include "services/grid/gateway_connections.h"

#include <QFile>
#include <QTcpSocket>
#include <coroutine>
#include <functional>
#include <limits>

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

// An HTTP/1.1 answer read off a socket. The body is handed on as it arrives, so a large
// one is never held whole.
struct AnswerReader {
    enum class Stage { Head, Body, ChunkHead, ChunkData, ChunkEnd, Trailers, Done };
    QByteArray buffer;
    Stage stage = Stage::Head;
    qint64 contentLength = -1;
    qint64 chunkLeft = 0;
    bool keepsConnection = false; // the answer leaves the connection open for another request
    GatewayAnswer answer;
    QIODevice *destination = nullptr; // where a successful answer's body goes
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
        while (buffer.isEmpty() && destination && answer.status < 400
               && (stage == Stage::Body || stage == Stage::ChunkData)) {
            const qint64 wanted = stage == Stage::ChunkData ? chunkLeft
                : contentLength >= 0                        ? contentLength - answer.bodyBytes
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
                    const qsizetype n = qsizetype(qMin<qint64>(contentLength - answer.bodyBytes, buffer.size()));
                    take(buffer.left(n));
                    buffer.remove(0, n); // anything beyond the body keeps the connection from reuse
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
                // Of no interest, but read to their end, so the connection can carry the next answer.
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
        answer = head;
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

// What run() needs besides the socket: the request's parts and where its answer goes.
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

enum class Ending { Answered, ClosedBeforeAnswer };

// One try of `request` on `socket`. Answered: `reader` holds the answer and `keep` says
// whether the connection may carry another request. ClosedBeforeAnswer (only when
// `mayResend`): the gateway hung up before a byte of an answer came. Other failures throw.
QCoro::Task<Ending> exchangeOn(QTcpSocket *socket, Request *request, AnswerReader *reader, bool *keep, bool mayResend)
{
    constexpr qint64 pieceBytes = 1024 * 1024;
    constexpr qint64 inFlightBytes = 4 * 1024 * 1024;
    QFile *upload = request->upload.get();
    const qint64 size = upload ? upload->size() : 0;
    const QString verbText = QString::fromLatin1(request->verb);
    const auto transportFailure = [&]() {
        if (reader->cutShort())
            return TransportError(QStringLiteral("The gateway's answer ended after %1 of %2 bytes (%3 %4)")
                                      .arg(reader->answer.bodyBytes)
                                      .arg(reader->contentLength)
                                      .arg(verbText, request->logUrl));
        const QString reason = socket->error() == QAbstractSocket::UnknownSocketError
            ? QStringLiteral("The connection to the gateway was closed")
            : Capabilities::shortenAll(socket->errorString());
        return TransportError(QStringLiteral("%1 (%2 %3)").arg(reason, verbText, request->logUrl));
    };
    const auto readPiece = [&](qint64 wanted) {
        const QByteArray piece = upload->read(wanted);
        if (piece.isEmpty()) {
            const QString why = upload->error() != QFileDevice::NoError ? upload->errorString()
                                                                        : QStringLiteral("the file became shorter");
            throw FileError(QStringLiteral("Cannot read %1: %2").arg(upload->fileName(), why), upload->fileName());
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
        const bool straight = reader->readBodyFrom(socket);
        const QByteArray arrived = socket->readAll();
        received = received || straight || !arrived.isEmpty();
        reader->buffer += arrived;
        const bool closed = socket->state() == QAbstractSocket::UnconnectedState;
        if (headSent && reader->complete(closed)) {
            // A body the gateway answered before taking whole would be read as the next request.
            *keep = !closed && reader->keepsConnection && reader->buffer.isEmpty() && socket->bytesAvailable() == 0
                && sent == size && socket->bytesToWrite() == 0;
            co_return Ending::Answered;
        }
        if (closed || (socket->error() != QAbstractSocket::UnknownSocketError
                       && socket->error() != QAbstractSocket::RemoteHostClosedError)) {
            if (mayResend && !received && socket->error() == QAbstractSocket::RemoteHostClosedError)
                co_return Ending::ClosedBeforeAnswer;
            throw transportFailure();
        }
        co_await SocketEvent{socket, !headSent || sent < size};
    }
}

// Sends one request and reads its answer, on a waiting connection when one is there (and
// the request may be sent again), else on a fresh one. The connection then waits for the
// next request if the answer leaves it open.
QCoro::Task<GatewayAnswer> run(std::shared_ptr<GatewayConnections> connections, Request request)
{
    const QString host = request.url.host();
    const quint16 port = quint16(request.url.port(80));
    const auto closedError = [&]() {
        return TransportError(QStringLiteral("The connection to the gateway is closed (%1 %2)")
                                  .arg(QString::fromLatin1(request.verb), request.logUrl));
    };
    if (!connections || connections->isClosed())
        throw closedError();

    const bool resendable = request.resendable();
    for (bool firstTry = true;; firstTry = false) {
        QTcpSocket *socket = resendable && firstTry ? connections->takeIdle(host, port) : nullptr;
        const bool reused = socket != nullptr;
        if (!socket) {
            socket = connections->fresh();
            // Bounds what an answer holds in memory at once; several arrive side by side.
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

        AnswerReader reader;
        reader.destination = request.destination;
        reader.keptBytes = request.keptBytes;
        const Ending ending = co_await exchangeOn(socket, &request, &reader, &keep, reused);
        if (ending == Ending::Answered)
            co_return reader.answer;
        if (connections->isClosed())
            throw closedError();
        // The gateway had closed the waiting connection: once more, on a fresh one.
        if (request.upload && !request.upload->seek(0))
            throw FileError(QStringLiteral("Cannot read %1: %2")
                                .arg(request.upload->fileName(), request.upload->errorString()),
                            request.upload->fileName());
    }
}

} // namespace

QCoro::Task<GatewayAnswer> StreamedExchange::put(std::shared_ptr<GatewayConnections> connections, QUrl url,
                                                 QString logUrl, std::unique_ptr<QFile> file)
{
    Request request{"PUT", std::move(url), std::move(logUrl), std::move(file)};
    return run(std::move(connections), std::move(request));
}

QCoro::Task<GatewayAnswer> StreamedExchange::get(std::shared_ptr<GatewayConnections> connections, QUrl url,
                                                 QString logUrl, QIODevice *destination, qint64 errorTextBytes)
{
    Request request{"GET", std::move(url), std::move(logUrl), nullptr, destination, errorTextBytes};
    return run(std::move(connections), std::move(request));
}

QCoro::Task<GatewayAnswer> StreamedExchange::send(std::shared_ptr<GatewayConnections> connections, QByteArray verb,
                                                  QUrl url, QString logUrl)
{
    Request request{std::move(verb), std::move(url), std::move(logUrl)};
    return run(std::move(connections), std::move(request));
}
