#include "services/gateway/external_gateway_manager.h"

#include "services/gateway/gateway_exception.h"
#include "services/gateway/gateway_probe.h"

#include <QPointer>

namespace veltra {

ExternalGatewayManager::ExternalGatewayManager(QString gatewayUrl, GatewayTiming timing, QObject *parent)
    : GatewayManager(parent), _gatewayUrl(std::move(gatewayUrl)), _timing(timing)
{
}

QCoro::Task<bool> ExternalGatewayManager::_isAlive()
{
    return GatewayProbe::isAlive(_gatewayUrl, _timing);
}

QCoro::AsyncGenerator<QString> ExternalGatewayManager::ensureRunning()
{
    QPointer<ExternalGatewayManager> self(this);
    const QString url = _gatewayUrl;
    co_yield QStringLiteral("Checking gateway…");
    // The manager may have been released while the consumer held the sequence.
    if (!self)
        throw GatewayException(QStringLiteral("The gateway check was stopped."));
    if (!co_await _isAlive())
        throw GatewayException(QStringLiteral("Gateway is not responding at ") + url
                               + QStringLiteral(".\nPlease start your Tahoe gateway manually, or enable "
                                                "\"Auto-start gateway\" in Settings."));
    co_yield QStringLiteral("Gateway ready.");
}

QCoro::Task<> ExternalGatewayManager::shutdown()
{
    co_return;
}

} // namespace veltra

#include "moc_external_gateway_manager.cpp"
