#pragma once

#include "models/held_deletions.h"
#include "models/local_version.h"
#include "models/sync_event.h"
#include "models/sync_progress.h"
#include "services/grid/tahoe_entry.h"
#include "services/sync/local_tree.h"
#include "services/sync/local_volume.h"
#include "services/sync/sync_manifest.h"
#include "services/sync/sync_rules.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QFuture>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <chrono>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veltra {

class MutableFileChecks;
class PartialFile;
class FileLock;
class SyncRemote;

// One sync cycle over a local folder and a remote folder: lock, list both sides, decide per
// key, carry the decisions out and save what was synced. It reports through an event sink,
// stops at its next wait once the cancel token says so, and `run` tells how it ended.
class SyncCycle {
public:
    enum class Outcome { done, failed, cut };
    // How long a cycle's transfers may go on before what they did is saved.
    static constexpr std::chrono::seconds saveEvery{3};
    // Transfers under way at once: a gateway spends most of a small file's time waiting on
    // its storage servers, and serves a few requests side by side.
    static constexpr int transfersAtOnce = 4;

    struct Setup {
        std::shared_ptr<SyncRemote> remote;
        QString folder;
        QString localDirectory;
        bool shared = false;  // another computer may change the remote folder
        HeldDeletions held;   // as the engine knows them when the cycle starts
        // The manifest the last good cycle left, and the stamp its files had then.
        std::optional<SyncManifest> cachedManifest;
        QByteArray cachedStamp;
        std::chrono::milliseconds saveEvery = SyncCycle::saveEvery;
        int transfersAtOnce = SyncCycle::transfersAtOnce;
        std::function<bool()> going;                      // false once the cycle must stop
        std::function<void(const SyncEvent &)> emitEvent; // the activity log
        std::shared_ptr<LocalVolume> volume;               // what the local disk does with names
        std::function<bool(const QString &)> firstReport;  // whether a lasting skip is told for the first time
        std::function<void(const LocalVolume::Traits &)> noteTraits;
        std::shared_ptr<MutableFileChecks> mutableChecks; // when mutable files' sizes are asked
        // True once no new transfer may start (the user paused): the cycle lets the transfers
        // under way finish, saves what they did and ends as a good cycle.
        std::function<bool()> holding;
        std::function<void(const SyncProgress &)> progress; // after each change of the counts
        // For a cycle started by changes: the keys that changed. Only they (and what lies below
        // those that are directories) are looked at, locally by their own stat and remotely
        // through their parent folders' listings; the decisions are the whole cycle's.
        std::optional<QSet<QString>> changed;
    };

    // What a manifest's files look like on disk now: a cycle reuses a cached manifest only
    // while they are unchanged.
    static QByteArray manifestStamp(const SyncManifest &manifest);
    explicit SyncCycle(Setup setup);
    ~SyncCycle();
    SyncCycle(const SyncCycle &) = delete;
    SyncCycle &operator=(const SyncCycle &) = delete;

    QCoro::Task<Outcome> run();

    // After run: what failed it, and what the engine shows and keeps.
    std::exception_ptr failure() const { return _failure; }
    qsizetype skipped() const { return _skipped; }
    const QString &firstSkipped() const { return _firstSkipped; }
    const QStringList &newlyHeld() const { return _newlyHeld; }
    const QStringList &keptBoth() const { return _keptBoth; } // keys of this cycle's conflicts
    // The manifest as a good cycle saved it, with its stamp.
    std::optional<SyncManifest> takeManifest();
    const QByteArray &manifestStampAfter() const { return _stampAfter; }

