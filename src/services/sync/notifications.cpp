#include "services/sync/notifications.h"

#include "models/status_summary.h"

namespace veltra {

namespace {

bool passing(SyncStatus status)
{
    return status == SyncStatus::syncing || status == SyncStatus::startingGateway;
}

const QString &keptBothPrefix()
{
    static const QString prefix = QStringLiteral("Kept both versions of ");
    return prefix;
}

} // namespace

Notifications::Notifications(Clock clock) : _clock(std::move(clock)) {}

std::optional<QString> Notifications::take(const SyncState &state, bool asking, bool windowInFront)
{
    if (passing(state.status))
        return std::nullopt;
    const auto told = _worthTelling(state, asking);
    _lastSettled = state;
    if (!told || windowInFront || !_due(told->first))
        return std::nullopt;
    return told->second;
}

std::optional<std::pair<Notifications::Kind, QString>> Notifications::_worthTelling(const SyncState &state,
                                                                                     bool asking) const
{
    const bool same = _lastSettled && _lastSettled->status == state.status && _lastSettled->message == state.message;
    if (asking) // asked again after every cycle until the user chooses: told when it changes
        return same ? std::nullopt : std::optional(std::pair(Kind::deletionsHeld, *state.message));
    if (state.status == SyncStatus::idle && state.message && state.message->startsWith(keptBothPrefix()))
        return std::pair(Kind::conflictKept, *state.message);
    const bool wasGood = _lastSettled && _lastSettled->status == SyncStatus::idle;
    if (state.status == SyncStatus::error && wasGood)
        return std::pair(Kind::syncFailed, StatusSummary::statusLine(state));
    return std::nullopt;
}

bool Notifications::_due(Kind kind)
{
    const auto now = _clock();
    const auto last = _lastTold.find(kind);
    if (last != _lastTold.end() && now - last->second < perKind)
        return false;
    _lastTold[kind] = now;
    return true;
}

} // namespace veltra
