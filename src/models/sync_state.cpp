#include "models/sync_state.h"

namespace veltra {

QString textForm(SyncStatus status)
{
    switch (status) {
    case SyncStatus::startingGateway: return QStringLiteral("SyncStatus.startingGateway");
    case SyncStatus::idle: return QStringLiteral("SyncStatus.idle");
    case SyncStatus::syncing: return QStringLiteral("SyncStatus.syncing");
    case SyncStatus::error: return QStringLiteral("SyncStatus.error");
    case SyncStatus::paused: return QStringLiteral("SyncStatus.paused");
    }
    return {};
}

const SyncState &SyncState::idleState()
{
    static const SyncState state(SyncStatus::idle);
    return state;
}

const SyncState &SyncState::syncingState()
{
    static const SyncState state(SyncStatus::syncing);
    return state;
}

const SyncState &SyncState::pausedState()
{
    static const SyncState state(SyncStatus::paused);
    return state;
}

} // namespace veltra
