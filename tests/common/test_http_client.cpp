#include "test_http_client.h"

#include <QEventLoop>
#include <QTimer>
#include <QUrl>

TestHttpClient::Reply TestHttpClient::send(const QByteArray &method, const QByteArray &encodedUrl,
                                           const QByteArray &body, int limitMs)
{
    if (limitMs <= 0)
        limitMs = _defaultLimitMs;
    QNetworkRequest request(QUrl::fromEncoded(encodedUrl, QUrl::StrictMode));
    request.setTransferTimeout(limitMs);
    if (_fresh)
        request.setRawHeader("Connection", "close");
    if (method == "PUT")
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    QNetworkReply *reply = _nam.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The transfer limit counts from the last byte; this one bounds the whole request.
    QTimer::singleShot(limitMs + 2000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    Reply out;
    if (!reply->isFinished()) {
        reply->abort();
        out.error = QNetworkReply::TimeoutError;
        out.errorText = QStringLiteral("no reply");
        reply->deleteLater();
        return out;
    }
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.contentType = reply->rawHeader("Content-Type");
    if (reply->isOpen())
        out.body = reply->readAll();
    out.error = reply->error();
    // Qt's stack now and then reports a body cut short as a finished reply; one shorter than
    // its announced length is a broken connection, as Veltra's own client treats it.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    if (out.error == QNetworkReply::NoError && announced.isValid() && out.body.size() < announced.toLongLong())
        out.error = QNetworkReply::RemoteHostClosedError;
    if (out.status == 0)
        out.errorText = reply->errorString();
    reply->deleteLater();
    return out;
}
