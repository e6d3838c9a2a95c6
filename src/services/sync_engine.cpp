#include "services/sync_engine.h"

#include "services/capabilities.h"
#include "services/debug_log.h"
#include "services/disk_volume.h"
#include "services/held_deletions_file.h"
#include "services/mutable_file_checks.h"
#include "services/sync_cycle.h"
#include "services/sync_remote.h"
#include "services/sync_rules.h"
#include "services/tahoe_sync_remote.h"
#include "services/veltra_error.h"

#include <QDir>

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

    if (!_heldLoaded) {
        _held = HeldDeletionsFile::read(_heldPath());
        _heldLoaded = true;
    }
    const quint64 runId = _runId;
    const quint64 choicesAtStart = _choices;
    SyncCycle::Setup setup;
    setup.remote = _remote;
    setup.folder = _tahoeFolder;
    setup.localDirectory = _localDirectory;
    setup.shared = _shared;
    if (_saveEvery)
        setup.saveEvery = *_saveEvery;
    setup.held = _held;
    setup.cachedManifest = std::move(_cachedManifest);
    setup.cachedStamp = _cachedManifestStamp;
    _cachedManifest.reset(); // a cycle that fails leaves the file to the next one
    // The cycle may outlive the engine: it reaches back only while the engine lives and runs.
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
    auto cycle = std::make_unique<SyncCycle>(std::move(setup));
    const SyncCycle::Outcome outcome = co_await cycle->run();
    if (!self)
        co_return CycleOutcome::cut;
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
    cycle.reset(); // releases the manifest lock
    _inCycle = false;
    if (outcome == SyncCycle::Outcome::cut || runId != _runId || !_running)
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

void SyncEngine::_fail(const std::exception &error)
{
    // A gateway's error page may quote a capability; none may be logged or shown whole.
    const QString text = Capabilities::shortenAll(VeltraError::textOf(error));
    DebugLog::write(QStringLiteral("[sync] error: ") + text + u'\n' + VeltraError::stackTraceOf(error));
    _emitEvent(SyncEvent(SyncEventType::error, text));
    _emit(SyncState(SyncStatus::error, text));
    _scheduleNext(true);
}
