#pragma once

#include "core/handled_times.h"
#include "models/held_deletions.h"
#include "models/local_version.h"
#include "services/sync/sync_manifest.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <limits>
#include <optional>

namespace veltra {

// The cycle's decisions, free of I/O: what to do with each file given what each side holds.
namespace SyncRules {

// How one side of a key stands against the record of its last sync.
enum class Change {
    absent,  // no file on this side
    same,    // as recorded
    changed, // differs from the record
    fresh,   // present, and nothing recorded
};
enum class Action {
    nothing,      // in step: the record is refreshed
    upload,
    download,
    deleteRemote, // deleted locally since the last sync
    trashLocal,   // deleted on the grid since the last sync, in a folder another computer shares
    conflict,     // both sides changed: both versions are kept
    compare,      // on both sides with nothing recorded: the same content counts as synced
    forget,       // gone on both sides: the record goes
};
struct Situation {
    Change local;
    Change remote;
    bool shared = false;                 // another computer may change the remote folder
    bool remoteDeletionsAllowed = true;  // the emptied-folder guard
};
// What a cycle does with one key: each side judged against its own record, so clocks of
// the two sides are never compared.
Action decide(const Situation &situation);

Change localChange(const std::optional<LocalVersion> &now, const SyncManifest::Record *record);
// `version` as remoteVersion gives it; `linkModTime` judges records of the first shape.
// `currentSize`, when the grid was asked for it, is a mutable file's size now: another
// client writing into a mutable file changes neither its capability nor its link time.
Change remoteChange(bool present, const QByteArray &version, std::optional<qint64> linkModTime,
                    const SyncManifest::Record *record, std::optional<qint64> currentSize = std::nullopt);
// Whether a capability is a mutable file's (a PUT into one answers its write capability,
// while listings give its read capability).
bool isMutableCap(const QString &cap);
// A remote file's identity: a digest of its capability (an immutable file's capability
// changes exactly with its content); the capability itself is never kept. Without a
// capability, the link time stands in.
QByteArray remoteVersion(const QString &cap, std::optional<qint64> linkModTime);

// Where the other version of a conflict is kept: "name (conflict YYYY-MM-DD HHMMSS).ext" in
// the same folder, the extension kept so it opens in the same program; a second copy in
// the same second adds a number.
QString conflictKey(const QString &key, const QDateTime &localTime, int attempt = 1);

// A local folder that had to be created, or holds no file while the manifest records
// some, looks like a missing or unmounted drive: nothing may be deleted remotely then.
bool remoteDeletionsAllowed(bool localFolderCreated, qsizetype localFileCount, qsizetype manifestSize);

// A cycle that would delete more than this many files (on either side), and more than this
// share of the recorded files, holds those deletions until the user chooses.
inline constexpr qsizetype massDeletionFiles = 100;
inline constexpr qsizetype massDeletionPercent = 25;
bool isMassDeletion(qsizetype deletions, qsizetype recordedFiles);

// What a cycle does with the files it would delete (`candidates`: on the grid, files gone
// here; here, files gone from a shared grid folder; on either side, files giving way to a
// directory of their name), given the deletions held before and the user's choice for them.
struct DeletionPlan {
    QStringList remove; // deleted on the grid
    QStringList restore; // downloaded back
    QStringList hold; // left on both sides until the user chooses
    bool operator==(const DeletionPlan &) const = default;
};
DeletionPlan planDeletions(const QStringList &candidates, qsizetype recordedFiles, const HeldDeletions &held);

// Whether a gateway's answer to one file's own request concerns that file alone (it is
// gone, refused or broken), so the cycle skips the file and goes on. Other failures
// (no answer, a gateway or proxy in trouble) end the cycle.
bool failsOnlyTheFile(std::optional<int> httpStatus);

// Removes every key for which `present` is false.
void prune(SyncManifest &manifest, const std::function<bool(const QString &)> &present);

// Why a remote child name cannot be one piece of a key (empty, ".", "..", "/", NUL), if it cannot.
std::optional<QString> keyPieceProblem(const QString &name);
// Why a remote child name cannot name a local file (a key piece's problems, or "\"), if it cannot.
std::optional<QString> nameProblem(const QString &name);

// Veltra's own folder at the top of the synced folder (unfinished downloads, probes of
// the volume). It is never synchronised, so no user file can be taken for one of ours.
inline QString scratchFolder() { return QStringLiteral(".veltra"); }

// Files the operating system leaves in folders (Finder's view settings and resource
// forks, Windows' thumbnail caches and folder settings). They are never synchronised,
// and a folder holding nothing else counts as emptied.
bool isClutter(QStringView name);

// On a disk that folds case, where "Notes.txt" and "notes.txt" are one file: the remote
// keys that would land on a local name or on another remote key of the same folded form,
// each with that other name. Of each folded form the name the local side holds stays, or
// else the first in code-point order. Keys below a clashing folder clash with it (their
// other name is empty: the folder tells for them). Keys are compared in NFC already, so a
// disk that folds normal forms needs nothing more.
QHash<QString, QString> foldingClashes(const QStringList &remoteKeys, const QStringList &localKeys);

// Keys are compared in one Unicode form (NFC), the one the grid stores.
QString normalizedKey(const QString &key);

// Whole seconds of an instant: floor to milliseconds, then divide truncating toward zero.
qint64 secondsOf(std::chrono::system_clock::time_point instant);
// The same for a time the file system gives (nanoseconds in 0..999,999,999).
qint64 secondsOf(qint64 seconds, qint64 nanoseconds);

// A file time outside the handled times is never compared, stored or converted.
inline constexpr qint64 earliestSeconds = HandledTimes::earliestSeconds;
inline constexpr qint64 latestSeconds = HandledTimes::latestSeconds;
inline bool isHandledTime(qint64 seconds) { return HandledTimes::contains(seconds); }

// The longest wait a timer can hold: QTimer counts int milliseconds.
inline constexpr std::chrono::seconds longestInterval{std::numeric_limits<int>::max() / 1000};
// The engine never waits less than a second between cycles, nor longer than a timer holds.
std::chrono::seconds effectiveInterval(std::chrono::seconds interval);

} // namespace SyncRules

} // namespace veltra
