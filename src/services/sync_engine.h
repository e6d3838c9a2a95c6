#pragma once

#include "models/sync_event.h"
#include "models/sync_state.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <chrono>

class TahoeClient;

// Keeps one local folder and one remote folder in step, one cycle per interval.
class SyncEngine : public QObject {
    Q_OBJECT
public:
    SyncEngine(QString localDirectory, std::chrono::seconds interval, TahoeClient *client, QString tahoeFolder,
               QObject *parent = nullptr);
    ~SyncEngine() override;

    QCoro::Task<> start();
    void stop();
    void dispose();

    // A copy of the activity log, oldest first.
    const QList<SyncEvent> recentEvents() const;

signals:
    // The state channel: delivered through the event loop, never inside the engine's own call.
    void stateChanged(const SyncState &state);
    // The channel was closed (dispose); nothing more follows.
    void stateStreamClosed();
};
