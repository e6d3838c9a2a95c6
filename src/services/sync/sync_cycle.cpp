#include "services/sync/sync_cycle.h"

#include "core/debug_log.h"
#include "core/file_lock.h"
#include "core/platform.h"
#include "core/veltra_error.h"
#include "services/grid/gateway_connections.h"
#include "services/grid/tahoe_exception.h"
#include "services/sync/mutable_file_checks.h"
#include "services/sync/partial_file.h"
#include "services/sync/sync_remote.h"

#include <QCoroFuture>
#include <QCoroTimer>
#include <algorithm>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <cerrno>
#include <coroutine>
#include <cstring>
#include <utility>

namespace veltra {

namespace fs = std::filesystem;

static_assert(GatewayConnections::kept > SyncCycle::transfersAtOnce, "a connection per transfer, and one for listings");

namespace {

// Thrown inside a cycle that `stop` or `dispose` cut short; it ends the cycle silently.
struct CycleCut {};

constexpr size_t parallelListings = 4;

// Identifies one version of a file: a save renames a new file into place, so any write shows.
QByteArray fileStamp(const QString &path)
{
    const auto st = Platform::status(QFile::encodeName(path).constData());
    if (!st)
        return QByteArrayLiteral("none");
    return QByteArray::number(st->device) + ':' + QByteArray::number(st->inode) + ':'
        + QByteArray::number(qlonglong(st->size)) + ':' + QByteArray::number(qlonglong(st->modified.seconds)) + '.'
        + QByteArray::number(st->modified.nanos) + ':' + QByteArray::number(qlonglong(st->changed.seconds)) + '.'
        + QByteArray::number(st->changed.nanos);
}

// A manifest's files as they stand on disk.
QByteArray filesStamp(const QString &manifestPath, const QString &pairPath)
{
    return fileStamp(manifestPath) + '|' + fileStamp(pairPath);
}

QString shownName(QString name)
{
    return name.replace(QChar(0), QStringLiteral("\\0"));
}

QString decoded(const fs::path &path)
{
    return QFile::decodeName(path.c_str());
}

unsigned newFileMode(const fs::path &target)
{
    // A replaced file keeps its mode; a new one gets what the user's umask gives.
    if (const auto existing = Platform::status(target.c_str()))
        return existing->permissions;
    return 0666 & ~Platform::creationMask();
}

bool sameBytes(const QString &a, const QString &b)
{
    QFile left(a);
    QFile right(b);
    if (!left.open(QIODevice::ReadOnly) || !right.open(QIODevice::ReadOnly) || left.size() != right.size())
        return false;
    constexpr qint64 chunk = 1 << 20;
    while (!left.atEnd()) {
        if (left.read(chunk) != right.read(chunk))
            return false;
    }
    return right.atEnd();
}

} // namespace

QByteArray SyncCycle::manifestStamp(const SyncManifest &manifest)
{
    return filesStamp(manifest.path(), manifest.pairPath());
}

SyncCycle::SyncCycle(Setup setup) : _setup(std::move(setup)) {}

SyncCycle::~SyncCycle()
{
    // Freeing a large tree's index and walk takes tens of milliseconds, and the engine tells
    // the cycle's outcome only once the cycle is gone: a worker thread frees them instead.
    // (The manifest lock goes with the cycle, unless its save still holds it.)
    constexpr size_t freedHere = 10000;
    if (size_t(_remoteItems.size()) + _local.files.size() < freedHere)
        return;
    struct Leftovers {
        QHash<QString, RemoteItem> remoteItems;
        std::vector<QString> remoteFiles;
        LocalTree local;
    };
    auto leftovers = std::make_shared<Leftovers>(
        Leftovers{std::move(_remoteItems), std::move(_remoteFiles), std::move(_local)});
    QThreadPool::globalInstance()->start([leftovers = std::move(leftovers)]() mutable { leftovers.reset(); });
}

std::optional<SyncManifest> SyncCycle::takeManifest()
{
    if (!_saved)
        return std::nullopt;
    _saved = false;
    return std::move(_manifest);
}

void SyncCycle::_check() const
{
    if (!_setup.going())
        throw CycleCut{};
}

void SyncCycle::_event(SyncEventType type, const QString &message)
{
    _setup.emitEvent(SyncEvent(type, message));
}

void SyncCycle::_skip(const QString &key, const QString &reason)
{
    const QString text = shownName(key) + QStringLiteral(": ") + reason;
    _event(SyncEventType::error, text);
    if (_skipped++ == 0)
        _firstSkipped = text;
}

void SyncCycle::_skipOnce(const QString &key, const QString &reason)
{
    if (_setup.firstReport(key + u'\n' + reason))
        _skip(key, reason);
}

QString SyncCycle::_scratchDirectory() const
{
    // Where downloads are written until whole; a partial file fails to open when it is missing.
    return _scratch.isEmpty() ? _setup.localDirectory + u'/' + SyncRules::scratchFolder() : _scratch;
}

void SyncCycle::_judgeLocalNames()
{
    LocalVolume::Traits traits{true, true}; // what is safe when the disk cannot be asked
    try {
        _scratch = LocalTree::scratchDirectory(_setup.localDirectory);
        traits = _setup.volume->probe(_scratch);
    } catch (const FileError &error) {
        DebugLog::write(QStringLiteral("[sync] error: ") + error.text());
    }
    _setup.noteTraits(traits);
    if (!traits.foldsCase)
        return;
    QStringList localKeys;
    localKeys.reserve(qsizetype(_local.files.size()) + _local.nonFiles.size() + _local.passedBy.size());
    for (const LocalTree::File &file : _local.files)
        localKeys << file.key;
    localKeys << _local.nonFiles.values() << _local.passedBy.values();
    if (_setup.changed)
        localKeys << _namesBesideChanged();
    const auto clashes = SyncRules::foldingClashes(_remoteItems.keys(), localKeys);
    for (auto it = clashes.cbegin(); it != clashes.cend(); ++it) {
        _offDisk.insert(it.key());
        if (it->isEmpty())
            continue; // below a folder that clashes, told there
        const RemoteItem item = _remoteItems.value(it.key());
        if (!item.isDirectory && !item.clash)
            _folded.emplace_back(it.key(), *it);
        else
            _skipOnce(it.key(), QStringLiteral("on this computer's disk it would be the same file as \"%1\" (the disk "
                                               "does not tell upper and lower case apart)")
                                    .arg(*it));
    }
}

fs::path SyncCycle::_pathOf(const QString &key) const
{
    if (const LocalTree::File *file = _local.find(key))
        return _local.pathOf(*file);
    return LocalTree::nativePath(_setup.localDirectory + u'/' + key);
}

QCoro::Task<SyncCycle::Outcome> SyncCycle::run()
{
    Outcome outcome = Outcome::done;
    try {
        co_await _lockManifest();
        _startWalk();
        if (!_setup.changed) // a cycle started by changes follows one that made sure of it
            co_await _setup.remote->ensureDirectory(_setup.folder);
        _check();
        _loadManifest();
        _recordedFiles = _manifest.size();
        co_await _listRemote();
        co_await _checkMutableFiles();

        bool created = false;
        if (!QFileInfo(_setup.localDirectory).isDir()) {
            if (!QDir().mkpath(_setup.localDirectory))
                throw FileError(QStringLiteral("Could not create local directory: ") + _setup.localDirectory,
                                _setup.localDirectory);
            created = true;
            _event(SyncEventType::info, QStringLiteral("Created local directory: ") + _setup.localDirectory);
        }
        co_await _walkLocal(created);
        _sinceSave.start();
        std::vector<Step> steps = _plan();
        _progress.total = std::count_if(steps.cbegin(), steps.cend(), &SyncCycle::_isTransfer)
            + qsizetype(_folded.size());
        co_await _carryOut(std::move(steps));
        co_await _keepFoldedCopies();
        co_await _finish();
    } catch (const CycleCut &) {
        outcome = Outcome::cut;
    } catch (...) {
        _failure = std::current_exception();
        outcome = Outcome::failed;
    }
    co_await _walkEnded();
    co_return outcome;
}

QCoro::Task<> SyncCycle::_lockManifest()
{
    // One cycle at a time on a manifest, across engines and processes: an old engine's cycle
    // that was cut short lets go at its next wait; a killed process's lock goes with it.
    const QString lockPath =
        QDir(_setup.remote->nodeDir()).filePath(SyncManifest::fileName() + QStringLiteral(".lock"));
    _lock = std::make_unique<FileLock>(QFile::encodeName(lockPath).toStdString());
    for (;;) {
        const FileLock::Outcome outcome = _lock->tryLock();
        if (outcome == FileLock::Outcome::taken)
            break;
        if (outcome == FileLock::Outcome::failed)
            throw FileError(QStringLiteral("Could not lock %1").arg(lockPath), lockPath);
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        _check();
    }
}

void SyncCycle::_loadManifest()
{
    const QString path = QDir(_setup.remote->nodeDir()).filePath(SyncManifest::fileName());
    const SyncManifest::FolderPair pair{QDir::cleanPath(QFileInfo(_setup.localDirectory).absoluteFilePath()),
                                        _setup.folder};
    auto &cached = _setup.cachedManifest;
    if (cached && cached->path() == path && manifestStamp(*cached) == _setup.cachedStamp) {
        _manifest = std::move(*cached);
    } else {
        _manifest = SyncManifest::load(path, pair);
    }
    cached.reset();
}

// One listing's children as the cycle keys them, made on the thread that parsed the listing:
// over a large tree, keying and digesting every child is much of what a cycle does.
struct SyncCycle::Listed {
    struct Child {
        QString key; // in NFC
        RemoteItem item;
    };
    struct Refusal {
        QString key;
        QString reason;
        bool once = false; // told only the first time it is met
    };
    std::vector<Child> children;    // listing order
    std::vector<Refusal> refusals; // listing order
};

void SyncCycle::_prepareListing(const QString &directory, const QList<TahoeEntry> &entries, Listed &out)
{
    out.children.reserve(size_t(entries.size()));
    for (const TahoeEntry &entry : entries) {
        const QString &name = entry.name;
        const QString key = directory.isEmpty() ? name : directory + u'/' + name;
        // A name that cannot be one piece of a key is passed by. A backslash can: only
        // writing such a name locally is refused, later.
        if (const auto problem = SyncRules::keyPieceProblem(name)) {
            out.refusals.push_back({key, QStringLiteral("remote ") + *problem});
            continue;
        }
        if (directory.isEmpty() && name == SyncRules::scratchFolder()) {
            out.refusals.push_back({key, QStringLiteral("this name is kept for Veltra's own files on this computer"), true});
            continue;
        }
        if (!entry.isDirectory && SyncRules::isClutter(name))
            continue;
        RemoteItem item;
        item.isDirectory = entry.isDirectory;
        item.linkModTime = entry.linkModTime;
        item.size = entry.size;
        item.isMutable = entry.isMutable && !entry.isDirectory;
        if (!entry.isDirectory)
            item.version = SyncRules::remoteVersion(entry.cap, entry.linkModTime);
        out.children.push_back({SyncRules::normalizedKey(key), std::move(item)});
    }
}

void SyncCycle::_takeListing(Listed &listed, std::deque<QString> &pending)
{
    for (const Listed::Refusal &refusal : listed.refusals) {
        if (refusal.once)
            _skipOnce(refusal.key, refusal.reason);
        else
            _skip(refusal.key, refusal.reason);
    }
    // Indexed as each listing comes in, while the next ones are still on their way.
    for (Listed::Child &child : listed.children) {
        const bool isDirectory = child.item.isDirectory;
        if (isDirectory && _inScope(child.key))
            pending.push_back(child.key);
        const qsizetype before = _remoteItems.size();
        RemoteItem &item = _remoteItems[child.key];
        if (_remoteItems.size() == before) {
            item.clash = true; // two names with the same normal form
            continue;
        }
        item = std::move(child.item);
        if (!isDirectory && _inScope(child.key)) {
            if (item.isMutable)
                _mutableFiles.push_back(child.key);
            _remoteFiles.push_back(std::move(child.key));
        }
    }
}

QCoro::Task<> SyncCycle::_listRemote()
{
    std::deque<QString> pending = _foldersToList();
    QStringList standing; // folders listed for changes
    if (!_setup.changed) {
        // The grid mostly holds what was synced last: sized once, the index never grows
        // while the listings come in. Folders are about one in a hundred of the names.
        const qsizetype expected = _manifest.size() + _manifest.size() / 16;
        _remoteItems.reserve(expected);
        _remoteFiles.reserve(size_t(_manifest.size()));
    }
    // A few folders are listed at once, and the next goes out as soon as one is in: a cycle
    // over a large tree is mostly one listing after another, and the gateway prepares the
    // next while this side reads the last. Answers are taken in the order the listings went
    // out, so the outcome does not depend on which comes first.
    struct Listing {
        QString directory;
        std::shared_ptr<Listed> listed; // filled before the answer comes back
        QCoro::Task<std::optional<QList<TahoeEntry>>> answer;
    };
    std::deque<Listing> underWay;
    while (!pending.empty() || !underWay.empty()) {
        while (!pending.empty() && underWay.size() < parallelListings && _setup.going()) {
            QString directory = std::move(pending.front());
            pending.pop_front();
            auto listed = std::make_shared<Listed>();
            SyncRemote::ListingWork work = [directory, listed](const QList<TahoeEntry> &children) {
                _prepareListing(directory, children, *listed);
            };
            auto answer = _setup.remote->listDirectoryWith(_setup.folder, directory, std::move(work));
            underWay.push_back({std::move(directory), std::move(listed), std::move(answer)});
        }
        if (underWay.empty())
            break; // stopped: nothing is under way any more
        Listing listing = std::move(underWay.front());
        underWay.pop_front();
        std::optional<QList<TahoeEntry>> answer;
        std::exception_ptr failure;
        try {
            answer = co_await std::move(listing.answer);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure || !_setup.going()) {
            // Every listing under way is awaited before the cycle ends.
            for (auto &rest : underWay) {
                try {
                    co_await std::move(rest.answer);
                } catch (...) {
                }
            }
            if (failure)
                std::rethrow_exception(failure);
            _check();
        }
        if (!answer)
            continue; // gone since its parent was listed
        _takeListing(*listing.listed, pending);
        if (_setup.changed && !listing.directory.isEmpty())
            standing << listing.directory;
    }
    _check();
    // A folder listed for a change stands on the grid even when its own parent was not
    // listed: a directory this cycle empties may then go with its last file.
    for (const QString &folder : std::as_const(standing))
        if (!_remoteItems.contains(folder))
            _remoteItems[folder].isDirectory = true;
}

bool SyncCycle::_inScope(const QString &key) const
{
    if (!_setup.changed || _setup.changed->contains(key))
        return true;
    for (qsizetype slash = key.indexOf(u'/'); slash > 0; slash = key.indexOf(u'/', slash + 1))
        if (_setup.changed->contains(key.left(slash)))
            return true;
    return false;
}

std::deque<QString> SyncCycle::_foldersToList() const
{
    if (!_setup.changed)
        return {QString()};
    // The parent folder of each changed key; a changed directory is then listed with all
    // below it, as its entry in the parent's listing is in scope.
    QSet<QString> parents;
    for (const QString &key : *_setup.changed) {
        const qsizetype slash = key.lastIndexOf(u'/');
        parents.insert(slash < 0 ? QString() : key.left(slash));
    }
    QStringList sorted(parents.cbegin(), parents.cend());
    sorted.sort();
    std::deque<QString> folders;
    for (const QString &folder : sorted)
        if (folder.isEmpty() || !_inScope(folder)) // else listed below a changed one
            folders.push_back(folder);
    return folders;
}

QStringList SyncCycle::_namesBesideChanged() const
{
    // On a disk that folds names, a changed key may clash with a name beside it that did not
    // change: the names of the changed keys' folders take part as the whole walk's would.
    QStringList names;
    QSet<QString> folders;
    for (const QString &key : *_setup.changed) {
        const qsizetype slash = key.lastIndexOf(u'/');
        folders.insert(slash < 0 ? QString() : key.left(slash));
    }
    for (const QString &folder : std::as_const(folders)) {
        const QDir dir(folder.isEmpty() ? _setup.localDirectory : _setup.localDirectory + u'/' + folder);
        const QStringList entries = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &name : entries)
            names << SyncRules::normalizedKey(folder.isEmpty() ? name : folder + u'/' + name);
    }
    return names;
}

