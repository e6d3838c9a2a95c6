#include "services/node_setup_service.h"

#include "services/debug_log.h"
#include "services/node_setup_exception.h"
#include "services/veltra_error.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

// Interim version so the wizard can run end to end; the node-creation work replaces it.

QCoro::Task<bool> NodeSetupService::isConfigured(QString nodeDir)
{
    co_return QFileInfo::exists(QDir(nodeDir).filePath(QStringLiteral("tahoe.cfg")));
}

QString NodeSetupService::bundledTahoePathFor(const QString &executablePath)
{
    const QString dir = QFileInfo(QFileInfo(executablePath).canonicalFilePath()).absolutePath();
    return QDir::cleanPath(dir + QStringLiteral("/../Resources/tahoe"));
}

QString NodeSetupService::_bundledTahoePath()
{
    return bundledTahoePathFor(QCoreApplication::applicationFilePath());
}

QString NodeSetupService::tahoeBinary()
{
    const QString bundled = _bundledTahoePath();
    return QFileInfo::exists(bundled) ? bundled : QStringLiteral("tahoe");
}

QCoro::Task<> NodeSetupService::createNode(QString introducerFurl, QString nodeDir, qint64 sharesNeeded,
                                           qint64 sharesHappy, qint64 sharesTotal)
{
    if (!QDir().mkpath(nodeDir))
        throw FileError(QStringLiteral("Could not create the node folder %1").arg(nodeDir), nodeDir);
    const QString program = tahoeBinary();
    const QStringList args{QStringLiteral("create-client"),
                           QStringLiteral("--introducer=") + introducerFurl,
                           QStringLiteral("--shares-needed=") + QString::number(sharesNeeded),
                           QStringLiteral("--shares-happy=") + QString::number(sharesHappy),
                           QStringLiteral("--shares-total=") + QString::number(sharesTotal),
                           QStringLiteral("--webport=tcp:3456:interface=127.0.0.1"),
                           nodeDir};
    DebugLog::write(QStringLiteral("[setup] ") + program + QLatin1Char(' ') + args.join(QLatin1Char(' ')));
    QProcess process;
    process.start(program, args);
    if (!co_await qCoro(process).waitForStarted())
        throw VeltraError(QStringLiteral("Could not start %1: %2").arg(program, process.errorString()));
    if (process.state() != QProcess::NotRunning)
        co_await qCoro(&process, &QProcess::finished);
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    DebugLog::write(QStringLiteral("[setup] exit=") + QString::number(process.exitCode()));
    if (!out.isEmpty())
        DebugLog::write(QStringLiteral("[setup] stdout: ") + out);
    if (!err.isEmpty())
        DebugLog::write(QStringLiteral("[setup] stderr: ") + err);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw NodeSetupException(QStringLiteral("tahoe create-client failed:\n") + err.trimmed());
}
