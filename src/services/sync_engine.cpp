#include "services/sync_engine.h"

#include "services/capabilities.h"
#include "services/debug_log.h"
#include "services/disk_volume.h"
#include "services/held_deletions_file.h"
#include "services/local_tree.h"
#include "services/partial_file.h"
#include "services/sync_manifest.h"
#include "services/sync_remote.h"
#include "services/sync_rules.h"
#include "services/tahoe_exception.h"
#include "services/tahoe_sync_remote.h"
#include "services/veltra_error.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <QSet>
#include <deque>
#include <sys/stat.h>

namespace {

// Thrown inside a cycle that `stop` or `dispose` cut short; it ends the cycle silently.
struct CycleCut {};

struct RemoteItem {
    bool isDirectory = false;
    std::optional<qint64> linkModTime;
    bool clash = false; // two remote names with the same normal form
};

struct Upload {
    QString key;
    std::filesystem::path path;
    qint64 seconds;
};

QString parentKey(const QString &key)
{
    const qsizetype slash = key.lastIndexOf(u'/');
    return slash < 0 ? QString() : key.left(slash);
}

// Identifies one version of a file: a save renames a new file into place, so any write shows.
QByteArray fileStamp(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QByteArrayLiteral("none");
    return QByteArray::number(qulonglong(st.st_dev)) + ':' + QByteArray::number(qulonglong(st.st_ino)) + ':'
        + QByteArray::number(qlonglong(st.st_size)) + ':' + QByteArray::number(qlonglong(st.st_mtim.tv_sec)) + '.'
        + QByteArray::number(qlonglong(st.st_mtim.tv_nsec)) + ':' + QByteArray::number(qlonglong(st.st_ctim.tv_sec))
        + '.' + QByteArray::number(qlonglong(st.st_ctim.tv_nsec));
}

QByteArray manifestStamp(const SyncManifest &manifest)
{
    return fileStamp(manifest.path()) + '|' + fileStamp(manifest.pairPath());
}

QString shownName(QString name)
{
    return name.replace(QChar(0), QStringLiteral("\\0"));
}

} // namespace

struct SyncEngine::Cycle {
    QPointer<SyncEngine> engine;
    quint64 runId;
    std::shared_ptr<SyncRemote> remote;
    QString folder;
    QString localDirectory;
    std::unique_ptr<QLockFile> lock;
    SyncManifest manifest;
    QHash<QString, RemoteItem> remoteItems; // every keyable remote name, directories included
    std::vector<QString> remoteFiles; // keys of remote files, in listing order
    LocalTree local;
    bool remoteDeletionsAllowed = true;
    qsizetype recordedFiles = 0; // manifest entries when the cycle began
    HeldDeletions held; // as the cycle found them
    quint64 choicesAtStart = 0;
    QStringList newlyHeld;
    std::vector<Upload> uploads;
    qsizetype skipped = 0;
    QString firstSkipped;
    QString scratch; // the synced folder's scratch folder; empty when it cannot be made
    QSet<QString> offDisk; // remote keys this disk cannot hold beside a name it holds

    // Whether the cycle may go on: the engine lives and was not stopped since the cycle began.
    bool going() const { return engine && engine->_running && engine->_runId == runId; }
    void check() const
    {
        if (!going())
            throw CycleCut{};
    }
    SyncEngine &owner() const { return *engine; }
};

SyncEngine::SyncEngine(QString localDirectory, std::chrono::seconds interval, TahoeClient *client, QString tahoeFolder,
                       QObject *parent)
    : SyncEngine(std::move(localDirectory), interval, std::make_shared<TahoeSyncRemote>(client), std::move(tahoeFolder),
                 parent)
{
}

SyncEngine::SyncEngine(QString localDirectory, std::chrono::seconds interval, std::shared_ptr<SyncRemote> remote,
                       QString tahoeFolder, QObject *parent)
    : SyncEngine(std::move(localDirectory), interval, std::move(remote), std::move(tahoeFolder),
                 std::make_shared<DiskVolume>(), parent)
{
}

