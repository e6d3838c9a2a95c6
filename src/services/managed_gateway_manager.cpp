#include "services/managed_gateway_manager.h"

#include "services/debug_log.h"
#include "services/gateway_exception.h"
#include "services/gateway_probe.h"
#include "services/node_setup_service.h"
#include "services/process_start_error.h"
#include "services/process_starter.h"

#include <QCoroTimer>
#include <QStringDecoder>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <memory>
#include <unistd.h>

namespace {

GatewayException stopped()
{
    return GatewayException(QStringLiteral("The gateway start was stopped."));
}

GatewayException launchRefused(const ProcessStartError &e, const QString &dataDir)
{
    const int code = e.code();
    if (code == ENOENT || e.description().contains(QLatin1String("No such file")))
        return GatewayException(QStringLiteral(
            "Could not find the Tahoe binary.\nIf you built from source, run scripts/build_tahoe_binary.sh first."));
    // Linux refuses a file without execute rights with EACCES; EPERM comes from policy
    // (mount options, security modules). Both are permission problems the user can work around.
    if (code == EPERM || code == EACCES)
        return GatewayException(QStringLiteral("Permission denied launching the Tahoe gateway.\n\nStart it manually:\n"
                                               "  tahoe --node-directory ")
                                + dataDir
                                + QStringLiteral(" run\n\nThen disable \"Auto-start gateway\" in Settings."));
    return GatewayException(QStringLiteral("Failed to start gateway: ") + e.description()
                            + QStringLiteral(" (code ") + QString::number(code) + u')');
}

} // namespace

ManagedGatewayManager::ManagedGatewayManager(QString gatewayUrl, QString dataDir, GatewayTiming timing,
                                             QObject *parent)
    : GatewayManager(parent), _gatewayUrl(std::move(gatewayUrl)), _dataDir(std::move(dataDir)), _timing(timing)
{
}

ManagedGatewayManager::~ManagedGatewayManager()
{
    // The gateway is left running, as after a crash: only shutdown() stops it. Its QProcess
    // is not a child of the manager and deletes itself once the gateway exits.
}

qint64 ManagedGatewayManager::processId() const
{
    return _process ? _process->processId() : 0;
}

QCoro::Task<bool> ManagedGatewayManager::_isAlive()
{
    return GatewayProbe::isAlive(_gatewayUrl, _timing);
}

QCoro::AsyncGenerator<QString> ManagedGatewayManager::ensureRunning()
{
    QPointer<ManagedGatewayManager> self(this);
    const QString dataDir = _dataDir;
    const GatewayTiming timing = _timing;

    const bool runningAlready = co_await _isAlive();
    if (!self)
        throw stopped();
    if (runningAlready) {
        co_yield QStringLiteral("Gateway already running.");
        co_return;
    }

    co_yield QStringLiteral("Starting Tahoe gateway…");
    if (!self)
        throw stopped();
    co_await _launch();
    if (!self)
        throw stopped();

    co_yield QStringLiteral("Waiting for gateway to become ready…");
    const auto deadline = std::chrono::steady_clock::now() + timing.startDeadline;
    for (;;) {
        if (std::chrono::steady_clock::now() >= deadline)
            throw GatewayException(QStringLiteral("Timed out waiting for Tahoe gateway to start.\n"
                                                  "Check that the gateway data directory is correct: ")
                                   + dataDir);
        co_await QCoro::sleepFor(timing.probePause);
        if (!self)
            throw stopped();
        const bool alive = co_await _isAlive();
        if (!self)
            throw stopped();
        if (alive)
            break;
    }
    co_yield QStringLiteral("Gateway ready.");
}

QCoro::Task<> ManagedGatewayManager::_launch()
{
    QPointer<ManagedGatewayManager> self(this);
    const QString executable = NodeSetupService::tahoeBinary();
    const QStringList arguments{QStringLiteral("--node-directory"), _dataDir, QStringLiteral("run"),
                                QStringLiteral("--allow-stdin-close")};
    const QString dataDir = _dataDir;
    DebugLog::write(QStringLiteral("[gateway] spawning: ") + executable + u' ' + arguments.join(u' '));

    // Not parented to the manager: the gateway may outlive it (see the destructor).
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->setInputChannelMode(QProcess::ManagedInputChannel);
    // Its own session: no terminal hang-up or process-group signal aimed at Veltra reaches it,
    // and it keeps running if Veltra dies.
    process->setChildProcessModifier([] { ::setsid(); });
    _forwardOutput(process.get());

    try {
        co_await ProcessStarter::start(process.get(), executable, arguments);
    } catch (const ProcessStartError &e) {
        DebugLog::write(QStringLiteral("[gateway] ProcessException code=") + QString::number(e.code())
                        + QStringLiteral(": ") + e.message());
        throw launchRefused(e, dataDir);
    }

    QProcess *started = process.release();
    QObject::connect(started, &QProcess::finished, started, &QObject::deleteLater);
    DebugLog::write(QStringLiteral("[gateway] pid ") + QString::number(started->processId()));
    // Released or shut down while the start was under way: nobody else would ever stop it.
    if (!self || self->_shutDown) {
        _terminate(started);
        throw stopped();
    }
    _process = started;
    _launchedByUs = true;
}

void ManagedGatewayManager::_forwardOutput(QProcess *process)
{
    // Decoders keep a character split across two reads whole.
    auto outDecoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
    auto errDecoder = std::make_shared<QStringDecoder>(QStringDecoder::Utf8);
    QObject::connect(process, &QProcess::readyReadStandardOutput, process, [process, outDecoder] {
        const QString text = (*outDecoder)(process->readAllStandardOutput());
        if (!text.isEmpty())
            DebugLog::write(QStringLiteral("[gateway:out] ") + text);
    });
    QObject::connect(process, &QProcess::readyReadStandardError, process, [process, errDecoder] {
        const QString text = (*errDecoder)(process->readAllStandardError());
        if (!text.isEmpty())
            DebugLog::write(QStringLiteral("[gateway:err] ") + text);
    });
}

void ManagedGatewayManager::_terminate(QProcess *process)
{
    const qint64 pid = process->processId();
    if (pid > 0)
        ::kill(pid_t(pid), SIGTERM);
}

QCoro::Task<> ManagedGatewayManager::shutdown()
{
    _shutDown = true;
    if (_launchedByUs && _process) {
        _terminate(_process);
        _process.clear();
        _launchedByUs = false;
    }
    co_return;
}

#include "moc_managed_gateway_manager.cpp"
