#pragma once

#include "services/gateway/gateway_manager.h"
#include "services/gateway/gateway_timing.h"

#include <QPointer>
#include <QProcess>
#include <QString>

#include <chrono>

namespace veltra {

// Launches `tahoe run` when no gateway answers, waits until it does, and stops it on shutdown.
// The launched node runs in its own session, so it outlives a crash of Veltra; it is stopped
// only by shutdown(), never by destroying the manager. Once it has answered, a launched node
// that exits on its own is started again after a pause (see GatewayTiming).
class ManagedGatewayManager : public GatewayManager {
    Q_OBJECT
public:
    ManagedGatewayManager(QString gatewayUrl, QString dataDir, GatewayTiming timing = {},
                          QObject *parent = nullptr);
    ~ManagedGatewayManager() override;

    QCoro::AsyncGenerator<QString> ensureRunning() override;
    QCoro::Task<> shutdown() override;

    const QString &gatewayUrl() const { return _gatewayUrl; }
    const QString &dataDir() const { return _dataDir; }
    bool launchedByUs() const { return _launchedByUs; }
    // The launched gateway's process id, or 0.
    qint64 processId() const;

private:
    QCoro::Task<bool> _isAlive();
    QCoro::Task<> _launch();
    void _onExited(QProcess *process, qint64 pid, int exitCode, QProcess::ExitStatus status);
    QCoro::Task<> _restart(std::chrono::milliseconds pause);
    void _giveUp(const QString &message);
    static void _forwardOutput(QProcess *process);
    static void _terminate(QProcess *process);
    static QCoro::Task<> _stop(QPointer<QProcess> process, std::chrono::milliseconds limit);

    QString _gatewayUrl;
    QString _dataDir;
    GatewayTiming _timing;
    QPointer<QProcess> _process;
    bool _launchedByUs = false;
    bool _shutDown = false;
    // Set once the launched gateway answered: from then on a death is followed by a new start.
    bool _supervising = false;
    std::chrono::steady_clock::time_point _launchedAt;
    int _deathsInARow = 0;
    int _quickDeathsInARow = 0;
};

} // namespace veltra
