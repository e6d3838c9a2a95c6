#include "services/grid/gateway_connections.h"

#include <QNetworkProxy>
#include <QTcpSocket>
#include <cerrno>
#include <sys/socket.h>

namespace veltra {

GatewayConnections::GatewayConnections(QObject *parent) : QObject(parent) {}

QTcpSocket *GatewayConnections::takeIdle(const QString &host, quint16 port)
{
    for (qsizetype i = _idle.size() - 1; i >= 0; --i) {
        if (_idle[i].port != port || _idle[i].host != host)
            continue;
        QTcpSocket *socket = _idle.takeAt(i).socket;
        if (stillOpen(socket))
            return socket;
        discard(socket);
    }
    return nullptr;
}

QTcpSocket *GatewayConnections::fresh()
{
    auto *socket = new QTcpSocket(this);
    // The gateway is local; a proxy would only see every capability in the URLs.
    socket->setProxy(QNetworkProxy::NoProxy);
    return socket;
}

void GatewayConnections::giveBack(QTcpSocket *socket, const QString &host, quint16 port)
{
    if (_closed) {
        discard(socket);
        return;
    }
    _idle.append(Idle{socket, host, port});
    // The one idle longest is the likeliest to be closed by the gateway anyway.
    while (_idle.size() > kept)
        discard(_idle.takeFirst().socket);
}

void GatewayConnections::discard(QTcpSocket *socket)
{
    socket->abort();
    socket->deleteLater();
}

void GatewayConnections::close()
{
    _closed = true;
    _idle.clear();
    for (QTcpSocket *socket : findChildren<QTcpSocket *>(Qt::FindDirectChildrenOnly))
        socket->abort();
}

bool GatewayConnections::stillOpen(QTcpSocket *socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesAvailable() > 0)
        return false;
    // The event loop may not have seen the gateway hang up yet: a peek tells without waiting.
    char byte;
    const auto peeked = ::recv(int(socket->socketDescriptor()), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

} // namespace veltra
