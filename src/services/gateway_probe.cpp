#include "services/gateway_probe.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <memory>

QCoro::Task<bool> GatewayProbe::isAlive(QString gatewayUrl, GatewayTiming timing)
{
    const QUrl url(gatewayUrl + u'/', QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        co_return false;

    // Everything lives in this frame, so the probe finishes even when its caller is gone.
    QNetworkAccessManager client;
    QNetworkRequest request(url);
    // The answer itself is what counts: a redirect is a live gateway, not a hop to follow.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(client.get(request));

    // Qt has no "connected" signal: requestSent marks the end of the connect phase (connection
    // open, request written); metaDataChanged marks the answer head.
    QTimer limit;
    limit.setSingleShot(true);
    bool headSeen = false;
    QObject::connect(&limit, &QTimer::timeout, reply.get(), &QNetworkReply::abort);
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &limit, [&limit, &headSeen, &timing] {
        if (!headSeen)
            limit.start(timing.probeAnswerLimit);
    });
    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &limit, [&limit, &headSeen] {
        headSeen = true;
        limit.stop();
    });
    // The body is read to its end and dropped as it comes.
    QObject::connect(reply.get(), &QIODevice::readyRead, reply.get(), [r = reply.get()] { r->skip(r->bytesAvailable()); });
    limit.start(timing.probeConnectLimit);

    co_await reply.get();
    limit.stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Errors below 100 are the transport's (refused, reset, aborted, timed out); 399 is a
    // malformed answer. An HTTP error status alone is still an answer.
    const bool transportFailed = (error > QNetworkReply::NoError && error < 100) || error == QNetworkReply::ProtocolFailure;
    co_return !transportFailed && status.isValid() && status.toInt() < 500;
}
