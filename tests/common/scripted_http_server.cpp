#include "scripted_http_server.h"

#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

struct ScriptedHttpServer::Connection {
    QTcpSocket *socket = nullptr;
    int number = 0;
    QByteArray buffer;
    bool stalled = false;
};

QByteArray RecordedRequest::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

bool RecordedRequest::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

ScriptedReply ScriptedReply::text(int status, QByteArray body, QByteArray contentType)
{
    ScriptedReply a;
    a.status = status;
    a.body = std::move(body);
    a.contentType = std::move(contentType);
    return a;
}

ScriptedReply ScriptedReply::stalled()
{
    ScriptedReply a;
    a.stall = true;
    return a;
}

ScriptedReply ScriptedReply::hungUp()
{
    ScriptedReply a;
    a.hangUp = true;
    return a;
}

ScriptedHttpServer::ScriptedHttpServer(QObject *parent) : QObject(parent), _server(new QTcpServer(this))
{
    _server->listen(QHostAddress::LocalHost, 0);
    connect(_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onNewConnection);
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    qDeleteAll(_connections);
}

QString ScriptedHttpServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

quint16 ScriptedHttpServer::port() const
{
    return _server->serverPort();
}

void ScriptedHttpServer::enqueue(ScriptedReply reply)
{
    _queue << std::move(reply);
}

void ScriptedHttpServer::setHandler(std::function<ScriptedReply(const RecordedRequest &)> handler)
{
    _handler = std::move(handler);
}

void ScriptedHttpServer::onNewConnection()
{
    while (QTcpSocket *socket = _server->nextPendingConnection()) {
        ++connections;
        auto *c = new Connection;
        c->socket = socket;
        c->number = connections;
        _connections << c;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
    }
}

void ScriptedHttpServer::onReadyRead(QTcpSocket *socket)
{
    Connection *c = nullptr;
    for (Connection *each : _connections)
        if (each->socket == socket)
            c = each;
    if (!c)
        return;
    c->buffer += socket->readAll();
    RecordedRequest request;
    while (!c->stalled && takeRequest(*c, &request)) {
        requests << request;
        requestConnections << c->number;
        ScriptedReply a;
        if (!_queue.isEmpty())
            a = _queue.takeFirst();
        else if (_handler)
            a = _handler(request);
        else
            a = ScriptedReply::text(500, "no scripted reply");
        if (a.stall) {
            c->stalled = true;
            return;
        }
        if (a.hangUp) {
            c->stalled = true;
            socket->disconnectFromHost();
            return;
        }
        reply(socket, a);
        if (a.closeMidBody)
            return;
    }
}

void ScriptedHttpServer::closeIdleConnections()
{
    for (Connection *c : _connections)
        if (!c->stalled && c->buffer.isEmpty() && c->socket->state() == QAbstractSocket::ConnectedState) {
            c->stalled = true;
            c->socket->disconnectFromHost();
        }
}

// Takes one whole request off the front of the buffer, if it has arrived.
bool ScriptedHttpServer::takeRequest(Connection &c, RecordedRequest *out)
{
    const qsizetype headEnd = c.buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    const QList<QByteArray> lines = c.buffer.left(headEnd).split('\n');
    RecordedRequest r;
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    r.method = requestLine.value(0);
    r.rawPath = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            r.headers << qMakePair(lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed());
    }
    qsizetype pos = headEnd + 4;
    if (r.header("Transfer-Encoding").toLower() == "chunked") {
        for (;;) {
            const qsizetype lineEnd = c.buffer.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return false;
            bool ok = false;
            const qsizetype size = c.buffer.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok)
                return false;
            if (c.buffer.size() < lineEnd + 2 + size + 2)
                return false;
            r.body += c.buffer.mid(lineEnd + 2, size);
            pos = lineEnd + 2 + size + 2;
            if (size == 0)
                break;
        }
    } else {
        const qsizetype length = r.header("Content-Length").toLongLong();
        if (c.buffer.size() < pos + length)
            return false;
        r.body = c.buffer.mid(pos, length);
        pos += length;
    }
    c.buffer.remove(0, pos);
    *out = r;
    return true;
}

void ScriptedHttpServer::reply(QTcpSocket *socket, const ScriptedReply &a)
{
    static const QHash<int, QByteArray> reasons = {
        {200, "OK"},          {201, "Created"},   {301, "Moved Permanently"}, {399, "Whatever"},
        {400, "Bad Request"}, {403, "Forbidden"}, {404, "Not Found"},         {409, "Conflict"},
        {410, "Gone"},        {500, "Internal Server Error"},
    };
    QByteArray head = "HTTP/1.1 " + QByteArray::number(a.status) + ' ' + reasons.value(a.status, "Status") + "\r\n";
    if (!a.contentType.isEmpty())
        head += "Content-Type: " + a.contentType + "\r\n";
    for (const auto &h : a.extraHeaders)
        head += h.first + ": " + h.second + "\r\n";
    if (a.framing == ScriptedReply::Framing::Chunked) {
        head += "Transfer-Encoding: chunked\r\n\r\n";
        socket->write(head);
        for (qsizetype at = 0; at < a.body.size(); at += 1000) {
            const QByteArray piece = a.body.mid(at, 1000);
            socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        }
        socket->write("0\r\n" + a.trailer + "\r\n");
        return;
    }
    if (a.framing == ScriptedReply::Framing::UntilClose) {
        head += "Connection: close\r\n\r\n";
        socket->write(head + a.body);
        socket->disconnectFromHost();
        return;
    }
    head += "Content-Length: " + QByteArray::number(a.body.size()) + "\r\n\r\n";
    socket->write(head);
    if (a.closeMidBody) {
        socket->write(a.body.left(a.body.size() / 2));
        socket->disconnectFromHost();
        return;
    }
    socket->write(a.body);
}
