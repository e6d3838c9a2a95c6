#pragma once

#include "services/gateway_manager.h"
#include "services/gateway_timing.h"

#include <QPointer>
#include <QProcess>
#include <QString>

// Launches `tahoe run` when no gateway answers, waits until it does, and stops it on shutdown.
// The launched node runs in its own session, so it outlives a crash of Veltra; it is stopped
// only by shutdown(), never by destroying the manager.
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
    static void _forwardOutput(QProcess *process);
    static void _terminate(QProcess *process);

    QString _gatewayUrl;
    QString _dataDir;
    GatewayTiming _timing;
    QPointer<QProcess> _process;
    bool _launchedByUs = false;
    bool _shutDown = false;
};