    // What a save finished on a worker thread left: the manifest's stamp, or why it failed.
    struct Saved {
        QByteArray stamp;
        std::exception_ptr failure;
    };
    // A good cycle ends once its records are made, and writes them to disk on a worker thread,
    // holding the manifest lock until they are there; the stamp after comes with them. A
    // caller that takes this must see it to its end before anything reads the manifest again.
    std::optional<QFuture<Saved>> takeSaving() { return std::exchange(_saving, std::nullopt); }

private:
    struct RemoteItem {
        bool isDirectory = false;
        std::optional<qint64> linkModTime;
        QByteArray version;
        std::optional<qint64> size;
        bool clash = false; // two remote names with the same normal form
        bool isMutable = false;
        std::optional<qint64> currentSize; // a mutable file's, when the grid was asked this cycle
    };
    // A name that is a file on one side and a directory on the other.
    enum class Swap { none, remoteFileLocalDirectory, localFileRemoteDirectory };
    struct Step {
        QString key;
        SyncRules::Action action;
        const LocalTree::File *local = nullptr;
        Swap swap = Swap::none;
        bool keepBoth = false; // a swap whose deletion the user turned down: both forms are kept
        // The listed item of the key, if any: every listing is in before the plan is made,
        // and nothing is added to them after.
        const RemoteItem *remote = nullptr;
    };
    struct Batch; // steps taken by several workers at once
    struct Walked {
        LocalTree tree;
        std::exception_ptr failure;
    };

    void _check() const;
    void _skip(const QString &key, const QString &reason);
    void _skipOnce(const QString &key, const QString &reason);
    void _judgeLocalNames();
    QString _scratchDirectory() const;
    void _event(SyncEventType type, const QString &message);

    QCoro::Task<> _lockManifest();
    void _loadManifest();
    QCoro::Task<> _listRemote();
    struct Listed; // one listing's children as keyed items
    static void _prepareListing(const QString &directory, const QList<TahoeEntry> &entries, Listed &out);
    void _takeListing(Listed &listed, std::deque<QString> &pending);
    QCoro::Task<> _checkMutableFiles();
    SyncRules::Change _remoteChangeOf(const QString &key, const SyncManifest::Record *record) const;
    static SyncRules::Change _remoteChangeOf(const RemoteItem *item, const SyncManifest::Record *record);
    void _startWalk();
    static std::shared_ptr<Walked> _walk(QString root, QString nodeFolder, std::optional<QSet<QString>> keys);
    QCoro::Task<> _walkLocal(bool created);
    QCoro::Task<> _walkEnded();
    bool _inScope(const QString &key) const;
    std::deque<QString> _foldersToList() const;
    QStringList _namesBesideChanged() const;
    bool _belowRemoteFile(const QString &key) const;
    std::vector<Step> _plan();
    QStringList _deletionsOf(const Step &step) const;
    void _weighDeletions(std::vector<Step> &steps);
    bool _directoryGoneHere(const QString &key) const;
    std::optional<Step> _stepFor(const QString &key, const LocalTree::File *local);
    QCoro::Task<> _carryOut(std::vector<Step> steps);
    QCoro::Task<> _takeAtOnce(std::vector<Step> *steps, size_t from, size_t to);
    // Takes the steps in [from, to) that only touch the manifest and moves the rest to the
    // front; answers the end of the rest.
    size_t _takeBookkeeping(std::vector<Step> &steps, size_t from, size_t to);
    QCoro::Task<> _worker(Batch *batch);
    QStringList _remoteDirectoriesToMake(const QString &key) const;
    QCoro::Task<> _take(Step step);
    static bool _isTransfer(const Step &step);
    bool _holding() const;
    void _transferStarted(const QString &key);
    void _transferFinished();
    void _reportProgress();
    void _bytesMoved(const QString &key, qint64 done, qint64 total);
    void _keep(const QString &key, const LocalVersion &local, const QByteArray &remote);
    void _saveNowAndThen();
    QCoro::Task<> _finish();

