#pragma once

#include <QCoroAsyncGenerator>
#include <QCoroTask>
#include <QObject>
#include <QString>

namespace veltra {

// Makes sure a gateway answers at the configured URL, reporting progress texts.
class GatewayManager : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~GatewayManager() override = default;

    // Progress texts, one at a time; ends once the gateway answers, or throws
    // GatewayException (or another error). Work proceeds only as the consumer reads.
    virtual QCoro::AsyncGenerator<QString> ensureRunning() = 0;

    // Stops what this manager launched, if anything. Never fails.
    virtual QCoro::Task<> shutdown() = 0;

signals:
    // The gateway this manager started stopped on its own; it is being started again.
    void restarting();
    // The gateway started again answers.
    void restarted();
    // It kept stopping (or could not be started again): no further start is tried.
    void gaveUp(const QString &message);
};

} // namespace veltra
