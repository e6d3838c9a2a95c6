#include "standin_node.h"

#include "test_http_client.h"
#include "test_support.h"

#include <QProcessEnvironment>

#include <signal.h>
#include <sys/prctl.h>

TahoeRun runStandinTahoe(const QStringList &args)
{
    QProcess p;
    p.start(standinTahoe(), args);
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

StandinNode::StandinNode(const QString &introducerFurl, const QString &nodeDir)
    : _dir(nodeDir.isEmpty() ? _tmp.path() + QStringLiteral("/node") : nodeDir)
{
    _port = freeLocalPort();
    _creation = runStandinTahoe({QStringLiteral("create-client"), QStringLiteral("--introducer=") + introducerFurl,
                                 QStringLiteral("--shares-needed=1"), QStringLiteral("--shares-happy=1"),
                                 QStringLiteral("--shares-total=2"),
                                 QStringLiteral("--webport=tcp:%1:interface=127.0.0.1").arg(_port), _dir});
}

StandinNode::~StandinNode() { stop(); }

void StandinNode::setOutputFiles(QString out, QString err)
{
    _outFile = std::move(out);
    _errFile = std::move(err);
}

bool StandinNode::start(const QStringList &environment)
{
    stop();
    auto env = QProcessEnvironment::systemEnvironment();
    for (const auto &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    _process = std::make_unique<QProcess>();
    _process->setProcessEnvironment(env);
    if (_outFile.isEmpty()) {
        _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    } else {
        _process->setStandardOutputFile(_outFile, QIODevice::Append);
        _process->setStandardErrorFile(_errFile, QIODevice::Append);
    }
    // A test that crashes or is killed must not leave its node running.
    _process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    _process->start(standinTahoe(),
                    {QStringLiteral("--node-directory"), _dir, QStringLiteral("run"), QStringLiteral("--allow-stdin-close")});
    if (!_process->waitForStarted(10000))
        return false;
    // A fault switch may name GET / too; the switches tests set name their own paths.
    TestHttpClient http;
    const QByteArray welcome = url("/");
    const bool up = waitUntil([&] { return !isRunning() || http.send("GET", welcome, {}, 2000).status == 200; },
                              std::chrono::seconds(60));
    return up && isRunning();
}

int StandinNode::stop()
{
    if (!_process)
        return -1;
    if (_process->state() != QProcess::NotRunning) {
        _process->terminate();
        if (!_process->waitForFinished(20000)) {
            _process->kill();
            _process->waitForFinished();
            return -1;
        }
    }
    const int code = _process->exitStatus() == QProcess::NormalExit ? _process->exitCode() : -1;
    _process.reset();
    return code;
}

void StandinNode::kill()
{
    if (!_process)
        return;
    if (_process->state() != QProcess::NotRunning) {
        _process->kill();
        _process->waitForFinished(10000);
    }
    _process.reset();
}

TahoeRun StandinNode::createAlias()
{
    return runStandinTahoe({QStringLiteral("--node-directory"), _dir, QStringLiteral("create-alias"),
                            QStringLiteral("tahoe")});
}