QCoro::Task<> SyncCycle::_checkMutableFiles()
{
    // Another client writing into a mutable file changes neither its capability nor its link
    // time, and its listing entry has no size: its own size, asked now and then, is what tells.
    // Only files synced before are asked (a new one is compared whole anyway), and never the
    // immutable ones, which are all Veltra itself writes.
    MutableFileChecks *checks = _setup.mutableChecks.get();
    if (!checks)
        co_return;
    checks->keepOnly([this](const QString &key) {
        const auto item = _remoteItems.constFind(key);
        return item != _remoteItems.cend() && item->isMutable;
    });
    std::vector<QString> due;
    for (const QString &key : _mutableFiles) {
        const RemoteItem &item = *_remoteItems.constFind(key);
        const SyncManifest::Record *record = _manifest.find(key);
        if (!item.clash && record && !record->isMigrated() && record->remote == item.version
            && checks->isDue(key))
            due.push_back(key);
    }
    for (size_t first = 0; first < due.size(); first += parallelListings) {
        const size_t count = std::min(parallelListings, due.size() - first);
        std::vector<QCoro::Task<std::optional<qint64>>> asks;
        for (size_t i = 0; i < count; ++i)
            asks.push_back(_setup.remote->fileSize(_setup.folder, due[first + i]));
        std::exception_ptr failure; // every answer is awaited before a failure is passed on
        for (size_t i = 0; i < count; ++i) {
            const QString &key = due[first + i];
            try {
                const std::optional<qint64> size = co_await std::move(asks[i]);
                _remoteItems[key].currentSize = size;
                checks->done(key);
            } catch (const TahoeException &error) {
                // This file's own trouble: asked again next cycle, and the listing decides now.
                if (!SyncRules::failsOnlyTheFile(error.statusCode()) && !failure)
                    failure = std::current_exception();
            } catch (...) {
                if (!failure)
                    failure = std::current_exception();
            }
        }
        if (failure)
            std::rethrow_exception(failure);
        _check();
    }
}

