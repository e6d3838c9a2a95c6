#include "services/gateway/node_setup_service.h"

#include "core/capabilities.h"
#include "core/debug_log.h"
#include "core/veltra_error.h"
#include "models/settings.h"
#include "services/gateway/node_setup_exception.h"
#include "services/gateway/process_starter.h"
#include "services/grid/alias_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace veltra {

namespace {

// The introducer FURL lets anyone join the grid: it never reaches a log or a message whole.
QString hideFurl(const QString &text, const QString &furl)
{
    QString out = text;
    if (!furl.isEmpty())
        out.replace(furl, Capabilities::shorten(furl));
    return out;
}

// A real `tahoe create-client` reports a bad option on stdout and leaves stderr empty;
// then the last thing it printed is the best reason there is.
QString failureReason(const QString &stdoutText, const QString &stderrText)
{
    const QString err = stderrText.trimmed();
    if (!err.isEmpty())
        return err;
    const QStringList lines = stdoutText.split(u'\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it)
        if (!it->trimmed().isEmpty())
            return it->trimmed();
    return {};
}

} // namespace

bool NodeSetupService::isConfigured(const QString &nodeDir)
{
    return QFileInfo(QDir(nodeDir).filePath(QStringLiteral("tahoe.cfg"))).isFile();
}

QString NodeSetupService::bundledTahoePathFor(const QString &executablePath)
{
    const QFileInfo exe(executablePath);
    const QString canonical = exe.canonicalFilePath();
    const QString resolved = canonical.isEmpty() ? exe.absoluteFilePath() : canonical;
    QString bundled = QDir::cleanPath(QFileInfo(resolved).absolutePath() + QStringLiteral("/../Resources/tahoe"));
    // ".." above the root stays at the root.
    while (bundled.startsWith(QLatin1String("/../")))
        bundled.remove(0, 3);
    return bundled;
}

QString NodeSetupService::tahoeBinaryFor(const QString &executablePath)
{
    const QString bundled = bundledTahoePathFor(executablePath);
    return QFileInfo(bundled).isFile() ? bundled : QStringLiteral("tahoe");
}

QString NodeSetupService::tahoeBinary()
{
    return tahoeBinaryFor(QCoreApplication::applicationFilePath());
}

QCoro::Task<> NodeSetupService::createNode(QString introducerFurl, QString nodeDir, qint64 sharesNeeded,
                                           qint64 sharesHappy, qint64 sharesTotal)
{
    if (!QDir().mkpath(nodeDir))
        throw FileError(QStringLiteral("Could not create the node folder %1.").arg(QDir::toNativeSeparators(nodeDir)),
                        nodeDir);

    const QString executable = tahoeBinary();
    const QStringList arguments{
        QStringLiteral("create-client"),
        QStringLiteral("--introducer=") + introducerFurl,
        QStringLiteral("--shares-needed=") + QString::number(sharesNeeded),
        QStringLiteral("--shares-happy=") + QString::number(sharesHappy),
        QStringLiteral("--shares-total=") + QString::number(sharesTotal),
        QStringLiteral("--webport=tcp:%1:interface=127.0.0.1").arg(AppSettings::defaultGatewayPort),
        nodeDir,
    };
    QStringList shown = arguments;
    shown[1] = QStringLiteral("--introducer=") + Capabilities::shorten(introducerFurl);
    DebugLog::write(QStringLiteral("[setup] ") + executable + u' ' + shown.join(u' '));

    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setInputChannelMode(QProcess::ManagedInputChannel);
    co_await ProcessStarter::start(&process, executable, arguments);
    process.closeWriteChannel();
    co_await ProcessStarter::waitForExit(&process);

    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    // Killed by a signal: reported as minus the signal number, and never as success.
    const int exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode()
                                                                      : -qMax(1, process.exitCode());

    DebugLog::write(QStringLiteral("[setup] exit=") + QString::number(exitCode));
    if (!out.isEmpty())
        DebugLog::write(QStringLiteral("[setup] stdout: ") + hideFurl(out, introducerFurl));
    if (!err.isEmpty())
        DebugLog::write(QStringLiteral("[setup] stderr: ") + hideFurl(err, introducerFurl));

    if (exitCode != 0)
        throw NodeSetupException(QStringLiteral("tahoe create-client failed:\n")
                                 + hideFurl(failureReason(out, err), introducerFurl));
}

void NodeSetupService::joinFolder(const QString &nodeDir, const QString &rootWriteCap)
{
    const QString privateDir = nodeDir + QStringLiteral("/private");
    if (!QDir().mkpath(privateDir))
        throw FileError(QStringLiteral("Could not create the folder %1").arg(privateDir), privateDir);
    const QString path = AliasFile::pathFor(nodeDir);
    AliasFile::setRootEntry(path, rootWriteCap);
    // The capability itself is the folder's key: it stays out of the log, even shortened.
    DebugLog::write(QStringLiteral("[setup] tahoe: alias set to the shared folder in ") + path);
}

} // namespace veltra
