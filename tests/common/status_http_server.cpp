#include "status_http_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

StatusHttpServer::StatusHttpServer(QObject *parent) : QObject(parent)
{
    connect(&_server, &QTcpServer::newConnection, this, &StatusHttpServer::_onConnection);
}

bool StatusHttpServer::listen(quint16 port)
{
    clock.start();
    return _server.listen(QHostAddress::LocalHost, port);
}

void StatusHttpServer::close()
{
    _server.close();
}

QString StatusHttpServer::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void StatusHttpServer::_onConnection()
{
    while (QTcpSocket *socket = _server.nextPendingConnection()) {
        ++connections;
        socket->setParent(this);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            *buffer += socket->readAll();
            if (!buffer->contains("\r\n\r\n"))
                return;
            requestTimes << clock.elapsed();
            buffer->clear();
            if (silent)
                return;
            const int index = int(requestTimes.size()) - 1;
            const int code = statuses.isEmpty() ? status : statuses.value(index, statuses.last());
            QPointer<QTcpSocket> target(socket);
            QTimer::singleShot(replyDelayMs, this, [target, code] {
                if (!target)
                    return;
                const QByteArray body = "status " + QByteArray::number(code) + "\n";
                target->write("HTTP/1.1 " + QByteArray::number(code) + " Scripted\r\nContent-Type: text/plain\r\n"
                              "Content-Length: " + QByteArray::number(body.size())
                              + "\r\nConnection: close\r\n\r\n" + body);
                target->disconnectFromHost();
            });
        });
    }
}
