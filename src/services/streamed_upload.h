#pragma once

#include "services/gateway_answer.h"

#include <QCoroTask>
#include <QUrl>
#include <memory>

class QFile;
class QNetworkAccessManager;

// A PUT of a file over plain HTTP on a connection of its own, in this thread. Qt's HTTP
// thread pulls upload data 16 KiB at a time across threads, which costs more than half
// the speed on loopback; here the file goes out in large pieces with a bounded amount in
// flight, so memory stays the same whatever the file's size.
class StreamedUpload {
public:
    // `file` is open for reading; its size is the Content-Length. The socket is a child of
    // `http`, so disposing of the client aborts it with the replies. Throws TransportError
    // (`logUrl` names the request) and FileError (the file fails or shrinks).
    static QCoro::Task<GatewayAnswer> put(std::shared_ptr<QNetworkAccessManager> http, QUrl url, QString logUrl,
                                          std::unique_ptr<QFile> file);
};
