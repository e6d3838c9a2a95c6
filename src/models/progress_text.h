#pragma once

#include "models/sync_progress.h"

#include <QString>

namespace veltra {

// A cycle's progress as one status line: "Syncing 12 of 340 — Photos/beach.jpg", and for a
// large file how far it has come: "Syncing 3 of 5 — video.mp4 (42 %)".
namespace ProgressText {

// Longest file name shown; a longer one loses its middle.
inline constexpr qsizetype maxNameLength = 40;
// Files from this size on show their percentage.
inline constexpr qint64 percentFrom = 4 * 1024 * 1024;

QString line(const SyncProgress &progress);
// The text's middle replaced by "…" so that it is `max` characters long; a shorter one is
// kept whole. Never splits a surrogate pair.
QString elideMiddle(const QString &text, qsizetype max);

} // namespace ProgressText

} // namespace veltra
