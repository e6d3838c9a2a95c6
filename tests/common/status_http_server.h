#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QTcpServer>

// A loopback HTTP server for probe tests: answers every request with `status`,
// or, when `silent`, accepts connections and never answers. Records when requests came.
class StatusHttpServer : public QObject {
    Q_OBJECT
public:
    explicit StatusHttpServer(QObject *parent = nullptr);

    bool listen(quint16 port = 0);
    void close();
    quint16 port() const { return _server.serverPort(); }
    QString url() const;

    // Status of each reply in turn; the last one repeats. Empty: `status`.
    QList<int> statuses;
    int status = 200;
    bool silent = false;
    // Wait this long before answering.
    int replyDelayMs = 0;
    // Milliseconds since the server started listening, one per complete request head.
    QList<qint64> requestTimes;
    // Connections accepted (a silent server counts them, as it sees no request head).
    int connections = 0;
    QElapsedTimer clock;

private:
    void _onConnection();

    QTcpServer _server;
};