SyncEngine::SyncEngine(QString localDirectory, std::chrono::seconds interval, std::shared_ptr<SyncRemote> remote,
                       QString tahoeFolder, std::shared_ptr<LocalVolume> volume, QObject *parent)
    : QObject(parent),
      _localDirectory(std::move(localDirectory)),
      _tahoeFolder(std::move(tahoeFolder)),
      _interval(SyncRules::effectiveInterval(interval)),
      _remote(std::move(remote)),
      _volume(std::move(volume))
{
    _events.reserve(eventLogSize);
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &SyncEngine::_onTimer);
}

SyncEngine::~SyncEngine()
{
    _running = false;
    ++_runId;
    _timer.stop();
}

QCoro::Task<> SyncEngine::start()
{
    if (_running || !_channelOpen) // running already, or disposed
        co_return;
    _running = true;
    QPointer<SyncEngine> self(this);
    _emit(SyncState::idleState());
    const CycleOutcome outcome = co_await _syncCycle();
    if (self && outcome == CycleOutcome::done)
        _scheduleNext();
}

void SyncEngine::stop()
{
    _running = false;
    ++_runId;
    _timer.stop();
    _emit(SyncState::idleState());
}

void SyncEngine::dispose()
{
    stop();
    if (!_channelOpen)
        return;
    _channelOpen = false;
    QMetaObject::invokeMethod(this, [this] { emit stateStreamClosed(); }, Qt::QueuedConnection);
}

QCoro::Task<> SyncEngine::syncNow()
{
    if (!_running || _inCycle)
        co_return;
    _timer.stop();
    QPointer<SyncEngine> self(this);
    const CycleOutcome outcome = co_await _syncCycle();
    if (self && outcome == CycleOutcome::done)
        _scheduleNext();
}

const QList<SyncEvent> SyncEngine::recentEvents() const
{
    return _events;
}

std::optional<std::chrono::milliseconds> SyncEngine::armedInterval() const
{
    if (!_timer.isActive())
        return std::nullopt;
    return _timer.intervalAsDuration();
}

void SyncEngine::chooseHeldDeletions(DeletionChoice choice)
{
    if (_held.isEmpty() || choice == DeletionChoice::undecided)
        return;
    _held.choice = choice;
    ++_choices;
    try {
        HeldDeletionsFile::write(_heldPath(), _held);
    } catch (const std::exception &error) {
        // The choice still stands for this run; after a restart the user is asked again.
        DebugLog::write(QStringLiteral("[sync] error: ") + VeltraError::textOf(error));
    }
    if (_inCycle) {
        _choiceWaiting = true;
        return;
    }
    syncNow(); // never fails: the cycle handles its own errors
}

QString SyncEngine::_heldPath() const
{
    return QDir(_remote->nodeDir()).filePath(HeldDeletionsFile::fileName());
}

void SyncEngine::_emitEvent(const SyncEvent &event)
{
    if (_events.size() >= eventLogSize)
        _events.removeFirst();
    _events.append(event);
}

void SyncEngine::_emit(const SyncState &state)
{
    if (!_channelOpen)
        return;
    QMetaObject::invokeMethod(this, [this, state] { emit stateChanged(state); }, Qt::QueuedConnection);
}

void SyncEngine::_scheduleNext(bool afterError)
{
    _timer.stop();
    if (!_running)
        return;
    if (_choiceWaiting && !afterError) {
        _choiceWaiting = false;
        _timer.start(0);
        return;
    }
    _timer.start(afterError ? std::chrono::milliseconds(errorWait) : std::chrono::milliseconds(_interval));
}

void SyncEngine::_onTimer()
{
    _timedCycle(); // never fails: the cycle handles its own errors
}

QCoro::Task<> SyncEngine::_timedCycle()
{
    QPointer<SyncEngine> self(this);
    const CycleOutcome outcome = co_await _syncCycle();
    if (self && outcome == CycleOutcome::done)
        _scheduleNext();
}

