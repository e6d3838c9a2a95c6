#pragma once

#include <QObject>
#include <QString>

class QTcpSocket;

namespace veltra {

// HTTP/1.1 connections to the gateway that wait between requests. A small file costs the
// gateway less than a fresh connection does, and a real gateway keeps a connection open
// until it has been idle for about a minute. The sockets are children of this object, so
// closing it aborts every exchange under way with them.
class GatewayConnections : public QObject {
    Q_OBJECT
public:
    // At most this many connections wait at once: one per transfer slot and one for the
    // listings running beside them. Requests beyond it still go, on connections of their own.
    static constexpr int kept = 5;

    explicit GatewayConnections(QObject *parent = nullptr);

    // A waiting connection to host:port that still looks open, or null.
    QTcpSocket *takeIdle(const QString &host, quint16 port);
    // A new connection, not yet asked to connect; a child of this object.
    QTcpSocket *fresh();
    // Lets `socket` (connected to host:port, its last reply read to the end) wait for the
    // next request; it goes instead when enough wait already or the connections are closed.
    void giveBack(QTcpSocket *socket, const QString &host, quint16 port);
    static void discard(QTcpSocket *socket);

    // Aborts every connection, waiting or in use, and refuses to keep any from now on.
    void close();
    bool isClosed() const { return _closed; }

private:
    static bool stillOpen(QTcpSocket *socket);

    struct Idle {
        QTcpSocket *socket;
        QString host;
        quint16 port;
    };
    QList<Idle> _idle; // the most recently used last
    bool _closed = false;
};

} // namespace veltra