SyncRules::Change SyncCycle::_remoteChangeOf(const QString &key, const SyncManifest::Record *record) const
{
    const auto item = _remoteItems.constFind(key);
    return _remoteChangeOf(item == _remoteItems.cend() ? nullptr : &*item, record);
}

SyncRules::Change SyncCycle::_remoteChangeOf(const RemoteItem *item, const SyncManifest::Record *record)
{
    if (!item || item->isDirectory)
        return SyncRules::remoteChange(false, QByteArray(), std::nullopt, record);
    return SyncRules::remoteChange(true, item->version, item->linkModTime, record, item->currentSize);
}

void SyncCycle::_startWalk()
{
    // The walk only reads the disk, and the listings mostly wait on the gateway: the walk runs
    // on a worker thread meanwhile. A folder still to be made is walked once it is made.
    if (!QFileInfo(_setup.localDirectory).isDir())
        return;
    _walking = QtConcurrent::run(&SyncCycle::_walk, _setup.localDirectory, _setup.remote->nodeDir(), _setup.changed);
}

std::shared_ptr<SyncCycle::Walked> SyncCycle::_walk(QString root, QString nodeFolder,
                                                    std::optional<QSet<QString>> keys)
{
    auto walked = std::make_shared<Walked>();
    try {
        walked->tree = keys ? LocalTree::walkKeys(root, *keys, nodeFolder) : LocalTree::walk(root, nodeFolder);
    } catch (...) {
        walked->failure = std::current_exception(); // passed on where the cycle takes the walk
    }
    return walked;
}

QCoro::Task<> SyncCycle::_walkEnded()
{
    // Nothing of a cycle goes on after it ends, whatever ended it.
    if (!_walking)
        co_return;
    QFuture<std::shared_ptr<Walked>> walking = std::move(*_walking);
    _walking.reset();
    co_await walking;
}

QCoro::Task<> SyncCycle::_walkLocal(bool created)
{
    std::shared_ptr<Walked> walked;
    if (_walking) {
        QFuture<std::shared_ptr<Walked>> walking = std::move(*_walking);
        _walking.reset();
        walked = co_await walking;
        _check();
    }
    if (!walked || created) // a folder made since the walk began is walked now
        walked = _walk(_setup.localDirectory, _setup.remote->nodeDir(), _setup.changed);
    if (walked->failure)
        std::rethrow_exception(walked->failure);
    _local = std::move(walked->tree);
    // Only one cycle runs on this folder (the manifest lock), so these belong to a cycle
    // that was killed mid-download.
    for (const auto &leftover : _local.leftovers) {
        std::error_code ignored;
        fs::remove(leftover, ignored);
    }
    for (const auto &problem : _local.problems)
        _skipOnce(problem.key, problem.reason);
    _judgeLocalNames();
    for (const QString &key : _local.unreadable)
        _skip(key, QStringLiteral("the local directory cannot be read"));
    qsizetype localFiles = qsizetype(_local.files.size()) + _local.passedBy.size();
    if (localFiles == 0 && _setup.changed && !created)
        localFiles = LocalTree::holdsAnyFile(_setup.localDirectory, _setup.remote->nodeDir()) ? 1 : 0;
    _remoteDeletionsAllowed = SyncRules::remoteDeletionsAllowed(created, localFiles, _manifest.size());
}