QCoro::Task<SyncEngine::CycleOutcome> SyncEngine::_syncCycle()
{
    if (!_running)
        co_return CycleOutcome::cut;
    QPointer<SyncEngine> self(this);
    _inCycle = true;
    _emit(SyncState::syncingState());

    auto cycle = std::make_unique<Cycle>();
    Cycle &c = *cycle;
    c.engine = this;
    c.runId = _runId;
    c.remote = _remote;
    c.folder = _tahoeFolder;
    c.localDirectory = _localDirectory;

    std::exception_ptr failure;
    bool cut = false;
    try {
        co_await _lockManifest(c);
        co_await c.remote->ensureDirectory(c.folder);
        c.check();
        const QString manifestPath = QDir(c.remote->nodeDir()).filePath(SyncManifest::fileName());
        const SyncManifest::FolderPair pair{QDir::cleanPath(QFileInfo(c.localDirectory).absoluteFilePath()), c.folder};
        if (_cachedManifest && _cachedManifest->path() == manifestPath
            && manifestStamp(*_cachedManifest) == _cachedManifestStamp) {
            c.manifest = std::move(*_cachedManifest);
        } else {
            c.manifest = co_await SyncManifest::load(manifestPath, pair);
            c.check();
        }
        _cachedManifest.reset(); // a cycle that fails leaves the file to the next one
        if (!_heldLoaded) {
            _held = HeldDeletionsFile::read(_heldPath());
            _heldLoaded = true;
        }
        c.held = _held;
        c.choicesAtStart = _choices;
        c.recordedFiles = c.manifest.size();
        co_await _listRemote(c);

        bool created = false;
        if (!QFileInfo(c.localDirectory).isDir()) {
            if (!QDir().mkpath(c.localDirectory))
                throw FileError(QStringLiteral("Could not create local directory: ") + c.localDirectory,
                                c.localDirectory);
            created = true;
            _emitEvent(SyncEvent(SyncEventType::info, QStringLiteral("Created local directory: ") + c.localDirectory));
        }
        c.local = LocalTree::walk(c.localDirectory, c.remote->nodeDir());
        // Only one cycle runs on this folder (the manifest lock), so these belong to a
        // cycle that was killed mid-download.
        for (const auto &leftover : c.local.leftovers) {
            std::error_code ignored;
            std::filesystem::remove(leftover, ignored);
        }
        for (const auto &problem : c.local.problems)
            _skipOnce(c, problem.key, problem.reason);
        _judgeLocalNames(c);
        for (const QString &key : c.local.unreadable)
            _skip(c, key, QStringLiteral("the local directory cannot be read"));
        c.remoteDeletionsAllowed =
            SyncRules::remoteDeletionsAllowed(created, qsizetype(c.local.files.size()) + c.local.passedBy.size(),
                                              c.manifest.size());

        co_await _reconcileLocal(c);
        co_await _settleUploads(c);
        co_await _handleRemoteOnly(c);

        SyncRules::prune(c.manifest, [&c](const QString &key) {
            return c.local.index.contains(key) || c.local.passedBy.contains(key) || c.remoteItems.contains(key);
        });
        c.check();
        if (c.manifest.isDirty())
            co_await c.manifest.save();
        c.check();
        _cachedManifestStamp = manifestStamp(c.manifest);
        _cachedManifest = std::move(c.manifest);
        // A choice the user made while this cycle ran stands for the next one.
        if (_choices == c.choicesAtStart) {
            const HeldDeletions next(c.newlyHeld);
            if (next != _held) {
                HeldDeletionsFile::write(_heldPath(), next);
                _held = next;
            }
        }
    } catch (const CycleCut &) {
        cut = true;
    } catch (...) {
        failure = std::current_exception();
    }
    const quint64 runId = c.runId;
    const qsizetype skipped = c.skipped;
    const QString firstSkipped = c.firstSkipped;
    cycle.reset(); // releases the manifest lock
    if (!self)
        co_return CycleOutcome::cut;
    _inCycle = false;
    if (cut || runId != _runId || !_running)
        co_return CycleOutcome::cut;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            _fail(error);
        } catch (...) {
            _fail(std::runtime_error("Unknown error"));
        }
        co_return CycleOutcome::failed;
    }
    if (!_held.isEmpty() && _held.choice == DeletionChoice::undecided) {
        _emit(SyncState(SyncStatus::error, _held.holdingText()));
    } else if (skipped == 0) {
        _emit(SyncState::idleState());
    } else {
        // Skipped files do not hold up the rest: the cycle saved its work and the next
        // one comes after the usual interval, but the user is told.
        const QString message = skipped == 1
            ? QStringLiteral("Skipped ") + firstSkipped
            : QStringLiteral("Skipped %1 items, first ").arg(skipped) + firstSkipped;
        _emit(SyncState(SyncStatus::error, message));
    }
    co_return CycleOutcome::done;
}

