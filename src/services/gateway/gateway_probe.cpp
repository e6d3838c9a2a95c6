#include "services/gateway/gateway_probe.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

namespace veltra {

QCoro::Task<bool> GatewayProbe::isAlive(QString gatewayUrl, GatewayTiming timing)
{
    const QUrl url(gatewayUrl + u'/', QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        co_return false;

    // The probe's own client; the reply and the timer are its children. The probe may resume
    // inside the reply's finished signal (an abort from the timer emits it at once), so they are
    // released through the event loop, never deleted here.
    auto *client = new QNetworkAccessManager;
    QNetworkRequest request(url);
    // The reply itself is what counts: a redirect is a live gateway, not a hop to follow.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = client->get(request);

    // Qt has no "connected" signal: requestSent marks the end of the connect phase (connection
    // open, request written); metaDataChanged marks the reply head.
    auto *limit = new QTimer(client);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::requestSent, limit,
                     [limit, replyLimit = timing.probeReplyLimit, reply] {
                         if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isNull())
                             limit->start(replyLimit);
                     });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, limit, &QTimer::stop);
    // The body is read to its end and dropped as it comes.
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply] { reply->skip(reply->bytesAvailable()); });
    limit->start(timing.probeConnectLimit);

    co_await reply;
    limit->stop();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Errors below 100 are the transport's (refused, reset, aborted, timed out); 399 is a
    // malformed reply. An HTTP error status alone is still a reply.
    const bool transportFailed = (error > QNetworkReply::NoError && error < 100) || error == QNetworkReply::ProtocolFailure;
    client->deleteLater();
    co_return !transportFailed && status.isValid() && status.toInt() < 500;
}

} // namespace veltra
