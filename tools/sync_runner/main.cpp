// sync_runner: runs one SyncEngine with its TahoeClient until told to quit.
//
// Every state the engine publishes is printed on stdout as one line
//   <ms since epoch> state <idle|syncing|error|startingGateway> [message]
// and the transfers it sends as
//   <ms since epoch> transfer <PUT|GET|DELETE>
// so a driver can tell when cycles run and whether anything still moves. The debug log goes
// to the file named by --log. A line "quit" on stdin (or its end) disposes the engine and exits.
#include "core/capabilities.h"
#include "core/debug_log.h"
#include "core/platform.h"
#include "core/veltra_error.h"
#include "models/settings.h"
#include "models/sync_state.h"
#include "services/grid/tahoe_client.h"
#include "services/sync/sync_engine.h"

#include <QCoroTimer>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

using namespace veltra;

namespace {

void say(const QString &what)
{
    const QByteArray line = QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' ' + what.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

QString statusWord(SyncStatus status)
{
    switch (status) {
    case SyncStatus::startingGateway:
        return QStringLiteral("startingGateway");
    case SyncStatus::idle:
        return QStringLiteral("idle");
    case SyncStatus::syncing:
        return QStringLiteral("syncing");
    case SyncStatus::error:
        return QStringLiteral("error");
    case SyncStatus::paused:
        return QStringLiteral("paused");
    }
    return QStringLiteral("unknown");
}

// Reports each request line the client logs, so the driver sees transfers without parsing URLs.
void watchTransfers(const QString &line)
{
    static const QString put = QStringLiteral("[tahoe] PUT ");
    static const QString get = QStringLiteral("[tahoe] GET ");
    static const QString del = QStringLiteral("[tahoe] DELETE ");
    if (line.startsWith(put))
        say(QStringLiteral("transfer PUT"));
    else if (line.startsWith(del))
        say(QStringLiteral("transfer DELETE"));
    else if (line.startsWith(get) && !line.contains(QStringLiteral("?t=json")))
        say(QStringLiteral("transfer GET"));
}

class Runner : public QObject {
public:
    Runner(QString gateway, QString nodeDir, QString localDir, QString folder, int intervalSeconds, int retryMs)
        : _client(std::move(gateway), std::move(nodeDir)),
          _localDir(std::move(localDir)),
          _folder(std::move(folder)),
          _interval(intervalSeconds),
          _retryMs(retryMs)
    {
    }

    // Like the shell: make sure of the root alias, then build and start the engine.
    QCoro::Task<> begin()
    {
        QPointer<Runner> self(this);
        for (;;) {
            try {
                co_await _client.ensureRootAlias();
                break;
            } catch (const std::exception &e) {
                if (!self)
                    co_return;
                say(QStringLiteral("alias-error ") + Capabilities::shortenAll(VeltraError::textOf(e)));
            }
            co_await QCoro::sleepFor(std::chrono::milliseconds(_retryMs));
            if (!self)
                co_return;
        }
        _engine = new SyncEngine(_localDir, std::chrono::seconds(_interval), &_client, _folder, this);
        connect(_engine, &SyncEngine::stateChanged, this, [this](const SyncState &state) { _onState(state); });
        try {
            co_await _engine->start();
        } catch (const std::exception &e) {
            say(QStringLiteral("start-error ") + Capabilities::shortenAll(VeltraError::textOf(e)));
        }
    }

    void quit()
    {
        if (_engine)
            _engine->dispose();
        // Let the disposal's queued deliveries run, then leave.
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }

private:
    void _onState(const SyncState &state)
    {
        say(QStringLiteral("state ") + statusWord(state.status) +
            (state.message ? QStringLiteral(" ") + state.message->simplified() : QString()));
        // The engine waits five minutes after a failed cycle; the runner retries sooner so a
        // test sees recovery in seconds.
        if (state.status == SyncStatus::error && _retryMs > 0)
            QTimer::singleShot(_retryMs, this, [this] { _restart(); });
    }

    void _restart()
    {
        if (!_engine)
            return;
        _engine->stop();
        _startDetached();
    }

    QCoro::Task<> _startDetached()
    {
        QPointer<SyncEngine> engine(_engine);
        try {
            co_await engine->start();
        } catch (const std::exception &e) {
            say(QStringLiteral("start-error ") + Capabilities::shortenAll(VeltraError::textOf(e)));
        }
    }

    TahoeClient _client;
    QString _localDir;
    QString _folder;
    int _interval;
    int _retryMs;
    QPointer<SyncEngine> _engine;
};

QCoro::Task<> runDetached(Runner *runner)
{
    co_await runner->begin();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sync_runner"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Runs the Veltra sync engine against a gateway."));
    parser.addHelpOption();
    const QCommandLineOption gatewayOpt(QStringLiteral("gateway"), QStringLiteral("Gateway URL."),
                                        QStringLiteral("url"), AppSettings::defaultGatewayUrl());
    const QCommandLineOption nodeOpt(QStringLiteral("node-dir"), QStringLiteral("Tahoe node directory."),
                                     QStringLiteral("dir"));
    const QCommandLineOption localOpt(QStringLiteral("local"), QStringLiteral("Local folder."), QStringLiteral("dir"));
    const QCommandLineOption remoteOpt(QStringLiteral("remote"), QStringLiteral("Remote folder name."),
                                       QStringLiteral("name"), QStringLiteral("Veltra"));
    const QCommandLineOption intervalOpt(QStringLiteral("interval"), QStringLiteral("Seconds between cycles."),
                                         QStringLiteral("s"), QStringLiteral("1"));
    const QCommandLineOption retryOpt(QStringLiteral("retry-ms"),
                                      QStringLiteral("Restart the engine this long after a failed cycle (0: never)."),
                                      QStringLiteral("ms"), QStringLiteral("1000"));
    const QCommandLineOption logOpt(QStringLiteral("log"), QStringLiteral("Debug log file."), QStringLiteral("file"));
    parser.addOptions({gatewayOpt, nodeOpt, localOpt, remoteOpt, intervalOpt, retryOpt, logOpt});
    parser.process(app);
    if (!parser.isSet(nodeOpt) || !parser.isSet(localOpt)) {
        std::fprintf(stderr, "sync_runner: --node-dir and --local are required\n");
        return 2;
    }

    // The debug log goes to the file; the runner watches the client's request lines on the way.
    static std::unique_ptr<QFile> logFile;
    if (parser.isSet(logOpt)) {
        logFile = std::make_unique<QFile>(parser.value(logOpt));
        if (!logFile->open(QIODevice::Append)) {
            std::fprintf(stderr, "sync_runner: cannot open the log file\n");
            return 2;
        }
        logFile->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    DebugLog::setSink([](const QString &line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        if (logFile) {
            logFile->write(bytes);
            logFile->flush();
        } else {
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        }
        watchTransfers(line);
    });

    Runner runner(parser.value(gatewayOpt), parser.value(nodeOpt), parser.value(localOpt), parser.value(remoteOpt),
                  parser.value(intervalOpt).toInt(), parser.value(retryOpt).toInt());

    QSocketNotifier input(Platform::standardInput, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const std::int64_t n = Platform::readSome(Platform::standardInput, buffer, sizeof buffer);
        if (n <= 0 || QByteArray(buffer, int(n)).contains("quit")) {
            input.setEnabled(false);
            runner.quit();
        }
    });

    say(QStringLiteral("runner started"));
    runDetached(&runner);
    const int status = app.exec();
    say(QStringLiteral("runner stopped"));
    return status;
}