void SyncEngine::_fail(const std::exception &error)
{
    // A gateway's error page may quote a capability; none may be logged or shown whole.
    const QString text = Capabilities::shortenAll(VeltraError::textOf(error));
    DebugLog::write(QStringLiteral("[sync] error: ") + text + u'\n' + VeltraError::stackTraceOf(error));
    _emitEvent(SyncEvent(SyncEventType::error, text));
    _emit(SyncState(SyncStatus::error, text));
    _scheduleNext(true);
}

void SyncEngine::_skipOnce(Cycle &cycle, const QString &key, const QString &reason)
{
    // A lasting condition is told once, not in every cycle's events.
    const QString text = key + u'\n' + reason;
    if (_reported.contains(text))
        return;
    _reported.insert(text);
    _skip(cycle, key, reason);
}

void SyncEngine::_judgeLocalNames(Cycle &c)
{
    LocalVolume::Traits traits{true, true}; // what is safe when the disk cannot be asked
    try {
        c.scratch = LocalTree::scratchDirectory(c.localDirectory);
        traits = _volume->probe(c.scratch);
    } catch (const FileError &error) {
        DebugLog::write(QStringLiteral("[sync] error: ") + error.text());
    }
    if (traits != _traits) {
        _traits = traits;
        DebugLog::write(QStringLiteral("[sync] the local disk %1 upper and lower case and %2 Unicode normal forms")
                            .arg(traits.foldsCase ? QStringLiteral("folds") : QStringLiteral("tells apart"),
                                 traits.foldsNormalForms ? QStringLiteral("folds") : QStringLiteral("tells apart")));
    }
    if (!traits.foldsCase)
        return;
    QStringList localKeys;
    localKeys.reserve(qsizetype(c.local.files.size()) + c.local.nonFiles.size() + c.local.passedBy.size());
    for (const LocalTree::File &file : c.local.files)
        localKeys << file.key;
    localKeys << c.local.nonFiles.values() << c.local.passedBy.values();
    const auto clashes = SyncRules::foldingClashes(c.remoteItems.keys(), localKeys);
    for (auto it = clashes.cbegin(); it != clashes.cend(); ++it) {
        c.offDisk.insert(it.key());
        if (!it->isEmpty())
            _skipOnce(c, it.key(),
                      QStringLiteral("on this computer's disk it would be the same file as \"%1\" (the disk does not "
                                     "tell upper and lower case apart)")
                          .arg(*it));
    }
}

void SyncEngine::_skip(Cycle &cycle, const QString &key, const QString &reason)
{
    const QString text = shownName(key) + QStringLiteral(": ") + reason;
    _emitEvent(SyncEvent(SyncEventType::error, text));
    if (cycle.skipped++ == 0)
        cycle.firstSkipped = text;
}

QCoro::Task<> SyncEngine::_lockManifest(Cycle &c)
{
    // One cycle at a time on a manifest, across engines and processes: an old engine's cycle
    // that was cut short lets go at its next wait; a killed process leaves a stale lock.
    const QString lockPath = QDir(c.remote->nodeDir()).filePath(SyncManifest::fileName() + QStringLiteral(".lock"));
    c.lock = std::make_unique<QLockFile>(lockPath);
    c.lock->setStaleLockTime(0);
    while (!c.lock->tryLock(0)) {
        if (c.lock->error() != QLockFile::LockFailedError)
            throw FileError(QStringLiteral("Could not lock %1").arg(lockPath), lockPath);
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        c.check();
    }
}