bool SyncCycle::_belowRemoteFile(const QString &key) const
{
    for (qsizetype slash = key.indexOf(u'/'); slash > 0; slash = key.indexOf(u'/', slash + 1)) {
        const auto item = _remoteItems.constFind(key.left(slash));
        if (item != _remoteItems.cend() && !item->isDirectory && !_replaced.contains(key.left(slash)))
            return true;
    }
    return false;
}

std::optional<SyncCycle::Step> SyncCycle::_stepFor(const QString &key, const LocalTree::File *local)
{
    const auto item = _remoteItems.constFind(key);
    const bool listed = item != _remoteItems.cend();
    if (listed && item->clash) {
        _skip(key, QStringLiteral("two remote files have this name in different Unicode forms"));
        return std::nullopt;
    }
    if (local) {
        if (listed && item->isDirectory)
            return Step{key, SyncRules::Action::nothing, local, Swap::localFileRemoteDirectory};
        if (!listed && _belowRemoteFile(key))
            return std::nullopt; // its directory's name is taken by a remote file, reported there
    } else {
        if (_offDisk.contains(key))
            return std::nullopt; // reported once, when it was found
        if (_replaced.contains(key))
            return Step{key, SyncRules::Action::nothing, nullptr, Swap::remoteFileLocalDirectory};
        if (_local.nonFiles.contains(key)) {
            _skip(key, QStringLiteral("a local link or special file has the name of a remote file"));
            return std::nullopt;
        }
        if (_local.passedBy.contains(key))
            return std::nullopt; // stands locally all the same, reported by the walk
        if (_local.isBelowUnreadable(key))
            return std::nullopt; // its directory was reported once
        if (_local.isInNodeFolder(key))
            return std::nullopt; // the node folder is never synced, whatever the grid holds
    }
    const SyncManifest::Record *record = _manifest.find(key);
    const std::optional<LocalVersion> localVersion =
        local ? std::optional<LocalVersion>(local->version) : std::nullopt;
    const RemoteItem *remote = listed ? &*item : nullptr;
    const SyncRules::Situation situation{SyncRules::localChange(localVersion, record), _remoteChangeOf(remote, record),
                                         _setup.shared, _remoteDeletionsAllowed};
    Step step{key, SyncRules::decide(situation), local};
    step.remote = remote;
    return step;
}

std::vector<SyncCycle::Step> SyncCycle::_plan()
{
    std::vector<Step> steps;
    steps.reserve(_local.files.size() + _remoteFiles.size());
    // A remote file where a local directory now stands gives way first, so the directory's
    // files can go up under its name.
    for (const QString &key : _remoteFiles)
        if (_local.nonFiles.contains(key) && _isLocalDirectory(key) && !_remoteItems.value(key).clash)
            _replaced.insert(key);
    for (const QString &key : _remoteFiles)
        if (_replaced.contains(key))
            if (auto step = _stepFor(key, nullptr))
                steps.push_back(std::move(*step));
    QSet<QString> reported;
    for (const LocalTree::File &file : _local.files) {
        if (_local.conflicts.contains(file.key)) {
            if (!reported.contains(file.key)) {
                reported.insert(file.key);
                _skip(file.key, QStringLiteral("two local files have this name in different Unicode forms"));
            }
            continue;
        }
        if (auto step = _stepFor(file.key, &file))
            steps.push_back(std::move(*step));
    }
    for (const QString &key : _remoteFiles) {
        if (_local.index.contains(key) || _replaced.contains(key))
            continue;
        if (auto step = _stepFor(key, nullptr))
            steps.push_back(std::move(*step));
    }
    _weighDeletions(steps);
    return steps;
}

QStringList SyncCycle::_deletionsOf(const Step &step) const
{
    using A = SyncRules::Action;
    if (step.swap == Swap::none)
        return step.action == A::deleteRemote || step.action == A::trashLocal ? QStringList{step.key} : QStringList();
    const SyncManifest::Record *record = _manifest.find(step.key);
    if (!record)
        return {};
    if (step.swap == Swap::remoteFileLocalDirectory) // a grid file unchanged since the sync gives way
        return _remoteDeletionsAllowed && _remoteChangeOf(step.key, record) == SyncRules::Change::same
            ? QStringList{step.key}
            : QStringList();
    // A directory gone here takes its grid files along, each a deletion step of its own; a
    // local file unchanged since the sync gives way to the grid's directory.
    if (_directoryGoneHere(step.key))
        return {};
    return SyncRules::localChange(step.local->version, record) == SyncRules::Change::same ? QStringList{step.key}
                                                                                         : QStringList();
}

void SyncCycle::_weighDeletions(std::vector<Step> &steps)
{
    // Every deletion the cycle would make, on either side, is weighed together before any
    // goes out. Turned down, a deletion becomes the transfer that puts the file back on the
    // side it left, and a swap keeps both forms.
    using A = SyncRules::Action;
    QStringList candidates;
    for (const Step &step : steps)
        candidates << _deletionsOf(step);
    const auto deletions = SyncRules::planDeletions(candidates, _recordedFiles, _setup.held);
    _newlyHeld = deletions.hold;
    _held = QSet<QString>(deletions.hold.cbegin(), deletions.hold.cend());
    const QSet<QString> restore(deletions.restore.cbegin(), deletions.restore.cend());
    _restored = restore;
    QStringList heldSwaps;
    for (Step &step : steps) {
        if (step.swap != Swap::none && _held.contains(step.key))
            heldSwaps << step.key + u'/';
        if (!restore.contains(step.key))
            continue;
        if (step.swap != Swap::none)
            step.keepBoth = true;
        else if (step.action == A::deleteRemote)
            step.action = A::download;
        else if (step.action == A::trashLocal)
            step.action = A::upload;
    }
    // What lies below a held swap waits with it: neither form of the name moves yet.
    if (heldSwaps.isEmpty())
        return;
    std::erase_if(steps, [&heldSwaps](const Step &step) {
        return std::any_of(heldSwaps.cbegin(), heldSwaps.cend(),
                           [&step](const QString &prefix) { return step.key.startsWith(prefix); });
    });
}

bool SyncCycle::_directoryGoneHere(const QString &key) const
{
    // The grid's directory is all that is left of a directory deleted here.
    const QStringList below = _remoteFilesBelow(key);
    return _remoteDeletionsAllowed && !below.isEmpty()
        && std::all_of(below.cbegin(), below.cend(), [this](const QString &k) { return _unchangedAndGoneLocally(k); });
}

// Steps taken by a few workers at once, each starting the next step in plan order as soon as
// it is free, so events and starts keep the plan's order whatever finishes first.
struct SyncCycle::Batch {
    std::vector<Step> *steps = nullptr;
    size_t next = 0;
    size_t end = 0;
    std::exception_ptr failure; // what ends the cycle: no step starts after it
    QSet<QString> making;       // remote directories an upload under way is making
    std::vector<std::coroutine_handle<>> waiting;

