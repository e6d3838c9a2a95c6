#pragma once

#include "services/grid/gateway_reply.h"
#include "services/grid/gateway_request.h"

#include <QCoroTask>
#include <memory>

class QNetworkAccessManager;

namespace veltra {

class GatewayConnections;

// The client's one way to the gateway. Plain HTTP goes over the program's own connections,
// kept alive between requests; https through Qt's network stack, which verifies the gateway's
// certificate the platform's way. Either way a reply reads the same, and a request fails
// below HTTP with the same texts: TransportError (refused, reset, a body cut short, the client
// closed), FileError (the body file unreadable, the destination refusing a write).
class GatewayHttp {
public:
    GatewayHttp();
    ~GatewayHttp();
    GatewayHttp(const GatewayHttp &) = delete;
    GatewayHttp &operator=(const GatewayHttp &) = delete;

    // Sends the request and awaits its reply, whatever its status. The exchange holds what it
    // needs, so it completes (or fails as closed) even if this object is gone by then.
    QCoro::Task<GatewayReply> send(GatewayRequest request) const;

    // Requests under way fail now, later ones before they are sent.
    void close();

private:
    // Shared with the exchanges under way, which keep them until they finish; null once closed.
    std::shared_ptr<QNetworkAccessManager> _qt;
    std::shared_ptr<GatewayConnections> _connections;
};

} // namespace veltra