void SyncEngine::_takeListing(Cycle &c, const QString &directory, const std::optional<QList<TahoeEntry>> &entries,
                              std::deque<QString> &pending, std::vector<std::pair<QString, TahoeEntry>> &listed)
{
    if (!entries)
        return; // gone since its parent was listed
    for (const TahoeEntry &entry : *entries) {
        const QString &name = entry.name;
        const QString key = directory.isEmpty() ? name : directory + u'/' + name;
        // A name that cannot be one piece of a key is passed by. A backslash can: only
        // writing such a name locally is refused, later.
        if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(QChar(0))) {
            c.owner()._skip(c, key, QStringLiteral("remote ") + SyncRules::nameProblem(name).value_or(QString()));
            continue;
        }
        if (directory.isEmpty() && name == SyncRules::scratchFolder()) {
            c.owner()._skip(c, key, QStringLiteral("this name is kept for Veltra's own files on this computer"));
            continue;
        }
        if (!entry.isDirectory && SyncRules::isClutter(name))
            continue;
        if (entry.isDirectory)
            pending.push_back(SyncRules::normalizedKey(key));
        listed.emplace_back(SyncRules::normalizedKey(key), entry);
    }
}

QCoro::Task<> SyncEngine::_listRemote(Cycle &c)
{
    std::vector<std::pair<QString, TahoeEntry>> listed; // key, entry: indexed once all are in
    std::deque<QString> pending{QString()};
    while (!pending.empty()) {
        // A few sibling folders are listed at once: a cycle over a large tree is mostly
        // waiting for one listing after another. Answers are taken in order, so the
        // outcome does not depend on which comes first.
        std::vector<QString> directories;
        std::vector<QCoro::Task<std::optional<QList<TahoeEntry>>>> listings;
        while (!pending.empty() && directories.size() < parallelListings) {
            directories.push_back(pending.front());
            pending.pop_front();
            listings.push_back(c.remote->listDirectory(c.folder, directories.back()));
        }
        std::vector<std::optional<QList<TahoeEntry>>> answers(listings.size());
        std::exception_ptr failure; // every listing is awaited before a failure is passed on
        for (size_t i = 0; i < listings.size(); ++i) {
            try {
                answers[i] = co_await std::move(listings[i]);
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        if (failure)
            std::rethrow_exception(failure);
        c.check();
        for (size_t i = 0; i < directories.size(); ++i)
            _takeListing(c, directories[i], answers[i], pending, listed);
    }
    c.remoteItems.reserve(qsizetype(listed.size()));
    c.remoteFiles.reserve(listed.size());
    for (auto &[key, entry] : listed) {
        const qsizetype before = c.remoteItems.size();
        RemoteItem &item = c.remoteItems[key];
        if (c.remoteItems.size() == before) {
            item.clash = true; // two names with the same normal form
            continue;
        }
        item.isDirectory = entry.isDirectory;
        item.linkModTime = entry.linkModTime;
        if (!entry.isDirectory)
            c.remoteFiles.push_back(std::move(key));
    }
}

bool SyncEngine::_belowRemoteFile(const Cycle &c, const QString &key)
{
    for (qsizetype slash = key.indexOf(u'/'); slash > 0; slash = key.indexOf(u'/', slash + 1)) {
        const auto item = c.remoteItems.constFind(key.left(slash));
        if (item != c.remoteItems.cend() && !item->isDirectory)
            return true;
    }
    return false;
}

QCoro::Task<> SyncEngine::_reconcileLocal(Cycle &c)
{
    QSet<QString> reported;
    for (const LocalTree::File &file : c.local.files) {
        if (c.local.conflicts.contains(file.key)) {
            if (!reported.contains(file.key)) {
                reported.insert(file.key);
                c.owner()._skip(c, file.key, QStringLiteral("two local files have this name in different Unicode forms"));
            }
            continue;
        }
        const auto item = c.remoteItems.constFind(file.key);
        std::optional<SyncRules::RemoteSide> remote;
        if (item != c.remoteItems.cend()) {
            if (item->clash) {
                c.owner()._skip(c, file.key, QStringLiteral("two remote files have this name in different Unicode forms"));
                continue;
            }
            remote = SyncRules::RemoteSide{item->isDirectory, item->linkModTime};
        } else if (_belowRemoteFile(c, file.key)) {
            continue; // its directory's name is taken by a remote file, reported there
        }
        const auto plan = SyncRules::reconcile(file.seconds, remote);
        switch (plan.action) {
        case SyncRules::LocalAction::rest:
            c.manifest.set(file.key, plan.manifestSeconds);
            break;
        case SyncRules::LocalAction::fileAgainstDirectory:
            c.owner()._skip(c, file.key, QStringLiteral("a local file has the name of a remote directory"));
            break;
        case SyncRules::LocalAction::upload: {
            const auto native = c.local.pathOf(file);
            const QString path = QFile::decodeName(native.c_str());
            QFile probe(path);
            if (!probe.open(QIODevice::ReadOnly)) {
                c.owner()._skip(c, file.key, QStringLiteral("cannot be read: ") + probe.errorString());
                break;
            }
            probe.close();
            c.owner()._emitEvent(SyncEvent(SyncEventType::upload, file.key));
            if (!co_await _transfer(c, file.key, c.remote->uploadFile(c.folder, file.key, path)))
                break;
            c.manifest.set(file.key, plan.manifestSeconds);
            c.uploads.push_back({file.key, native, file.seconds});
            break;
        }
        case SyncRules::LocalAction::download: {
            if (const auto problem = LocalTree::writeProblem(c.localDirectory, file.key)) {
                c.owner()._skip(c, file.key, *problem);
                break;
            }
            c.owner()._emitEvent(SyncEvent(SyncEventType::download, file.key));
            const auto target = c.local.pathOf(file);
            if (!co_await _transfer(c, file.key, _writeLocalFile(c, file.key, target, plan.manifestSeconds)))
                break;
            c.manifest.set(file.key, plan.manifestSeconds);
            break;
        }
        }
    }
}

QCoro::Task<> SyncEngine::_settleUploads(Cycle &c)
{
    // The grid stamps every upload with its own time. Adopting that time locally, while the
    // file is still as it was sent, keeps the next cycle from fetching it back over any edit.
    QHash<QString, std::vector<const Upload *>> byDirectory;
    QStringList order;
    for (const Upload &upload : c.uploads) {
        const QString directory = parentKey(upload.key);
        auto &list = byDirectory[directory];
        if (list.empty())
            order << directory;
        list.push_back(&upload);
    }
    for (const QString &directory : order) {
        const auto entries = co_await c.remote->listDirectory(c.folder, directory);
        c.check();
        if (!entries)
            continue;
        QHash<QString, std::optional<qint64>> times;
        for (const TahoeEntry &entry : *entries)
            if (!entry.isDirectory)
                times.insert(SyncRules::normalizedKey(entry.name), entry.linkModTime);
        for (const Upload *upload : byDirectory[directory]) {
            const QString name = upload->key.mid(directory.isEmpty() ? 0 : directory.size() + 1);
            const auto time = times.value(name);
            if (!time || *time == upload->seconds)
                continue;
            if (LocalTree::modificationSeconds(upload->path) != upload->seconds)
                continue; // edited since it was sent: the next cycle uploads it again
            if (!LocalTree::setModificationSeconds(upload->path, *time)) {
                c.owner()._skip(c, upload->key, QStringLiteral("could not set the modification time"));
                continue;
            }
            c.manifest.set(upload->key, *time);
        }
    }
}

QCoro::Task<> SyncEngine::_handleRemoteOnly(Cycle &c)
{
    // What each remote-only file calls for is settled first, so the deletions are weighed
    // together before any goes out.
    std::vector<std::pair<QString, SyncRules::RemoteOnlyAction>> todo;
    QStringList candidates;
    for (const QString &key : c.remoteFiles) {
        if (c.local.index.contains(key) || c.offDisk.contains(key))
            continue;
        const RemoteItem item = c.remoteItems.value(key);
        if (item.clash) {
            c.owner()._skip(c, key, QStringLiteral("two remote files have this name in different Unicode forms"));
            continue;
        }
        if (c.local.nonFiles.contains(key)) {
            c.owner()._skip(c, key, QStringLiteral("a local directory or link has the name of a remote file"));
            continue;
        }
        if (c.local.passedBy.contains(key))
            continue; // stands locally all the same, reported by the walk
        if (c.local.isBelowUnreadable(key))
            continue; // its directory was reported once
        if (c.local.isInNodeFolder(key))
            continue; // the node folder is never synced, whatever the grid holds
        const auto action = SyncRules::remoteOnly(c.manifest.contains(key), c.remoteDeletionsAllowed);
        if (action == SyncRules::RemoteOnlyAction::deleteRemote)
            candidates << key;
        todo.emplace_back(key, action);
    }
    const auto plan = SyncRules::planDeletions(candidates, c.recordedFiles, c.held);
    c.newlyHeld = plan.hold;
    const QSet<QString> held(plan.hold.cbegin(), plan.hold.cend());
    const QSet<QString> restore(plan.restore.cbegin(), plan.restore.cend());

    for (const auto &[key, action] : todo) {
        if (action == SyncRules::RemoteOnlyAction::deleteRemote) {
            if (held.contains(key))
                continue; // stays on both sides, and in the manifest, until the user chooses
            if (!restore.contains(key)) {
                c.owner()._emitEvent(SyncEvent(SyncEventType::delete_, key));
                if (co_await _transfer(c, key, c.remote->deleteFile(c.folder, key)))
                    c.manifest.remove(key);
                continue;
            }
        }
        if (const auto problem = LocalTree::writeProblem(c.localDirectory, key)) {
            c.owner()._skip(c, key, *problem);
            continue;
        }
        if (!c.scratch.isEmpty()) {
            // Found before the download, or it would come down again in every cycle.
            if (const auto refusal = LocalTree::nameRefusal(c.localDirectory, key, *c.owner()._volume, c.scratch)) {
                c.owner()._skipOnce(c, key, *refusal);
                continue;
            }
        }
        const RemoteItem item = c.remoteItems.value(key);
        c.owner()._emitEvent(SyncEvent(SyncEventType::download, key));
        const auto target = LocalTree::nativePath(c.localDirectory + u'/' + key);
        if (!co_await _transfer(c, key, _writeLocalFile(c, key, target, item.linkModTime)))
            continue;
        c.manifest.set(key, item.linkModTime ? *item.linkModTime
                                             : SyncRules::secondsOf(std::chrono::system_clock::now()));
    }
}

QCoro::Task<bool> SyncEngine::_transfer(Cycle &c, QString key, QCoro::Task<> transfer)
{
    // An error of this one file skips its key (false) instead of ending the whole cycle.
    std::optional<QString> fileError;
    try {
        co_await std::move(transfer);
    } catch (const FileError &error) {
        fileError = error.text();
    } catch (const TahoeException &error) {
        if (!SyncRules::failsOnlyTheFile(error.statusCode()))
            throw;
        fileError = error.text(); // the client has shortened any capability in it
    }
    c.check();
    if (fileError) {
        c.owner()._skip(c, key, *fileError);
        co_return false;
    }
    co_return true;
}

QCoro::Task<> SyncEngine::_writeLocalFile(Cycle &c, QString key, std::filesystem::path target,
                                          std::optional<qint64> seconds)
{
    // Written in the scratch folder, which is never synchronised, and renamed over the target
    // when whole: a failure never leaves half a file, and a killed cycle's leftover is never
    // uploaded.
    // Errors name the user's file, never the partial one.
    const QString path = QFile::decodeName(target.c_str());
    const QString directory = QFileInfo(path).absolutePath();
    if (!QFileInfo(directory).isDir() && !QDir().mkpath(directory))
        throw FileError(QStringLiteral("could not create its local directory"), path);
    PartialFile file(path, LocalTree::scratchDirectory(c.localDirectory));
    if (!file.isOpen())
        throw FileError(QStringLiteral("cannot be written: ") + file.errorString(), path);
    bool writeFailed = false;
    try {
        co_await c.remote->downloadFile(c.folder, key, &file);
    } catch (const FileError &) {
        writeFailed = true; // the only file a download writes is this one
    }
    if (writeFailed)
        throw FileError(QStringLiteral("cannot be written: ") + file.errorString(), path);
    c.check();
    // No fsync per file: it capped downloads at a few hundred small files a second. The
    // rename still means a crash leaves the old file or the whole new one, never half of one
    // (and ext4 flushes a file renamed over another before the rename lands).
    if (!file.commit(_newFileMode(target)))
        throw FileError(QStringLiteral("cannot be written: ") + file.errorString(), path);
    if (seconds && !LocalTree::setModificationSeconds(target, *seconds))
        throw FileError(QStringLiteral("could not set the modification time"), path);
}

unsigned SyncEngine::_newFileMode(const std::filesystem::path &target)
{
    // A replaced file keeps its mode; a new one gets what the user's umask gives.
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0)
        return existing.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}
