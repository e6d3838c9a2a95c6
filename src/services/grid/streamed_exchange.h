#pragma once

#include "services/grid/gateway_reply.h"
#include "services/grid/gateway_request.h"

#include <QCoroTask>
#include <memory>

class QFile;

namespace veltra {

class GatewayConnections;

// A request over plain HTTP, in this thread, on a connection kept alive between requests.
// Qt's HTTP thread moves request and reply bodies across threads in small pieces, which
// costs about half the speed on loopback; here a body goes out and comes in in large pieces
// with a bounded amount held at once, so memory stays the same whatever the file's size.
// A GET or PUT that meets a waiting connection the gateway had closed is sent once more on
// a fresh one; a DELETE or POST never rides a waiting connection, so it is never sent twice.
namespace StreamedExchange {

// `body` (open for reading, or null) is the request's body; its size is the Content-Length.
// An error reply keeps the first `keptBytes` of its body. Throws as GatewayHttp says, and
// FileError when the body file fails or shrinks.
QCoro::Task<GatewayReply> send(std::shared_ptr<GatewayConnections> connections, GatewayRequest request,
                                std::unique_ptr<QFile> body, qint64 keptBytes);

} // namespace StreamedExchange

} // namespace veltra
