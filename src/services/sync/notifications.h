#pragma once

#include "models/sync_state.h"

#include <QString>
#include <chrono>
#include <functional>
#include <map>
#include <optional>

namespace veltra {

// Which shown states are worth a desktop notification: a conflict kept, deletions held for the
// user's choice, and a fall into the error state after a good one. Each kind is told at most
// once a minute, and nothing while the user is looking at the settings window anyway.
class Notifications {
public:
    enum class Kind { conflictKept, deletionsHeld, syncFailed };
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::seconds perKind{60};

    explicit Notifications(Clock clock = &std::chrono::steady_clock::now);

    // Takes every state shown, in order. `asking`: the state asks about held deletions.
    // Answers the text to notify, if any.
    std::optional<QString> take(const SyncState &state, bool asking, bool windowInFront);

private:
    std::optional<std::pair<Kind, QString>> _worthTelling(const SyncState &state, bool asking) const;
    bool _due(Kind kind);

    Clock _clock;
    std::map<Kind, std::chrono::steady_clock::time_point> _lastTold;
    // The last state that was not a passing one (syncing, starting), and whether it was good.
    std::optional<SyncState> _lastSettled;
};

} // namespace veltra
