#pragma once

#include "services/grid/gateway_reply.h"
#include "services/grid/gateway_request.h"

#include <QCoroTask>
#include <memory>

class QFile;
class QNetworkAccessManager;

namespace veltra {

// A request through Qt's network stack: the gateway's https, with its certificate verified
// the platform's way. A download's body is handed to the destination as it arrives, through a
// bounded read buffer, so memory stays the same whatever the file's size.
namespace QtExchange {

// `body` (open for reading, or null) is the request's body; an error reply keeps the first
// `keptBytes` of its body. Throws as GatewayHttp says.
QCoro::Task<GatewayReply> send(std::shared_ptr<QNetworkAccessManager> qt, GatewayRequest request,
                                std::unique_ptr<QFile> body, qint64 keptBytes);

} // namespace QtExchange

} // namespace veltra
