#include "standin_node.h"

#include "test_support.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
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

StandinNode::StandinNode(const QString &introducerFurl)
{
    _port = freeLocalPort();
    _dir = _tmp.path() + QStringLiteral("/node");
    const TahoeRun r = runStandinTahoe({QStringLiteral("create-client"),
                                        QStringLiteral("--introducer=") + introducerFurl,
                                        QStringLiteral("--shares-needed=1"), QStringLiteral("--shares-happy=1"),
                                        QStringLiteral("--shares-total=2"),
                                        QStringLiteral("--webport=tcp:%1:interface=127.0.0.1").arg(_port), _dir});
    _created = r.exitCode == 0;
}

StandinNode::~StandinNode() { stop(); }

namespace {
int welcomeStatus(QNetworkAccessManager &nam, const QString &url)
{
    QNetworkRequest req{QUrl(url)};
    req.setTransferTimeout(2000);
    QNetworkReply *reply = nam.get(req);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}
} // namespace

bool StandinNode::start(const QStringList &environment)
{
    stop();
    auto env = QProcessEnvironment::systemEnvironment();
    for (const auto &entry : environment)
        env.insert(entry.section(QLatin1Char('='), 0, 0), entry.section(QLatin1Char('='), 1));
    _process = std::make_unique<QProcess>();
    _process->setProcessEnvironment(env);
    _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A test that crashes or is killed must not leave its node running.
    _process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    _process->start(standinTahoe(),
                    {QStringLiteral("--node-directory"), _dir, QStringLiteral("run"), QStringLiteral("--allow-stdin-close")});
    if (!_process->waitForStarted(10000))
        return false;
    QNetworkAccessManager nam;
    const QString url = gatewayUrl() + QStringLiteral("/");
    return waitUntil([&] { return welcomeStatus(nam, url) == 200; }, std::chrono::seconds(30));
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

TahoeRun StandinNode::createAlias()
{
    return runStandinTahoe({QStringLiteral("--node-directory"), _dir, QStringLiteral("create-alias"),
                            QStringLiteral("tahoe")});
}
