#pragma once

#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QString>
#include <optional>

// One HTTP request at a time from a test, awaited on a local event loop with a time limit, so a
// stalled server never hangs the test. The URL is taken already percent-encoded, byte for byte.
class TestHttpClient {
public:
    struct Reply {
        int status = 0; // 0: no reply (refused, reset, timed out)
        QByteArray contentType;
        QByteArray body;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        QString errorText; // set when no reply came
    };

    // For requests a test sends side by side and watches itself.
    QNetworkAccessManager &manager() { return _nam; }

    // A fresh connection for each request, for a server killed and restarted under the test.
    void setFreshConnections(bool fresh) { _fresh = fresh; }

    // The limit of a request that names none (30 s unless set).
    void setDefaultLimitMs(int limitMs) { _defaultLimitMs = limitMs; }

    // `limitMs` 0 takes the default limit.
    Reply send(const QByteArray &method, const QByteArray &encodedUrl, const QByteArray &body = {}, int limitMs = 0);
    Reply send(const QByteArray &method, const QString &encodedUrl, const QByteArray &body = {}, int limitMs = 0)
    {
        return send(method, encodedUrl.toUtf8(), body, limitMs);
    }

    // The body of a 2xx reply to a GET; nullopt for any other reply or none.
    std::optional<QByteArray> fetch(const QByteArray &encodedUrl)
    {
        const Reply reply = send("GET", encodedUrl);
        return reply.status / 100 == 2 ? std::optional(reply.body) : std::nullopt;
    }

private:
    QNetworkAccessManager _nam;
    bool _fresh = false;
    int _defaultLimitMs = 30000;
};
