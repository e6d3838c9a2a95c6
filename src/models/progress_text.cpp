#include "models/progress_text.h"

#include <algorithm>

namespace veltra {

namespace {

// Moves a cut point off the second half of a surrogate pair.
qsizetype wholeCharacters(const QString &text, qsizetype at)
{
    if (at > 0 && at < text.size() && text.at(at).isLowSurrogate())
        return at - 1;
    return at;
}

} // namespace

QString ProgressText::elideMiddle(const QString &text, qsizetype max)
{
    if (text.size() <= max)
        return text;
    if (max < 1)
        return QString();
    const qsizetype kept = max - 1; // one for the ellipsis
    // The end holds the file's own name: it keeps the larger half.
    const qsizetype head = wholeCharacters(text, kept / 2);
    qsizetype tailStart = text.size() - (kept - kept / 2);
    if (tailStart < text.size() && text.at(tailStart).isLowSurrogate())
        ++tailStart;
    return text.left(head) + QStringLiteral("…") + text.mid(tailStart);
}

QString ProgressText::line(const SyncProgress &progress)
{
    const qsizetype total = std::max<qsizetype>(progress.total, 1);
    // The transfer in hand is the one after those finished.
    const qsizetype current = std::clamp<qsizetype>(progress.done + 1, 1, total);
    QString text = QStringLiteral("Syncing %1 of %2").arg(current).arg(total);
    if (progress.key.isEmpty())
        return text;
    text += QStringLiteral(" — ") + elideMiddle(progress.key, maxNameLength);
    if (progress.bytesTotal >= percentFrom) {
        const qint64 done = std::clamp<qint64>(progress.bytesDone, 0, progress.bytesTotal);
        text += QStringLiteral(" (%1 %)").arg(done * 100 / progress.bytesTotal);
    }
    return text;
}

} // namespace veltra
