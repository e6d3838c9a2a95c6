#pragma once

#include "services/grid/gateway_answer.h"

#include <QCoroTask>
#include <QUrl>
#include <memory>

class GatewayConnections;
class QFile;
class QIODevice;

// A request over plain HTTP, in this thread, on a connection kept alive between requests.
// Qt's HTTP thread moves request and answer bodies across threads in small pieces, which
// costs about half the speed on loopback; here a body goes out and comes in in large pieces
// with a bounded amount held at once, so memory stays the same whatever the file's size.
// A GET or PUT that meets a waiting connection the gateway had closed is sent once more on
// a fresh one. Every function throws TransportError (`logUrl` names the request; also for a
// body cut short), or TransportError "closed" once `connections` is closed.
class StreamedExchange {
public:
    // `file` is open for reading; its size is the Content-Length. Throws FileError when the
    // file fails or shrinks.
    static QCoro::Task<GatewayAnswer> put(std::shared_ptr<GatewayConnections> connections, QUrl url, QString logUrl,
                                          std::unique_ptr<QFile> file);

    // A successful answer's body is written to `destination` as it arrives; an error
    // answer's body (its first `errorTextBytes`) is kept in the answer. Throws FileError
    // (`destination` refuses a write).
    static QCoro::Task<GatewayAnswer> get(std::shared_ptr<GatewayConnections> connections, QUrl url, QString logUrl,
                                          QIODevice *destination, qint64 errorTextBytes);

    // A request without a body whose whole answer is kept (a listing, a DELETE, a mkdir).
    static QCoro::Task<GatewayAnswer> send(std::shared_ptr<GatewayConnections> connections, QByteArray verb, QUrl url,
                                           QString logUrl);
};