    bool blocked(const QStringList &directories) const
    {
        return std::any_of(directories.cbegin(), directories.cend(),
                           [this](const QString &d) { return making.contains(d); });
    }
    // Awaited by a worker whose next step must wait for an upload under way.
    struct Turn {
        Batch *batch;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> worker) { batch->waiting.push_back(worker); }
        void await_resume() const noexcept {}
    };
    Turn turn() { return Turn{this}; }
    void wakeAll()
    {
        const auto workers = std::exchange(waiting, {});
        for (const auto worker : workers)
            worker.resume();
    }
};

QCoro::Task<> SyncCycle::_carryOut(std::vector<Step> steps)
{
    // A name swapping kinds between file and directory is taken alone, after everything
    // planned before it: what goes on inside that directory depends on it.
    size_t at = 0;
    while (at < steps.size()) {
        if (steps[at].swap != Swap::none) {
            co_await _take(std::move(steps[at++]));
            _check();
            _saveNowAndThen();
            continue;
        }
        size_t end = at;
        while (end < steps.size() && steps[end].swap == Swap::none)
            ++end;
        const size_t next = end;
        end = _takeBookkeeping(steps, at, end);
        _saveNowAndThen();
        co_await _takeAtOnce(&steps, at, end);
        at = next;
    }
}

size_t SyncCycle::_takeBookkeeping(std::vector<Step> &steps, size_t from, size_t to)
{
    // A cycle with nothing to move is mostly steps that only touch the manifest: done here in
    // one pass instead of one worker turn each. A record new to the manifest stays with the
    // workers, so records go into the file in the order they always did.
    using A = SyncRules::Action;
    size_t kept = from;
    for (size_t i = from; i < to; ++i) {
        Step &step = steps[i];
        bool taken = false;
        if (step.action == A::forget) {
            _check();
            _manifest.remove(step.key);
            taken = true;
        } else if (step.action == A::nothing && step.local) {
            _check();
            // As _keep records it (a walked key is never one that only this cycle wrote).
            const SyncManifest::Record record{step.local->seconds, step.local->version,
                                              step.remote ? step.remote->version : QByteArray()};
            taken = _manifest.refresh(step.key, record);
        }
        if (!taken) {
            if (kept != i)
                steps[kept] = std::move(step);
            ++kept;
        }
    }
    return kept;
}

QCoro::Task<> SyncCycle::_takeAtOnce(std::vector<Step> *steps, size_t from, size_t to)
{
    Batch batch;
    batch.steps = steps;
    batch.next = from;
    batch.end = to;
    std::vector<QCoro::Task<>> workers;
    const size_t workerCount = size_t(std::max(1, _setup.transfersAtOnce));
    while (workers.size() < workerCount && batch.next < batch.end && !batch.failure)
        workers.push_back(_worker(&batch));
    // Every worker ends before the batch goes out of scope; the first failure is passed on.
    for (QCoro::Task<> &worker : workers)
        co_await worker;
    if (batch.failure)
        std::rethrow_exception(batch.failure);
}

QCoro::Task<> SyncCycle::_worker(Batch *batch)
{
    try {
        while (!batch->failure && batch->next < batch->end) {
            _check(); // no step starts after a stop
            const Step &upNext = (*batch->steps)[batch->next];
            const QString key = upNext.key;
            const QStringList making =
                upNext.action == SyncRules::Action::upload ? _remoteDirectoriesToMake(key) : QStringList();
            if (batch->blocked(making)) {
                co_await batch->turn();
                continue;
            }
            Step step = std::move((*batch->steps)[batch->next++]);
            for (const QString &directory : making)
                batch->making.insert(directory);
            co_await _take(std::move(step));
            for (const QString &directory : making) {
                batch->making.remove(directory);
                if (_sent.contains(key))
                    _madeDirectories.insert(directory);
            }
            batch->wakeAll();
            _check();
            if (!batch->failure)
                _saveNowAndThen();
        }
    } catch (...) {
        if (!batch->failure)
            batch->failure = std::current_exception();
        batch->wakeAll();
    }
}

QStringList SyncCycle::_remoteDirectoriesToMake(const QString &key) const
{
    // A gateway makes the missing directories of a PUT's path by looking for each one and
    // creating it when absent, so two PUTs that both find one missing each make it, and the
    // later one replaces the earlier with its file. Uploads into a directory the grid does not
    // hold yet wait until the first of them has made it.
    QStringList out;
    for (qsizetype slash = key.indexOf(u'/'); slash > 0; slash = key.indexOf(u'/', slash + 1)) {
        const QString directory = key.left(slash);
        const auto item = _remoteItems.constFind(directory);
        const bool listed = item != _remoteItems.cend() && item->isDirectory && !_removed.contains(directory);
        if (!listed && !_madeDirectories.contains(directory))
            out << directory;
    }
    return out;
}

bool SyncCycle::_isTransfer(const Step &step)
{
    using A = SyncRules::Action;
    return step.swap != Swap::none || (step.action != A::nothing && step.action != A::forget);
}

bool SyncCycle::_holding() const
{
    return _setup.holding && _setup.holding();
}

void SyncCycle::_reportProgress()
{
    if (_setup.progress)
        _setup.progress(_progress);
}

void SyncCycle::_transferStarted(const QString &key)
{
    _progress.key = key;
    _progress.bytesDone = 0;
    _progress.bytesTotal = 0;
    _reportProgress();
}

void SyncCycle::_bytesMoved(const QString &key, qint64 done, qint64 total)
{
    // Of the transfers running side by side, the one named is the one measured.
    if (key != _progress.key || (done == _progress.bytesDone && total == _progress.bytesTotal))
        return;
    _progress.bytesDone = done;
    _progress.bytesTotal = total;
    _reportProgress();
}

void SyncCycle::_transferFinished()
{
    // Counted as each one ends, so transfers running side by side are each counted once.
    _progress.done = std::min(_progress.done + 1, _progress.total);
    _reportProgress();
}

QCoro::Task<> SyncCycle::_take(Step step)
{
    const bool transfer = _isTransfer(step);
    if (transfer) {
        if (_holding())
            co_return; // decided on but not started: the next cycle decides again
        _transferStarted(step.key);
    }
    // An if-chain, not a switch: g++ 12 mishandles a co_await inside switch cases.
    using A = SyncRules::Action;
    const A action = step.action;
    if (step.swap == Swap::remoteFileLocalDirectory) {
        co_await _swapRemoteFile(step);
    } else if (step.swap == Swap::localFileRemoteDirectory) {
        co_await _swapLocalFile(step);
    } else if (action == A::nothing) {
        _keep(step.key, step.local->version, _remoteItems.value(step.key).version);
    } else if (action == A::upload) {
        const fs::path path = _local.pathOf(*step.local);
        co_await _upload(step.key, path);
    } else if (action == A::download) {
        std::optional<LocalVersion> seen;
        if (step.local)
            seen = step.local->version;
        co_await _download(step.key, seen);
    } else if (action == A::deleteRemote) {
        if (_removed.contains(step.key)) // went with its directory
            _manifest.remove(step.key);
        else if (!_held.contains(step.key)) // held ones stay on both sides, and recorded, until the user chooses
            co_await _deleteRemote(step.key);
    } else if (action == A::trashLocal) {
        if (!_held.contains(step.key)) // held ones stay on both sides until the user chooses
            _trashLocal(step);
    } else if (action == A::conflict) {
        co_await _conflict(step);
    } else if (action == A::compare) {
        co_await _compare(step);
    } else if (action == A::forget) {
        _manifest.remove(step.key);
    }
    if (transfer)
        _transferFinished();
}

