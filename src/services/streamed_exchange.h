#pragma once

#include "services/gateway_answer.h"

#include <QCoroTask>
#include <QUrl>
#include <memory>

class QFile;
class QIODevice;
class QNetworkAccessManager;

// A PUT or GET over plain HTTP on a connection of its own, in this thread. Qt's HTTP
// thread moves request and answer bodies across threads in small pieces, which costs about
// half the speed on loopback; here a body goes out and comes in in large pieces with a
// bounded amount held at once, so memory stays the same whatever the file's size.
class StreamedExchange {
public:
    // `file` is open for reading; its size is the Content-Length. The socket is a child of
    // `http`, so disposing of the client aborts it with the replies. Throws TransportError
    // (`logUrl` names the request) and FileError (the file fails or shrinks).
    static QCoro::Task<GatewayAnswer> put(std::shared_ptr<QNetworkAccessManager> http, QUrl url, QString logUrl,
                                          std::unique_ptr<QFile> file);

    // A successful answer's body is written to `destination` as it arrives; an error
    // answer's body (its first `errorTextBytes`) is kept in the answer. Throws TransportError
    // (also for a body cut short) and FileError (`destination` refuses a write).
    static QCoro::Task<GatewayAnswer> get(std::shared_ptr<QNetworkAccessManager> http, QUrl url, QString logUrl,
                                          QIODevice *destination, qint64 errorTextBytes);
};
