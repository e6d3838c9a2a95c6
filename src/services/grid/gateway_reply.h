#pragma once

#include <QByteArray>
#include <QString>

namespace veltra {

// One reply of the gateway, as far as the client reads it.
struct GatewayReply {
    int status = 0;
    QByteArray contentType;
    QString reasonPhrase;
    QByteArray body;      // the whole body, unless a successful download streamed it away
    qint64 bodyBytes = 0; // bytes received
};

} // namespace veltra
