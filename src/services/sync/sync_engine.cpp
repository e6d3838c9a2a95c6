#include "services/sync/sync_engine.h"
#include "core/platform.h"

#include "core/capabilities.h"
#include "core/debug_log.h"
#include "core/veltra_error.h"
#include "services/sync/disk_volume.h"
#include "services/sync/folder_watcher.h"
#include "services/sync/held_deletions_file.h"
#include "services/sync/local_tree.h"
#include "services/sync/mutable_file_checks.h"
#include "services/sync/sync_cycle.h"
#include "services/sync/sync_remote.h"
#include "services/sync/sync_rules.h"
#include "services/sync/tahoe_sync_remote.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>

namespace veltra {

struct SyncEngine::Saving {
    QFuture<SyncCycle::Saved> future;
    quint64 number = 0;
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
      _volume(std::move(volume)),
      _mutableChecks(std::make_shared<MutableFileChecks>())
{
    _events.reserve(eventLogSize);
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &SyncEngine::_onTimer);
    _changeTimer.setSingleShot(true);
    connect(&_changeTimer, &QTimer::timeout, this, &SyncEngine::_onChangeTimer);
    _progressTimer.setSingleShot(true);
    _progressTimer.setInterval(progressEvery);
    connect(&_progressTimer, &QTimer::timeout, this, &SyncEngine::_emitProgress);
}

SyncEngine::~SyncEngine()
{
    _running = false;
    ++_runId;
    _timer.stop();
    _changeTimer.stop();
    _waitForSave();
}

QCoro::Task<> SyncEngine::start()
{
    if (_running || !_channelOpen) // running already, or disposed
        co_return;
    _running = true;
    if (_paused) {
        _emit(SyncState::pausedState());
        co_return;
    }
    _emit(SyncState::idleState());
    _ensureWatching(); // before the first walk, so nothing saved during it is missed
    QCoro::Task<> cycle = _wholeCycle();
    co_await std::move(cycle);
}

void SyncEngine::stop()
{
    _running = false;
    ++_runId;
    _timer.stop();
    _changeTimer.stop();
    if (_watcher)
        _watcher->stop();
    _changedKeys.clear();
    _changesLost = false;
    _wholeWaiting = false;
    // What follows a stop (a new engine on the folder, the program's end) must find the last
    // cycle's records on disk.
    _waitForSave();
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
    if (!_running || _paused)
        co_return;
    if (_inCycle) {
        _choiceWaiting = true; // the cycle under way may have looked before the user's change
        co_return;
    }
    _timer.stop();
    QCoro::Task<> cycle = _wholeCycle();
    co_await std::move(cycle);
}

void SyncEngine::pause()
{
    if (_paused)
        return;
    _paused = true;
    _timer.stop();
    // A cycle under way publishes the paused state when its last transfer is done.
    if (_running && !_inCycle)
        _emit(SyncState::pausedState());
}

void SyncEngine::resume()
{
    if (!_paused)
        return;
    _paused = false;
    if (!_running)
        return;
    if (_inCycle) {
        _choiceWaiting = true; // it stopped starting transfers: another cycle takes the rest
        return;
    }
    _emit(SyncState::idleState());
    syncNow(); // never fails: the cycle handles its own errors
}

QCoro::Task<> SyncEngine::settled()
{
    QCoro::Task<bool> settling = _settle();
    co_await std::move(settling);
}

QCoro::Task<bool> SyncEngine::_settle()
{
    // Every waiter awaits the same save; the first to wake takes what it left.
    if (!_saving)
        co_return true;
    QPointer<SyncEngine> self(this);
    const quint64 number = _saving->number;
    QFuture<SyncCycle::Saved> future = _saving->future;
    co_await future;
    if (!self || !_saving || _saving->number != number)
        co_return true;
    co_return _takeSaved();
}

void SyncEngine::_waitForSave()
{
    if (!_saving)
        return;
    _saving->future.waitForFinished();
    _takeSaved();
}

bool SyncEngine::_takeSaved()
{
    const SyncCycle::Saved saved = _saving->future.result();
    _saving.reset();
    if (!saved.failure) {
        if (_cachedManifest)
            _cachedManifestStamp = saved.stamp;
        return true;
    }
    // The file still holds what it held before that cycle, and the next cycle starts from it.
    _cachedManifest.reset();
    const QString text = _recordFailure(saved.failure);
    if (_running && !_paused) {
        _emit(SyncState(SyncStatus::error, text));
        _waitingAfterError = true;
        _scheduleNext(true);
    }
    return false;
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
    if (!_running || _paused)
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
    if (_inCycle) { // a cycle started by changes: the interval's follows it
        _wholeWaiting = true;
        return;
    }
    _wholeCycle(); // never fails: the cycle handles its own errors
}

QCoro::Task<> SyncEngine::_wholeCycle()
{
    QPointer<SyncEngine> self(this);
    const CycleOutcome outcome = co_await _syncCycle();
    if (!self)
        co_return;
    if (outcome == CycleOutcome::done)
        _scheduleNext();
    _afterCycle(outcome);
}

void SyncEngine::setWatcher(std::unique_ptr<FolderWatcher> watcher)
{
    if (_watcher)
        _watcher->disconnect(this);
    _watcher = std::move(watcher);
    if (!_watcher)
        return;
    connect(_watcher.get(), &FolderWatcher::changed, this, &SyncEngine::_onChanged);
    connect(_watcher.get(), &FolderWatcher::overflowed, this, &SyncEngine::_onOverflowed);
    connect(_watcher.get(), &FolderWatcher::unavailable, this, &SyncEngine::_onWatchUnavailable);
}

void SyncEngine::setQuietPeriod(std::chrono::milliseconds quiet, std::chrono::milliseconds longest)
{
    _quiet = quiet;
    _longest = longest;
}

bool SyncEngine::isWatching() const
{
    return _watcher && !_watchFailed && _watcher->isWatching();
}

void SyncEngine::_ensureWatching()
{
    // A folder the first cycle had to create is watched once it stands.
    if (!_running || !_watcher || _watchFailed || _watcher->isWatching() || !QFileInfo(_localDirectory).isDir())
        return;
    // The node folder, should it lie inside the synced folder, is never synced: the gateway's
    // own writes there start nothing.
    const QString root = QFileInfo(_localDirectory).canonicalFilePath();
    const QString node = QFileInfo(_remote->nodeDir()).canonicalFilePath();
    _nodeKey.clear();
    if (!root.isEmpty() && !node.isEmpty() && node.startsWith(root + u'/'))
        _nodeKey = node.mid(root.size() + 1);
    _watcher->watch(_localDirectory);
}

void SyncEngine::_onWatchUnavailable(const QString &reason)
{
    if (_watchFailed)
        return;
    _watchFailed = true;
    DebugLog::write(QStringLiteral("[sync] local changes are found at each interval only: ") + reason);
}

void SyncEngine::_onChanged(const QStringList &keys)
{
    if (!_running)
        return;
    bool any = false;
    for (const QString &key : keys) {
        if (!_nodeKey.isEmpty() && (key == _nodeKey || key.startsWith(_nodeKey + u'/')))
            continue;
        _changedKeys.insert(SyncRules::normalizedKey(key));
        any = true;
    }
    if (!any)
        return;
    _lastChange.start();
    _armChangeCycle(_quiet);
}

void SyncEngine::_onOverflowed()
{
    if (!_running)
        return;
    _changesLost = true;
    _lastChange.start();
    _armChangeCycle(_quiet);
}

void SyncEngine::_armChangeCycle(std::chrono::milliseconds quiet)
{
    if (!_firstChange.isValid())
        _firstChange.start();
    const auto left = _longest - std::chrono::milliseconds(_firstChange.elapsed());
    _changeTimer.start(std::max(std::chrono::milliseconds(0), std::min(quiet, left)));
}

void SyncEngine::_onChangeTimer()
{
    // Never beside a cycle (its end looks again), nor during the wait after a failed one:
    // the cycle that ends that wait looks at the whole folder.
    if (!_running || _paused || _inCycle || _waitingAfterError)
        return;
    _changeCycle(); // never fails: the cycle handles its own errors
}

QCoro::Task<> SyncEngine::_changeCycle()
{
    QPointer<SyncEngine> self(this);
    QSet<QString> keys = std::exchange(_changedKeys, {});
    const bool lost = std::exchange(_changesLost, false);
    _firstChange.invalidate();
    if (!lost) {
        _dropUnchanged(keys);
        if (keys.isEmpty())
            co_return; // Veltra's own writes, or changes undone
    }
    // Held deletions wait for the user's choice over the whole folder; lost changes and very
    // many changes are found by a whole walk.
    const bool whole = lost || !_cachedManifest || !_held.isEmpty() || keys.size() > mostChangedKeys;
    std::optional<QSet<QString>> scope; // named: g++ 12 frees a temporary here twice
    if (!whole)
        scope = std::move(keys);
    const CycleOutcome outcome = co_await _syncCycle(std::move(scope));
    if (self)
        _afterCycle(outcome);
}

void SyncEngine::_afterCycle(CycleOutcome outcome)
{
    if (!_running || _inCycle)
        return;
    _ensureWatching();
    if (_paused)
        return; // resuming runs a whole cycle
    if (outcome == CycleOutcome::failed) {
        _wholeWaiting = false; // the wait after the error stands
        return;
    }
    // The interval, or a request to sync now, came while a cycle started by changes ran.
    const bool choiceWaiting = std::exchange(_choiceWaiting, false);
    if (std::exchange(_wholeWaiting, false) || choiceWaiting) {
        _timer.start(0);
        return;
    }
    if (_changedKeys.isEmpty() && !_changesLost)
        return;
    // Changes came during the cycle: one more follows, once the folder is quiet.
    const auto since = std::chrono::milliseconds(_lastChange.elapsed());
    _armChangeCycle(since >= _quiet ? std::chrono::milliseconds(0) : _quiet - since);
}

bool SyncEngine::_asLastSynced(const QString &key) const
{
    // What the last good cycle recorded is still what stands: Veltra's own download, copy or
    // trashing made this change, or the user undid one.
    const SyncManifest &manifest = *_cachedManifest;
    const SyncManifest::Record *record = manifest.find(key);
    const auto st = Platform::linkStatus(QFile::encodeName(_localDirectory + u'/' + key).constData());
    if (!st)
        return !record;
    if (st->kind == Platform::FileKind::Regular)
        return record && record->local == LocalTree::versionOf(*st);
    if (st->kind == Platform::FileKind::Directory)
        return !record; // the files it holds are reported one by one
    return false;
}

void SyncEngine::_dropUnchanged(QSet<QString> &keys) const
{
    if (!_cachedManifest)
        return; // nothing known to compare with
    QSet<QString> gone; // neither standing nor recorded: unless files below it were
    for (auto it = keys.begin(); it != keys.end();) {
        if (!_asLastSynced(*it)) {
            ++it;
            continue;
        }
        if (!Platform::linkStatus(QFile::encodeName(_localDirectory + u'/' + *it).constData()))
            gone.insert(*it);
        it = keys.erase(it);
    }
    if (gone.isEmpty())
        return;
    for (const QString &recorded : _cachedManifest->keys())
        for (qsizetype slash = recorded.indexOf(u'/'); slash > 0; slash = recorded.indexOf(u'/', slash + 1))
            if (gone.contains(recorded.left(slash)))
                keys.insert(recorded.left(slash));
}

QCoro::Task<SyncEngine::CycleOutcome> SyncEngine::_syncCycle(std::optional<QSet<QString>> changed)
{
    if (!_running)
        co_return CycleOutcome::cut;
    QPointer<SyncEngine> self(this);
    _inCycle = true;
    const quint64 runId = _runId;
    // The last cycle's records are on disk before this one locks and reads them.
    QCoro::Task<bool> settling = _settle();
    const bool saved = co_await std::move(settling);
    if (!self)
        co_return CycleOutcome::cut;
    if (!saved || runId != _runId || !_running) {
        _inCycle = false;
        co_return saved ? CycleOutcome::cut : CycleOutcome::failed;
    }
    _waitingAfterError = false;
    if (!changed) {
        // A whole cycle looks at every change made before its walk.
        _changedKeys.clear();
        _changesLost = false;
        _firstChange.invalidate();
        _changeTimer.stop();
    }
    _emit(SyncState::syncingState());

    if (!_heldLoaded) {
        _held = HeldDeletionsFile::read(_heldPath());
        _heldLoaded = true;
    }
    const quint64 choicesAtStart = _choices;
    SyncCycle::Setup setup;
    setup.remote = _remote;
    setup.folder = _tahoeFolder;
    setup.localDirectory = _localDirectory;
    setup.shared = _shared;
    if (_saveEvery)
        setup.saveEvery = *_saveEvery;
    if (_transfersAtOnce)
        setup.transfersAtOnce = *_transfersAtOnce;
    setup.held = _held;
    setup.cachedManifest = std::move(_cachedManifest);
    setup.cachedStamp = _cachedManifestStamp;
    setup.changed = std::move(changed);
    _cachedManifest.reset(); // a cycle that fails leaves the file to the next one
    // The cycle may outlive the engine: it reaches back only while the engine lives and runs.
    _choiceWaiting = false; // this cycle sees every change made before it
    setup.going = [self, runId] { return self && self->_running && self->_runId == runId; };
    setup.emitEvent = [self](const SyncEvent &event) {
        if (self)
            self->_emitEvent(event);
    };
    setup.volume = _volume;
    setup.mutableChecks = _mutableChecks;
    // A lasting condition is told once, not in every cycle's events.
    setup.firstReport = [self](const QString &text) {
        if (!self || self->_reported.contains(text))
            return false;
        self->_reported.insert(text);
        return true;
    };
    setup.noteTraits = [self](const LocalVolume::Traits &traits) {
        if (self)
            self->_noteTraits(traits);
    };
    setup.holding = [self] { return !self || self->_paused; };
    setup.progress = [self](const SyncProgress &progress) {
        if (self)
            self->_onProgress(progress);
    };
    auto cycle = std::make_unique<SyncCycle>(std::move(setup));
    const SyncCycle::Outcome outcome = co_await cycle->run();
    if (!self)
        co_return CycleOutcome::cut;
    if (auto saving = cycle->takeSaving()) {
        _saving = std::make_unique<Saving>(Saving{std::move(*saving), ++_savings});
        // A failure is reported as soon as it is known, after this cycle's own end.
        QMetaObject::invokeMethod(this, [this] { _settle(); }, Qt::QueuedConnection);
    }
    if (outcome == SyncCycle::Outcome::done) {
        _cachedManifest = cycle->takeManifest();
        _cachedManifestStamp = cycle->manifestStampAfter();
    }
    std::exception_ptr failure = cycle->failure();
    if (outcome == SyncCycle::Outcome::done && _choices == choicesAtStart) {
        // A choice the user made while this cycle ran stands for the next one.
        const HeldDeletions next(cycle->newlyHeld());
        if (next != _held) {
            try {
                HeldDeletionsFile::write(_heldPath(), next);
                _held = next;
            } catch (...) {
                failure = std::current_exception();
            }
        }
    }
    const qsizetype skipped = cycle->skipped();
    const QString firstSkipped = cycle->firstSkipped();
    const QStringList keptBoth = cycle->keptBoth();
    cycle.reset(); // releases the manifest lock, unless its save still holds it
    _inCycle = false;
    _endProgress();
    if (outcome == SyncCycle::Outcome::cut || runId != _runId || !_running)
        co_return CycleOutcome::cut;
    if (failure) {
        const QString text = _recordFailure(failure);
        if (!_paused) {
            _emit(SyncState(SyncStatus::error, text));
            _waitingAfterError = true;
            _scheduleNext(true);
            co_return CycleOutcome::failed;
        }
    }
    if (_paused) {
        // Whatever the cycle found is in the activity; the user asked for quiet until resume.
        _emit(SyncState::pausedState());
        co_return CycleOutcome::done;
    }
    _emitEndState(skipped, firstSkipped, keptBoth);
    co_return CycleOutcome::done;
}

void SyncEngine::_emitEndState(qsizetype skipped, const QString &firstSkipped, const QStringList &keptBoth)
{
    if (!_held.isEmpty() && _held.choice == DeletionChoice::undecided) {
        _emit(SyncState(SyncStatus::error, _held.holdingText()));
    } else if (skipped > 0) {
        // Skipped files do not hold up the rest: the cycle saved its work and the next
        // one comes after the usual interval, but the user is told.
        const QString message = skipped == 1
            ? QStringLiteral("Skipped ") + firstSkipped
            : QStringLiteral("Skipped %1 items, first ").arg(skipped) + firstSkipped;
        _emit(SyncState(SyncStatus::error, message));
    } else if (!keptBoth.isEmpty()) {
        _emit(SyncState(SyncStatus::idle, QStringLiteral("Kept both versions of ") + keptBoth.first()));
    } else {
        _emit(SyncState::idleState());
    }
}

void SyncEngine::setMutableCheckInterval(std::chrono::milliseconds every)
{
    _mutableChecks->setEvery(every);
}

void SyncEngine::_noteTraits(const LocalVolume::Traits &traits)
{
    if (traits == _traits)
        return;
    _traits = traits;
    DebugLog::write(QStringLiteral("[sync] the local disk %1 upper and lower case and %2 Unicode normal forms")
                        .arg(traits.foldsCase ? QStringLiteral("folds") : QStringLiteral("tells apart"),
                             traits.foldsNormalForms ? QStringLiteral("folds") : QStringLiteral("tells apart")));
}

void SyncEngine::_onProgress(const SyncProgress &progress)
{
    _pendingProgress = progress;
    if (!_progressTimer.isActive())
        _emitProgress();
}

void SyncEngine::_emitProgress()
{
    if (!_pendingProgress || !_inCycle)
        return;
    _emit(SyncState(SyncStatus::syncing, std::nullopt, std::nullopt, std::move(*_pendingProgress)));
    _pendingProgress.reset();
    if (_progressTimer.interval() > 0) // none: every change is sent (tests)
        _progressTimer.start();
}

void SyncEngine::_endProgress()
{
    // Nothing of a finished cycle's progress may follow its end state.
    _progressTimer.stop();
    _pendingProgress.reset();
}

QString SyncEngine::_recordFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return _recordFailure(error);
    } catch (...) {
        return _recordFailure(std::runtime_error("Unknown error"));
    }
}

QString SyncEngine::_recordFailure(const std::exception &error)
{
    // A gateway's error page may quote a capability; none may be logged or shown whole.
    const QString text = Capabilities::shortenAll(VeltraError::textOf(error));
    DebugLog::write(QStringLiteral("[sync] error: ") + text + u'\n' + VeltraError::stackTraceOf(error));
    _emitEvent(SyncEvent(SyncEventType::error, text));
    return text;
}

} // namespace veltra
