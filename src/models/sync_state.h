#pragma once

#include "models/sync_progress.h"

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <optional>

namespace veltra {

// `paused` comes last: the first four keep their places.
enum class SyncStatus { startingGateway, idle, syncing, error, paused };

QString textForm(SyncStatus status); // "SyncStatus.idle"

// One moment of the engine's (or, while starting, the gateway's) condition.
class SyncState {
public:
    explicit SyncState(SyncStatus status = SyncStatus::idle, std::optional<QString> message = std::nullopt,
                       std::optional<QDateTime> retryAt = std::nullopt,
                       std::optional<SyncProgress> progress = std::nullopt)
        : status(status), message(std::move(message)), retryAt(std::move(retryAt)), progress(std::move(progress)) {}

    static const SyncState &idleState();
    static const SyncState &syncingState();
    static const SyncState &pausedState();

    bool operator==(const SyncState &) const = default;

    SyncStatus status;
    std::optional<QString> message;
    // When the next try comes after an error, if one is armed.
    std::optional<QDateTime> retryAt;
    // While a cycle transfers: which transfer of how many, and how far the file has come.
    std::optional<SyncProgress> progress;
};

} // namespace veltra

Q_DECLARE_METATYPE(veltra::SyncState)
