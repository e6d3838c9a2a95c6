#pragma once

#include "models/held_deletions.h"

#include <QString>

namespace veltra {

// Held deletions and the user's choice, kept beside the manifest so a restart neither
// forgets a hold nor asks again for a choice already made.
namespace HeldDeletionsFile {

inline QString fileName() { return QStringLiteral("sync_held_deletions.json"); }

// A missing or damaged file holds nothing.
HeldDeletions read(const QString &path);
// Replaces the file atomically, readable by the user only; nothing held removes it.
// Failures raise FileError.
void write(const QString &path, const HeldDeletions &held);

QByteArray encode(const HeldDeletions &held);
std::optional<HeldDeletions> parse(const QByteArray &text);

} // namespace HeldDeletionsFile

} // namespace veltra
