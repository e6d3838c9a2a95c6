#pragma once

#include "models/held_deletions.h"

#include <QString>

// Held deletions and the user's choice, kept beside the manifest so a restart neither
// forgets a hold nor asks again for a choice already made.
class HeldDeletionsFile {
public:
    static QString fileName() { return QStringLiteral("sync_held_deletions.json"); }

    // A missing or damaged file holds nothing.
    static HeldDeletions read(const QString &path);
    // Replaces the file atomically, readable by the user only; nothing held removes it.
    // Failures raise FileError.
    static void write(const QString &path, const HeldDeletions &held);

    static QByteArray encode(const HeldDeletions &held);
    static std::optional<HeldDeletions> parse(const QByteArray &text);
};
