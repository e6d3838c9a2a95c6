#pragma once

#include "services/gateway/gateway_manager.h"
#include "services/gateway/gateway_timing.h"

#include <QString>

namespace veltra {

// Checks that a gateway run by the user answers; never starts or stops anything.
class ExternalGatewayManager : public GatewayManager {
    Q_OBJECT
public:
    explicit ExternalGatewayManager(QString gatewayUrl, GatewayTiming timing = {}, QObject *parent = nullptr);

    QCoro::AsyncGenerator<QString> ensureRunning() override;
    QCoro::Task<> shutdown() override;

    const QString &gatewayUrl() const { return _gatewayUrl; }

private:
    QCoro::Task<bool> _isAlive();

    QString _gatewayUrl;
    GatewayTiming _timing;
};

} // namespace veltra
