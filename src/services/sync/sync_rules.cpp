#include "services/sync/sync_rules.h"

#include "services/sync/sync_manifest.h"

#include <QCryptographicHash>
#include <QSet>
#include <algorithm>

namespace veltra {

SyncRules::Action SyncRules::decide(const Situation &s)
{
    using C = Change;
    switch (s.local) {
    case C::absent:
        switch (s.remote) {
        case C::absent: return Action::forget;
        case C::same: return s.remoteDeletionsAllowed ? Action::deleteRemote : Action::download;
        case C::changed: return Action::download; // an edit on the grid outweighs a local deletion
        case C::fresh: return Action::download;
        }
        break;
    case C::same:
        switch (s.remote) {
        case C::absent: return s.shared ? Action::trashLocal : Action::upload;
        case C::same: return Action::nothing;
        case C::changed: return Action::download;
        case C::fresh: return Action::compare;
        }
        break;
    case C::changed:
        switch (s.remote) {
        case C::absent:
        case C::same: return Action::upload;
        case C::changed: return Action::conflict;
        case C::fresh: return Action::compare;
        }
        break;
    case C::fresh:
        switch (s.remote) {
        case C::absent: return Action::upload;
        case C::same:
        case C::changed:
        case C::fresh: return Action::compare;
        }
        break;
    }
    return Action::nothing;
}

SyncRules::Change SyncRules::localChange(const std::optional<LocalVersion> &now, const SyncManifest::Record *record)
{
    if (!now)
        return Change::absent;
    if (!record)
        return Change::fresh;
    if (record->isMigrated())
        return now->seconds == record->seconds ? Change::same : Change::changed;
    return *now == *record->local ? Change::same : Change::changed;
}

SyncRules::Change SyncRules::remoteChange(bool present, const QByteArray &version, std::optional<qint64> linkModTime,
                                          const SyncManifest::Record *record, std::optional<qint64> currentSize)
{
    if (!present)
        return Change::absent;
    if (!record)
        return Change::fresh;
    if (record->isMigrated()) // the first shape judged a remote file newer by its link time
        return !linkModTime || *linkModTime <= record->seconds ? Change::same : Change::changed;
    if (record->remote.isEmpty() || version.isEmpty())
        return Change::same; // nothing to tell by
    if (version != record->remote)
        return Change::changed;
    // Synced content is the same on both sides, so the local size recorded is the grid's too.
    const bool resized = currentSize && record->local->isKnown() && *currentSize != record->local->size;
    return resized ? Change::changed : Change::same;
}

bool SyncRules::isMutableCap(const QString &cap)
{
    return cap.startsWith(u"URI:SSK:") || cap.startsWith(u"URI:SSK-RO:") || cap.startsWith(u"URI:MDMF:")
        || cap.startsWith(u"URI:MDMF-RO:");
}

QByteArray SyncRules::remoteVersion(const QString &cap, std::optional<qint64> linkModTime)
{
    if (cap.isEmpty())
        return linkModTime ? QByteArray("t") + QByteArray::number(*linkModTime) : QByteArray();
    // 64 bits of SHA-256 tell one file's versions apart (a mix-up needs two versions of one
    // name to share them) and keep the manifest small enough to load fast.
    return QCryptographicHash::hash(cap.toUtf8(), QCryptographicHash::Sha256).left(8).toHex();
}

QString SyncRules::conflictKey(const QString &key, const QDateTime &localTime, int attempt)
{
    const qsizetype slash = key.lastIndexOf(u'/');
    const QString directory = key.left(slash + 1);
    const QString name = key.mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool hasExtension = dot > 0;
    const QString stem = hasExtension ? name.left(dot) : name;
    const QString extension = hasExtension ? name.mid(dot) : QString();
    QString mark = QStringLiteral(" (conflict ") + localTime.toString(QStringLiteral("yyyy-MM-dd HHmmss"));
    if (attempt > 1)
        mark += u' ' + QString::number(attempt);
    return directory + stem + mark + u')' + extension;
}

bool SyncRules::remoteDeletionsAllowed(bool localFolderCreated, qsizetype localFileCount, qsizetype manifestSize)
{
    if (localFolderCreated)
        return false;
    return !(localFileCount == 0 && manifestSize > 0);
}

bool SyncRules::isMassDeletion(qsizetype deletions, qsizetype recordedFiles)
{
    return deletions > massDeletionFiles && deletions * 100 > recordedFiles * massDeletionPercent;
}

SyncRules::DeletionPlan SyncRules::planDeletions(const QStringList &candidates, qsizetype recordedFiles,
                                                 const HeldDeletions &held)
{
    DeletionPlan plan;
    const bool chosen = held.choice != DeletionChoice::undecided;
    const QSet<QString> heldKeys(held.keys.cbegin(), held.keys.cend());
    QStringList rest;
    for (const QString &key : candidates) {
        if (!chosen || !heldKeys.contains(key))
            rest << key;
        else if (held.choice == DeletionChoice::deleteOnGrid)
            plan.remove << key;
        else
            plan.restore << key;
    }
    // While the user has not chosen, nothing more is deleted either: a held set must not
    // shrink below the threshold and go out unasked.
    const bool waiting = !chosen && !held.isEmpty();
    if (waiting || isMassDeletion(rest.size(), recordedFiles))
        plan.hold = rest;
    else
        plan.remove += rest;
    return plan;
}

bool SyncRules::failsOnlyTheFile(std::optional<int> httpStatus)
{
    return httpStatus && *httpStatus >= 400 && *httpStatus <= 500;
}

void SyncRules::prune(SyncManifest &manifest, const std::function<bool(const QString &)> &present)
{
    manifest.removeIf([&present](const QString &key) { return !present(key); });
}

std::optional<QString> SyncRules::keyPieceProblem(const QString &name)
{
    if (name.isEmpty())
        return QStringLiteral("empty name");
    if (name == u"." || name == u"..")
        return QStringLiteral("name \"%1\" cannot be a file name").arg(name);
    if (name.contains(u'/'))
        return QStringLiteral("name holds a path separator");
    if (name.contains(QChar(0)))
        return QStringLiteral("name holds a NUL character");
    return std::nullopt;
}

std::optional<QString> SyncRules::nameProblem(const QString &name)
{
    if (auto problem = keyPieceProblem(name))
        return problem;
    if (name.contains(u'\\'))
        return QStringLiteral("name holds a path separator");
    return std::nullopt;
}

bool SyncRules::isClutter(QStringView name)
{
    // Windows writes these two in any case, and its volumes keep whatever it wrote.
    return name == u".DS_Store" || (name.startsWith(u"._") && name.size() > 2)
        || name.compare(u"Thumbs.db", Qt::CaseInsensitive) == 0 || name.compare(u"desktop.ini", Qt::CaseInsensitive) == 0;
}

QHash<QString, QString> SyncRules::foldingClashes(const QStringList &remoteKeys, const QStringList &localKeys)
{
    QHash<QString, QString> holder; // folded form -> the name that has it
    for (const QString &key : localKeys)
        holder.insert(key.toCaseFolded(), key);
    // Parents before children, and a fixed order among siblings.
    QStringList order = remoteKeys;
    std::sort(order.begin(), order.end(), [](const QString &a, const QString &b) {
        const qsizetype da = a.count(u'/'), db = b.count(u'/');
        return da != db ? da < db : a < b;
    });
    QHash<QString, QString> clashes;
    for (const QString &key : order) {
        const qsizetype slash = key.lastIndexOf(u'/');
        if (slash > 0 && clashes.contains(key.left(slash))) {
            clashes.insert(key, QString());
            continue;
        }
        const QString folded = key.toCaseFolded();
        const auto it = holder.constFind(folded);
        if (it == holder.cend())
            holder.insert(folded, key);
        else if (*it != key)
            clashes.insert(key, *it);
    }
    return clashes;
}

QString SyncRules::normalizedKey(const QString &key)
{
    for (const QChar c : key)
        if (c.unicode() >= 0x80)
            return key.normalized(QString::NormalizationForm_C);
    return key;
}

qint64 SyncRules::secondsOf(std::chrono::system_clock::time_point instant)
{
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(instant.time_since_epoch()).count();
    return millis / 1000;
}

qint64 SyncRules::secondsOf(qint64 seconds, qint64 nanoseconds)
{
    return (seconds * 1000 + nanoseconds / 1'000'000) / 1000;
}

std::chrono::seconds SyncRules::effectiveInterval(std::chrono::seconds interval)
{
    return std::clamp(interval, std::chrono::seconds(1), longestInterval);
}

} // namespace veltra
