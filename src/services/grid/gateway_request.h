#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>

class QIODevice;

namespace veltra {

// One request to the gateway's web API, as the client asks for it; the HTTP path builds the
// wire form for the transport the URL's scheme calls for.
struct GatewayRequest {
    QByteArray verb;
    QUrl url;
    QString logUrl; // the URL as the debug log and error texts show it
    // A local file streamed as the body with the type application/octet-stream; none when empty.
    // It is opened before anything is sent, so an unreadable file fails on its own.
    QString bodyFile;
    std::function<void(qint64 sent)> sent; // told as the body goes out; may be empty
    // Where a successful reply's body goes as it arrives; null keeps the whole body in the reply.
    QIODevice *destination = nullptr;
};

} // namespace veltra