    QCoro::Task<bool> _upload(QString key, std::filesystem::path path);
    QCoro::Task<> _put(QString key, QString path, qint64 total, std::optional<QString> *cap);
    QByteArray _sentVersion(const QString &key, const QString &cap, const std::filesystem::path &path,
                            const LocalVersion &before) const;
    QCoro::Task<bool> _download(QString key, std::optional<LocalVersion> expected);
    QCoro::Task<bool> _fetch(QString key, PartialFile *file);
    QCoro::Task<> _fetchInto(QString key, PartialFile *file);
    bool _commit(PartialFile &file, const QString &key, const std::filesystem::path &target);
    bool _place(PartialFile &file, unsigned mode);
    void _flushDownloads();
    void _saveInBackground();
    static Saved _saveDurably(std::shared_ptr<LocalVolume> volume, std::vector<QByteArray> placed,
                              QString directory, SyncManifest::PendingSave save, std::shared_ptr<FileLock> lock);
    QCoro::Task<> _deleteRemote(QString key);
    void _trashLocal(const Step &step);
    QCoro::Task<> _compare(Step step);
    QCoro::Task<> _conflict(Step step);
    // Renames the local version to its conflict copy's name; when that fails, the key is skipped.
    bool _moveLocalAside(const QString &key, const std::filesystem::path &from, const std::filesystem::path &to);
    QCoro::Task<> _keepFoldedCopies();
    QCoro::Task<> _keepRemoteAsCopy(QString key, QString copyKey);
    QString _freeConflictKey(const QString &key);
    void _noteKeptBoth(const QString &key, const QString &copyKey);
    QCoro::Task<bool> _transfer(QString key, QCoro::Task<> transfer);
    QCoro::Task<> _swapRemoteFile(Step step);
    QCoro::Task<> _swapLocalFile(Step step);
    bool _isLocalDirectory(const QString &key) const;
    bool _unchangedAndGoneLocally(const QString &key) const;
    QStringList _remoteFilesBelow(const QString &directory) const;
    QCoro::Task<bool> _removeRemote(QString key);
    QCoro::Task<> _removeEmptiedDirectories();

    std::filesystem::path _pathOf(const QString &key) const;

    Setup _setup;
    std::unique_ptr<FileLock> _lock;
    SyncManifest _manifest;
    QHash<QString, RemoteItem> _remoteItems; // every keyable remote name, directories included
    std::vector<QString> _remoteFiles;       // keys of remote files, in listing order
    std::vector<QString> _mutableFiles;      // of those, the mutable ones
    LocalTree _local;
    std::optional<QFuture<std::shared_ptr<Walked>>> _walking; // the local walk, while on a worker thread
    QString _scratch;        // the synced folder's scratch folder; empty when it cannot be made
    QSet<QString> _acceptedNames; // names the volume held when tried in the scratch folder
    QSet<QString> _offDisk;  // remote keys this disk cannot hold beside a name it holds
    std::vector<std::pair<QString, QString>> _folded; // of those, files kept as conflict copies: key, the name it folds onto
    bool _remoteDeletionsAllowed = true;
    qsizetype _recordedFiles = 0; // manifest entries when the cycle began
    QSet<QString> _held;          // deletions held this cycle
    QSet<QString> _restored;      // deletions the user turned down, carried out as restores
    QSet<QString> _touched;       // keys this cycle wrote that neither listing knows
    QSet<QString> _replaced;      // remote files giving way to a local directory of their name
    QSet<QString> _removed;       // remote keys this cycle removed
    QSet<QString> _sent;          // keys this cycle uploaded
    std::vector<QByteArray> _unflushed; // files this cycle placed since the manifest was last written
    QSet<QString> _madeDirectories; // remote directories this cycle's uploads made
    QElapsedTimer _sinceSave;
    std::exception_ptr _failure;
    qsizetype _skipped = 0;
    QString _firstSkipped;
    QStringList _newlyHeld;
    QStringList _keptBoth;
    bool _saved = false;
    QByteArray _stampAfter;
    std::optional<QFuture<Saved>> _saving;
    SyncProgress _progress;
};

} // namespace veltra
