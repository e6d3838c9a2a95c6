#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// What a finished `tahoe` command printed.
struct TahoeRun {
    int exitCode = -1; // -1 when it crashed or did not end within a minute
    QString out;
    QString err;
};

// Runs the stand-in `tahoe` with `args` to its end.
TahoeRun runStandinTahoe(const QStringList &args);

// A stand-in node made by `tahoe create-client` (shares 1/1/2, web port on a free loopback
// port) and run by start(), as many times as a test likes.
class StandinNode {
public:
    // The node folder is `nodeDir` when given (a long run keeps it for a look after a failure),
    // else a temporary folder that goes with the object.
    explicit StandinNode(const QString &introducerFurl = QStringLiteral("pb://x@127.0.0.1:1/introducer"),
                         const QString &nodeDir = {});
    ~StandinNode();

    bool created() const { return _creation.exitCode == 0; }
    // What `create-client` printed, for a test that reports why it could not go on.
    const TahoeRun &creation() const { return _creation; }

    // Appends the node's output to these files instead of passing its errors on to the test's.
    void setOutputFiles(QString out, QString err);

    // Starts `tahoe run` with extra "NAME=value" environment entries (the
    // fault switches) and waits until GET / answers 200.
    bool start(const QStringList &environment = {});
    // SIGTERM; the exit code, or -1 when it did not end normally.
    int stop();
    // SIGKILL, as a crash or a power cut ends a node.
    void kill();
    bool isRunning() const { return _process && _process->state() != QProcess::NotRunning; }
    // Runs `tahoe create-alias tahoe` against the running node.
    TahoeRun createAlias();

    QString nodeDir() const { return _dir; }
    quint16 port() const { return _port; }
    QString gatewayUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(_port); }
    QByteArray url(const QByteArray &target) const { return gatewayUrl().toLatin1() + target; }

private:
    QTemporaryDir _tmp;
    QString _dir;
    quint16 _port = 0;
    TahoeRun _creation;
    QString _outFile;
    QString _errFile;
    std::unique_ptr<QProcess> _process;
};