void SyncCycle::_keep(const QString &key, const LocalVersion &local, const QByteArray &remote)
{
    _manifest.put(key, SyncManifest::Record{local.seconds, local, remote});
    if (!_local.index.contains(key) && !_remoteItems.contains(key))
        _touched.insert(key);
}

void SyncCycle::_saveNowAndThen()
{
    // A cycle cut short (a crash, a restart) keeps what its transfers already did, so the
    // next one repeats at most a few seconds of work.
    if (_sinceSave.elapsed() < _setup.saveEvery.count() || !_manifest.isDirty())
        return;
    _flushDownloads();
    _manifest.save();
    _sinceSave.restart();
}

QCoro::Task<> SyncCycle::_finish()
{
    co_await _removeEmptiedDirectories();
    SyncRules::prune(_manifest, [this](const QString &key) {
        return _local.index.contains(key) || _local.passedBy.contains(key) || _remoteItems.contains(key)
            || _touched.contains(key) || !_inScope(key);
    });
    _check();
    _saved = true;
    if (_manifest.isDirty())
        _saveInBackground();
    else
        _stampAfter = manifestStamp(_manifest);
}

void SyncCycle::_saveInBackground()
{
    // The files are in place, and what is left is making them and their records durable: a
    // flush of a large download and a journal commit, which can take longer than the
    // transfers of a small cycle. The cycle's outcome does not wait for that. The files go
    // first, so a crash before the records are written loses only the records: the next
    // cycle finds each file with no record, and takes it as it takes any such file, keeping
    // both sides.
    auto lock = std::shared_ptr<FileLock>(std::move(_lock));
    _saving = QtConcurrent::run(&SyncCycle::_saveDurably, _setup.volume, std::exchange(_unflushed, {}),
                                _setup.localDirectory, _manifest.prepareSave(), std::move(lock));
}

SyncCycle::Saved SyncCycle::_saveDurably(std::shared_ptr<LocalVolume> volume, std::vector<QByteArray> placed,
                                         QString directory, SyncManifest::PendingSave save,
                                         std::shared_ptr<FileLock> lock)
{
    Saved saved;
    try {
        volume->flush(placed, directory);
        SyncManifest::write(save);
        saved.stamp = filesStamp(save.path, save.pairPath);
    } catch (...) {
        saved.failure = std::current_exception();
    }
    lock->release(); // only now may another cycle read the manifest
    return saved;
}

QCoro::Task<> SyncCycle::_put(QString key, QString path, qint64 total, std::optional<QString> *cap)
{
    // Named locals, not temporaries in the co_await: g++ 12 may destroy those twice.
    SyncRemote::BytesSent tell = [this, key, total](qint64 sent) { _bytesMoved(key, sent, total); };
    QCoro::Task<QString> putting = _setup.remote->uploadFile(_setup.folder, key, path, std::move(tell));
    *cap = co_await std::move(putting);
}

QCoro::Task<bool> SyncCycle::_upload(QString key, fs::path path)
{
    const QString localPath = decoded(path);
    QFile probe(localPath);
    if (!probe.open(QIODevice::ReadOnly)) {
        _skip(key, QStringLiteral("cannot be read: ") + probe.errorString());
        co_return false;
    }
    probe.close();
    // The version read before the upload is what the record may claim was sent: a file
    // written while it went up differs afterwards, and the next cycle sends it again.
    const std::optional<LocalVersion> before = LocalTree::versionOf(path);
    if (!before)
        co_return false; // gone since the walk: the next cycle sees that
    _event(SyncEventType::upload, key);
    std::optional<QString> cap;
    QCoro::Task<> putting = _put(key, localPath, before->size, &cap);
    if (!co_await _transfer(key, std::move(putting)))
        co_return false;
    _keep(key, *before, _sentVersion(key, *cap, path, *before));
    _sent.insert(key);
    co_return true;
}

QByteArray SyncCycle::_sentVersion(const QString &key, const QString &cap, const fs::path &path,
                                   const LocalVersion &before) const
{
    if (!SyncRules::isMutableCap(cap))
        return SyncRules::remoteVersion(cap, std::nullopt);
    // Written into a mutable file: the PUT answers its write capability, listings its read
    // capability, which the write left as it was. Its size is what tells later writes apart,
    // so a file that changed while it went up records nothing to tell by, and goes up again.
    const auto item = _remoteItems.constFind(key);
    if (item == _remoteItems.cend() || !item->isMutable || LocalTree::versionOf(path) != before)
        return QByteArray();
    return item->version;
}

QCoro::Task<> SyncCycle::_fetchInto(QString key, PartialFile *file)
{
    bool writeFailed = false;
    try {
        co_await _setup.remote->downloadFile(_setup.folder, key, file);
    } catch (const FileError &) {
        writeFailed = true; // the only file a download writes is this one
    }
    if (writeFailed)
        throw FileError(QStringLiteral("cannot be written: ") + file->errorString(), file->target());
}

QCoro::Task<bool> SyncCycle::_fetch(QString key, PartialFile *file)
{
    // Written beside the target under a name the walk knows, and renamed over it when whole:
    // a failure never leaves half a file, and a killed cycle's leftover is never uploaded.
    if (!file->isOpen()) {
        _skip(key, QStringLiteral("cannot be written: ") + file->errorString());
        co_return false;
    }
    const qint64 total = _remoteItems.value(key).size.value_or(0);
    qint64 written = 0;
    const QMetaObject::Connection counting = QObject::connect(
        file, &QIODevice::bytesWritten, file, [this, key, total, &written](qint64 bytes) { _bytesMoved(key, written += bytes, total); });
    const auto stopCounting = qScopeGuard([counting] { QObject::disconnect(counting); });
    QCoro::Task<> fetching = _fetchInto(key, file);
    const bool fetched = co_await _transfer(key, std::move(fetching));
    co_return fetched;
}

bool SyncCycle::_place(PartialFile &file, unsigned mode)
{
    if (!file.commit(mode))
        return false;
    _unflushed.push_back(QFile::encodeName(file.target()));
    return true;
}

void SyncCycle::_flushDownloads()
{
    // A record claims the file's size and times. Were the manifest durable before the file's
    // content, a crash could leave the file empty (a new file's blocks are given out only
    // when they are written back) with a record that takes the emptiness for a local edit,
    // and the next cycle would upload it over the grid's version. So the files go first.
    _setup.volume->flush(_unflushed, _setup.localDirectory);
    _unflushed.clear();
}

bool SyncCycle::_commit(PartialFile &file, const QString &key, const fs::path &target)
{
    // The rename means a crash leaves the old file or the new one, never half of one; the
    // content is made durable before a manifest claims it.
    if (!_place(file, newFileMode(target))) {
        _skip(key, QStringLiteral("cannot be written: ") + file.errorString());
        return false;
    }
    const auto seconds = _remoteItems.value(key).linkModTime;
    if (seconds && !LocalTree::setModificationSeconds(target, *seconds)) {
        _skip(key, QStringLiteral("could not set the modification time"));
        return false;
    }
    return true;
}

