#pragma once

#include "models/sync_state.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace veltra {

// Error texts as people read them on a one-line status: what happened, in words, and when the
// next try comes. The whole text stays in the activity and the debug log.
namespace StatusSummary {

inline constexpr qsizetype maxLength = 50;

// The status as the tray's first line and the settings window's header say it: the given
// texts for starting, idle and syncing, and an error in words with its next try.
QString statusLine(const SyncState &state);

// "Can't reach the Tahoe gateway", "The grid has no storage servers reachable", … or the
// text's first line, cut to fit.
QString ofError(const QString &fullText);
// The summary and, when a retry is armed, " — retrying at 14:05", together within maxLength.
QString errorLine(const QString &fullText, const std::optional<QDateTime> &retryAt);
// The first line of a text; " …" marks lines left out.
QString firstLine(const QString &text);
// What the root directory's creation failing with this answer status means for people;
// nothing when the status does not tell.
std::optional<QString> ofRootDirectoryFailure(std::optional<int> status);

inline QString gridUnreachable()
{
    return QStringLiteral("The grid has no storage servers reachable — check the introducer FURL and your connection");
}

} // namespace StatusSummary

} // namespace veltra
