#pragma once

#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <optional>

enum class SyncStatus { startingGateway, idle, syncing, error };

QString textForm(SyncStatus status); // "SyncStatus.idle"

// One moment of the engine's (or, while starting, the gateway's) condition.
class SyncState {
public:
    explicit SyncState(SyncStatus status = SyncStatus::idle, std::optional<QString> message = std::nullopt,
                       std::optional<QDateTime> retryAt = std::nullopt)
        : status(status), message(std::move(message)), retryAt(std::move(retryAt)) {}

    static const SyncState &idleState();
    static const SyncState &syncingState();

    bool operator==(const SyncState &) const = default;

    SyncStatus status;
    std::optional<QString> message;
    // When the next try comes after an error, if one is armed.
    std::optional<QDateTime> retryAt;
};

Q_DECLARE_METATYPE(SyncState)