QCoro::Task<bool> SyncCycle::_download(QString key, std::optional<LocalVersion> expected)
{
    if (const auto problem = LocalTree::writeProblem(_setup.localDirectory, key)) {
        _skip(key, *problem);
        co_return false;
    }
    if (!expected && !_scratch.isEmpty()) {
        // Found before the download, or it would come down again in every cycle.
        if (const auto refusal = LocalTree::nameRefusal(_setup.localDirectory, key, *_setup.volume, _scratch,
                                                        &_acceptedNames)) {
            _skipOnce(key, *refusal);
            co_return false;
        }
    }
    const fs::path target = _pathOf(key);
    const QString targetPath = decoded(target);
    const QString directory = decoded(target.parent_path());
    if (!QFileInfo(directory).isDir() && !QDir().mkpath(directory)) {
        _skip(key, QStringLiteral("could not create its local directory"));
        co_return false;
    }
    _event(SyncEventType::download, key);
    PartialFile file(targetPath, _scratchDirectory());
    const bool fetched = co_await _fetch(key, &file);
    if (!fetched)
        co_return false;
    const RemoteItem item = _remoteItems.value(key);
    // Written to while the download ran: that edit keeps the name, the download goes beside it.
    // (Deleted meanwhile: the grid's change outweighs a deletion, as in the decision table.)
    const auto current = LocalTree::versionOf(target);
    if (current && current != expected) {
        const QString copyKey = _freeConflictKey(key);
        const fs::path copyPath = _pathOf(copyKey);
        file.retarget(decoded(copyPath));
        if (!_place(file, newFileMode(target))) {
            _skip(key, QStringLiteral("cannot be written: ") + file.errorString());
            co_return false;
        }
        if (item.linkModTime)
            LocalTree::setModificationSeconds(copyPath, *item.linkModTime);
        _manifest.put(key, SyncManifest::Record{expected ? expected->seconds : 0,
                                                expected.value_or(LocalVersion::unknown()), item.version});
        const bool copied = co_await _upload(copyKey, copyPath);
        if (copied)
            _noteKeptBoth(key, copyKey);
        co_return false;
    }
    if (!_commit(file, key, target))
        co_return false;
    const auto now = LocalTree::versionOf(target);
    if (now)
        _keep(key, *now, item.version);
    co_return true;
}

QCoro::Task<> SyncCycle::_deleteRemote(QString key)
{
    const bool deleted = co_await _removeRemote(key);
    if (deleted)
        _manifest.remove(key);
}

void SyncCycle::_trashLocal(const Step &step)
{
    // Another computer deleted it on the grid and it is as it was synced here: the deletion
    // stands, and the file goes where the user can still take it back.
    const fs::path path = _local.pathOf(*step.local);
    if (LocalTree::versionOf(path) != step.local->version)
        return; // edited since the walk: the next cycle uploads it
    _event(SyncEventType::delete_, step.key);
    QFile file(decoded(path));
    if (!file.moveToTrash()) {
        _skip(step.key, QStringLiteral("could not be moved to the trash: ") + file.errorString());
        return;
    }
    _manifest.remove(step.key);
}

QCoro::Task<> SyncCycle::_compare(Step step)
{
    // On both sides with nothing recorded (a first cycle, a joined folder): the same content
    // counts as synced, different content as a conflict. Sizes tell most apart. A file of the
    // same size whose time is the grid's to the second was put there by a sync (a download
    // takes the grid's time; the first manifest shape took it after uploads), so it counts as
    // the same without fetching; any other is fetched and compared byte for byte.
    const RemoteItem item = _remoteItems.value(step.key);
    if (item.size && *item.size != step.local->version.size) {
        co_await _conflict(std::move(step));
        co_return;
    }
    if (item.size && item.linkModTime && *item.linkModTime == step.local->version.seconds) {
        _keep(step.key, step.local->version, item.version);
        co_return;
    }
    if (const auto problem = LocalTree::writeProblem(_setup.localDirectory, step.key)) {
        _skip(step.key, *problem);
        co_return;
    }
    const fs::path target = _local.pathOf(*step.local);
    PartialFile file(decoded(target), _scratchDirectory());
    const bool fetched = co_await _fetch(step.key, &file);
    if (!fetched)
        co_return;
    file.close();
    if (sameBytes(file.fileName(), decoded(target)) && LocalTree::versionOf(target) == step.local->version) {
        _keep(step.key, step.local->version, item.version);
        co_return;
    }
    co_await _conflict(std::move(step));
}

bool SyncCycle::_moveLocalAside(const QString &key, const fs::path &from, const fs::path &to)
{
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec)
        _skip(key, QStringLiteral("could not keep the local version: ") + QString::fromLocal8Bit(ec.message()));
    return !ec;
}

QCoro::Task<> SyncCycle::_conflict(Step step)
{
    // Both sides changed: the later version keeps the name, as a one-sided change would, and
    // the other is kept beside it on both sides.
    const QString key = step.key;
    const RemoteItem item = _remoteItems.value(key);
    const QString copyKey = _freeConflictKey(key);
    const bool localLater = !item.linkModTime || step.local->version.seconds > *item.linkModTime;
    if (localLater) {
        co_await _keepRemoteAsCopy(key, copyKey);
        _check();
        if (!_manifest.contains(copyKey))
            co_return;
        const fs::path path = _local.pathOf(*step.local);
        const bool uploaded = co_await _upload(key, path);
        if (uploaded)
            _noteKeptBoth(key, copyKey);
        co_return;
    }
    const fs::path to = _pathOf(copyKey);
    if (!_moveLocalAside(key, _local.pathOf(*step.local), to))
        co_return;
    const bool copied = co_await _upload(copyKey, to);
    if (!copied)
        co_return; // the copy is a new local file: the next cycle uploads it
    _check();
    const bool downloaded = co_await _download(key, std::nullopt);
    if (downloaded)
        _noteKeptBoth(key, copyKey);
}

QCoro::Task<> SyncCycle::_keepFoldedCopies()
{
    // On this disk each of these grid files would be one file with another name: it comes
    // down as a conflict copy, and on the grid its content moves to the copy's name, so every
    // computer ends with both versions under names this disk holds apart.
    for (size_t i = 0; i < _folded.size() && !_holding(); ++i) {
        const QString key = _folded[i].first;
        const QString other = _folded[i].second;
        const QString copyKey = _freeConflictKey(key);
        _transferStarted(key);
        co_await _keepRemoteAsCopy(key, copyKey);
        _check();
        _transferFinished();
        if (!_manifest.contains(copyKey))
            continue; // not kept: the grid's file stays, and the next cycle tries again
        co_await _deleteRemote(key);
        _check();
        _saveNowAndThen();
        _noteKeptBoth(other, copyKey);
    }
}

QCoro::Task<> SyncCycle::_keepRemoteAsCopy(QString key, QString copyKey)
{
    const fs::path copyPath = _pathOf(copyKey);
    _event(SyncEventType::download, key);
    PartialFile file(decoded(copyPath), _scratchDirectory());
    const bool fetched = co_await _fetch(key, &file);
    if (!fetched)
        co_return;
    if (!_place(file, newFileMode(copyPath))) {
        _skip(key, QStringLiteral("cannot be written: ") + file.errorString());
        co_return;
    }
    const RemoteItem item = _remoteItems.value(key);
    if (item.linkModTime)
        LocalTree::setModificationSeconds(copyPath, *item.linkModTime);
    co_await _upload(copyKey, copyPath);
}

