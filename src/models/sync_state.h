#pragma once

#include <QMetaType>
#include <QString>
#include <optional>

enum class SyncStatus { startingGateway, idle, syncing, error };

QString textForm(SyncStatus status); // "SyncStatus.idle"

// One moment of the engine's (or, while starting, the gateway's) condition.
class SyncState {
public:
    explicit SyncState(SyncStatus status = SyncStatus::idle, std::optional<QString> message = std::nullopt)
        : status(status), message(std::move(message)) {}

    static const SyncState &idleState();
    static const SyncState &syncingState();

    bool operator==(const SyncState &) const = default;

    SyncStatus status;
    std::optional<QString> message;
};

Q_DECLARE_METATYPE(SyncState)
