#include "services/gateway/managed_gateway_manager.h"

#include "core/debug_log.h"
#include "core/platform.h"
#include "core/veltra_error.h"
#include "services/gateway/gateway_exception.h"
#include "services/gateway/gateway_probe.h"
#include "services/gateway/node_setup_service.h"
#include "services/gateway/process_start_error.h"
#include "services/gateway/process_starter.h"

#include <QCoroTimer>
#include <QTimer>
#include <QStringDecoder>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <memory>

namespace veltra {

namespace {

constexpr int maxQuickDeaths = 5;
constexpr std::chrono::milliseconds killReportLimit = std::chrono::seconds(10);

GatewayException stopped()
{
    return GatewayException(QStringLiteral("The gateway start was stopped."));
}

GatewayException launchRefused(const ProcessStartError &e, const QString &dataDir)
{
    const int code = e.code();
    if (code == ENOENT || e.description().contains(QLatin1String("No such file")))
        return GatewayException(QStringLiteral(
            "Could not find the Tahoe binary.\n"
            "Install Tahoe-LAFS (for example `pipx install tahoe-lafs`) so that `tahoe` is on the PATH."));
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
    self->_supervising = true;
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
    process->setChildProcessModifier([] { Platform::startOwnSession(); });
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
    _launchedAt = std::chrono::steady_clock::now();
    const qint64 pid = started->processId();
    QObject::connect(started, &QProcess::finished, this, [this, started, pid](int exitCode, QProcess::ExitStatus status) {
        _onExited(started, pid, exitCode, status);
    });
}

void ManagedGatewayManager::_onExited(QProcess *process, qint64 pid, int exitCode, QProcess::ExitStatus status)
{
    // A gateway stopped by shutdown() is no longer ours to watch.
    if (process != _process || _shutDown)
        return;
    _process.clear();
    _launchedByUs = false;
    const QString how = status == QProcess::CrashExit ? QStringLiteral("was killed or crashed")
                                                      : QStringLiteral("exited with code ") + QString::number(exitCode);
    DebugLog::write(QStringLiteral("[gateway] pid ") + QString::number(pid) + u' ' + how);
    if (!_supervising)
        return;

    const auto lived = std::chrono::steady_clock::now() - _launchedAt;
    _quickDeathsInARow = lived < _timing.quickDeath ? _quickDeathsInARow + 1 : 0;
    _deathsInARow = lived >= _timing.steadyRun ? 1 : _deathsInARow + 1;
    if (_quickDeathsInARow >= maxQuickDeaths) {
        _giveUp(QStringLiteral("The Tahoe gateway keeps stopping\nIt stopped %1 times in a row soon after starting, "
                               "so it is not started again. Its output is in the debug log; saving the settings "
                               "starts it again.")
                    .arg(maxQuickDeaths));
        return;
    }
    auto pause = _timing.restartPause;
    for (int i = 1; i < _deathsInARow && pause < _timing.restartPauseCap; ++i)
        pause *= 2;
    pause = std::min(pause, _timing.restartPauseCap);
    DebugLog::write(QStringLiteral("[gateway] starting it again in %1 ms").arg(pause.count()));
    emit restarting();
    _restart(pause);
}

QCoro::Task<> ManagedGatewayManager::_restart(std::chrono::milliseconds pause)
{
    // Nobody awaits this task: every failure ends in gaveUp, never in an exception.
    QPointer<ManagedGatewayManager> self(this);
    co_await QCoro::sleepFor(pause);
    if (!self || self->_shutDown)
        co_return;
    try {
        co_await _launch();
    } catch (const std::exception &e) {
        if (self && !self->_shutDown)
            self->_giveUp(VeltraError::textOf(e));
        co_return;
    }
    if (!self)
        co_return;
    const QPointer<QProcess> launched = _process;
    const auto deadline = std::chrono::steady_clock::now() + _timing.startDeadline;
    for (;;) {
        co_await QCoro::sleepFor(self->_timing.probePause);
        // Shut down, or dead again (its own exit handling has taken over).
        if (!self || self->_shutDown || !launched || self->_process != launched)
            co_return;
        const bool alive = co_await self->_isAlive();
        if (!self || self->_shutDown || self->_process != launched)
            co_return;
        if (alive) {
            DebugLog::write(QStringLiteral("[gateway] answering again"));
            emit self->restarted();
            co_return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            self->_giveUp(QStringLiteral("Timed out waiting for Tahoe gateway to start.\n"
                                         "Check that the gateway data directory is correct: ")
                          + self->_dataDir);
            co_return;
        }
    }
}

void ManagedGatewayManager::_giveUp(const QString &message)
{
    DebugLog::write(QStringLiteral("[gateway] not starting it again: ") + message);
    emit gaveUp(message);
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
        Platform::askToEnd(pid);
}

QCoro::Task<> ManagedGatewayManager::shutdown()
{
    _shutDown = true;
    if (!_launchedByUs || !_process)
        co_return;
    QPointer<QProcess> process = _process;
    _process.clear();
    _launchedByUs = false;
    // The node answers for a while after SIGTERM: a start that probed then would take the dying
    // node for a running one. So shutdown ends only once the process is gone.
    co_await _stop(process, _timing.stopLimit);
}

QCoro::Task<> ManagedGatewayManager::_stop(QPointer<QProcess> process, std::chrono::milliseconds limit)
{
    const qint64 pid = process ? process->processId() : 0;
    if (pid <= 0)
        co_return;
    Platform::askToEnd(pid);
    if (co_await ProcessStarter::waitForExit(process, limit))
        co_return;
    DebugLog::write(QStringLiteral("[gateway] pid %1 did not stop within %2 ms of SIGTERM; sending SIGKILL")
                        .arg(pid)
                        .arg(limit.count()));
    Platform::forceEnd(pid);
    // SIGKILL cannot be refused; this only waits for the system to report the end, which
    // a loaded machine may take a while to do whatever the stop limit was.
    if (!co_await ProcessStarter::waitForExit(process, std::max(limit, killReportLimit)))
        DebugLog::write(QStringLiteral("[gateway] pid %1 still there after SIGKILL").arg(pid));
}

} // namespace veltra

#include "moc_managed_gateway_manager.cpp"