QString SyncCycle::_freeConflictKey(const QString &key)
{
    const QDateTime now = QDateTime::currentDateTime();
    for (int attempt = 1;; ++attempt) {
        const QString candidate = SyncRules::conflictKey(key, now, attempt);
        if (!_remoteItems.contains(candidate) && !_manifest.contains(candidate)
            && !Platform::linkStatus(_pathOf(candidate).c_str()))
            return candidate;
    }
}

void SyncCycle::_noteKeptBoth(const QString &key, const QString &copyKey)
{
    _event(SyncEventType::info, QStringLiteral("Kept both versions of %1: the other is %2").arg(key, copyKey));
    _keptBoth << key;
}

QCoro::Task<bool> SyncCycle::_transfer(QString key, QCoro::Task<> transfer)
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
    _check();
    if (fileError) {
        _skip(key, *fileError);
        co_return false;
    }
    co_return true;
}

bool SyncCycle::_isLocalDirectory(const QString &key) const
{
    const auto st = Platform::linkStatus(_pathOf(key).c_str());
    return st && st->kind == Platform::FileKind::Directory;
}

bool SyncCycle::_unchangedAndGoneLocally(const QString &key) const
{
    // Synced before, as the grid still holds it, and deleted here since.
    const SyncManifest::Record *record = _manifest.find(key);
    return record && !_local.index.contains(key) && _remoteChangeOf(key, record) == SyncRules::Change::same;
}

QStringList SyncCycle::_remoteFilesBelow(const QString &directory) const
{
    QStringList out;
    const QString prefix = directory + u'/';
    for (const QString &key : _remoteFiles)
        if (key.startsWith(prefix))
            out << key;
    return out;
}

QCoro::Task<bool> SyncCycle::_removeRemote(QString key)
{
    _event(SyncEventType::delete_, key);
    QCoro::Task<> deletion = _setup.remote->deleteFile(_setup.folder, key);
    const bool removed = co_await _transfer(key, std::move(deletion));
    if (removed)
        _removed.insert(key);
    co_return removed;
}

QCoro::Task<> SyncCycle::_swapRemoteFile(Step step)
{
    // The grid holds a file where a directory now stands here. Unchanged since the last sync,
    // it gives way to the directory; changed (or never synced), it is kept as a conflict copy.
    const QString key = step.key;
    if (!_remoteDeletionsAllowed) {
        _skip(key, QStringLiteral("a local directory has the name of a remote file"));
        co_return;
    }
    if (_held.contains(key))
        co_return; // until the user chooses
    const SyncManifest::Record *record = _manifest.find(key);
    const bool unchanged =
        !step.keepBoth && record && _remoteChangeOf(key, record) == SyncRules::Change::same;
    QString copyKey;
    if (!unchanged) {
        copyKey = _freeConflictKey(key);
        co_await _keepRemoteAsCopy(key, copyKey);
        _check();
        if (!_manifest.contains(copyKey))
            co_return; // reported; the grid's file stays
    }
    const bool removed = co_await _removeRemote(key);
    if (!removed)
        co_return;
    _manifest.remove(key);
    if (!copyKey.isEmpty())
        _noteKeptBoth(key, copyKey);
}

QCoro::Task<> SyncCycle::_swapLocalFile(Step step)
{
    // A file here where the grid holds a directory. When the grid's directory is all that is
    // left of a directory deleted here, the file replaces it; when the grid changed a file
    // that was synced and is unchanged here, the directory wins and the file goes to the trash;
    // otherwise both are kept, the file as a conflict copy.
    const QString key = step.key;
    if (_held.contains(key))
        co_return; // until the user chooses
    const QStringList below = _remoteFilesBelow(key);
    const auto held = [this](const QString &k) { return _held.contains(k); };
    if (std::any_of(below.cbegin(), below.cend(), held))
        co_return; // the directory's deletions wait for the user's choice, and the file with them
    // Turned down by the user, the deletions become restores: both forms are kept.
    const bool keepBoth = step.keepBoth
        || std::any_of(below.cbegin(), below.cend(), [this](const QString &k) { return _restored.contains(k); });
    if (!keepBoth && _directoryGoneHere(key)) {
        for (const QString &inside : below) {
            const bool removed = co_await _removeRemote(inside);
            if (!removed)
                co_return;
            _manifest.remove(inside);
        }
        const bool removed = co_await _removeRemote(key);
        if (!removed)
            co_return;
        const fs::path path = _local.pathOf(*step.local);
        co_await _upload(key, path);
        co_return;
    }
    const fs::path path = _local.pathOf(*step.local);
    const SyncManifest::Record *record = _manifest.find(key);
    if (!keepBoth && record && SyncRules::localChange(step.local->version, record) == SyncRules::Change::same) {
        _event(SyncEventType::delete_, key);
        QFile file(decoded(path));
        if (!file.moveToTrash())
            _skip(key, QStringLiteral("could not be moved to the trash: ") + file.errorString());
        else
            _manifest.remove(key);
        co_return;
    }
    const QString copyKey = _freeConflictKey(key);
    const fs::path to = _pathOf(copyKey);
    if (!_moveLocalAside(key, path, to))
        co_return;
    _manifest.remove(key);
    const bool copied = co_await _upload(copyKey, to);
    if (copied)
        _noteKeptBoth(key, copyKey);
}

QCoro::Task<> SyncCycle::_removeEmptiedDirectories()
{
    // Remote directories whose last files this cycle removed go too, deepest first: left
    // behind, they would stand empty on the grid and block a file of their name.
    if (_removed.isEmpty())
        co_return;
    QHash<QString, QStringList> children;
    for (auto it = _remoteItems.cbegin(); it != _remoteItems.cend(); ++it) {
        const qsizetype slash = it.key().lastIndexOf(u'/');
        children[slash < 0 ? QString() : it.key().left(slash)] << it.key();
    }
    QStringList directories;
    for (auto it = _remoteItems.cbegin(); it != _remoteItems.cend(); ++it)
        if (it->isDirectory && !_removed.contains(it.key()))
            directories << it.key();
    std::sort(directories.begin(), directories.end(),
              [](const QString &a, const QString &b) { return a.count(u'/') > b.count(u'/'); });
    for (const QString &directory : directories) {
        const QStringList inside = children.value(directory);
        const bool emptied = !inside.isEmpty()
            && std::all_of(inside.cbegin(), inside.cend(), [this](const QString &k) { return _removed.contains(k); });
        const QString prefix = directory + u'/';
        const bool filled = std::any_of(_sent.cbegin(), _sent.cend(), [&prefix](const QString &k) { return k.startsWith(prefix); });
        if (!emptied || filled || _isLocalDirectory(directory))
            continue;
        bool gone = false; // with a directory above it
        for (qsizetype slash = directory.indexOf(u'/'); slash > 0 && !gone; slash = directory.indexOf(u'/', slash + 1))
            gone = _removed.contains(directory.left(slash));
        if (gone) {
            _removed.insert(directory);
            continue;
        }
        co_await _removeRemote(directory);
        _check();
    }
}

} // namespace veltra
