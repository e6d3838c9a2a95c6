#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <functional>

class QTcpServer;
class QTcpSocket;

// One request as it arrived on the wire.
struct RecordedRequest {
    QByteArray method;
    QByteArray rawPath; // the request target exactly as sent
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // Case-insensitive; empty when absent.
    QByteArray header(const QByteArray &name) const;
    bool hasHeader(const QByteArray &name) const;
};

// What the server answers to one request.
struct ScriptedReply {
    int status = 200;
    QByteArray contentType = "text/plain"; // empty: no Content-Type header
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> extraHeaders;
    bool stall = false;        // take the request, never answer
    bool closeMidBody = false; // send the head and half the body, then hang up
    bool hangUp = false;       // take the request, then close the connection without a word
    enum class Framing { ContentLength, Chunked, UntilClose };
    Framing framing = Framing::ContentLength;
    QByteArray trailer; // chunked framing: trailer lines ("Name: value\r\n") after the last chunk

    static ScriptedReply text(int status, QByteArray body, QByteArray contentType = "text/plain");
    static ScriptedReply stalled();
    static ScriptedReply hungUp();
};

// A small HTTP/1.1 server on 127.0.0.1 that runs on the test's own event loop, records
// every request and answers from a script: queued replies first, then the handler, else 500.
class ScriptedHttpServer : public QObject {
    Q_OBJECT
public:
    explicit ScriptedHttpServer(QObject *parent = nullptr);
    ~ScriptedHttpServer() override;

    QString url() const; // "http://127.0.0.1:PORT"
    quint16 port() const;

    void enqueue(ScriptedReply reply);
    void setHandler(std::function<ScriptedReply(const RecordedRequest &)> handler);
    // Closes every connection that waits for a request, as a gateway does after an idle time.
    void closeIdleConnections();

    QList<RecordedRequest> requests;
    QList<int> requestConnections; // the connection (counted from 1) each request came on
    int connections = 0;

private:
    struct Connection;
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    bool takeRequest(Connection &c, RecordedRequest *out);
    void reply(QTcpSocket *socket, const ScriptedReply &a);

    QTcpServer *_server;
    QList<ScriptedReply> _queue;
    std::function<ScriptedReply(const RecordedRequest &)> _handler;
    QList<Connection *> _connections;
};
