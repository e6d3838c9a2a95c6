#pragma once

#include "models/held_deletions.h"
#include "models/sync_event.h"
#include "models/sync_state.h"
#include "services/sync/local_volume.h"
#include "services/sync/sync_manifest.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <deque>
#include <vector>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>

namespace veltra {

class FolderWatcher;
class LocalTree;
class MutableFileChecks;
class SyncRemote;
class TahoeClient;

// Keeps one local folder and one remote folder in step, one cycle per interval.
class SyncEngine : public QObject {
    Q_OBJECT
public:
    // The wait after a failed cycle, whatever the interval.
    static constexpr std::chrono::seconds errorWait{300};
    static constexpr qsizetype eventLogSize = 50;
    // A change starts a cycle once the folder has been quiet this long after it, or this long
    // after the first change while changes keep coming.
    static constexpr std::chrono::milliseconds quietPeriod{1000};
    static constexpr std::chrono::milliseconds longestQuiet{10000};
    // More changed paths than this are looked at by a whole cycle: one walk is cheaper then.
    static constexpr qsizetype mostChangedKeys = 5000;

    SyncEngine(QString localDirectory, std::chrono::seconds interval, TahoeClient *client, QString tahoeFolder,
               QObject *parent = nullptr);
    // The same engine over any remote side (tests serve one from memory).
    SyncEngine(QString localDirectory, std::chrono::seconds interval, std::shared_ptr<SyncRemote> remote,
               QString tahoeFolder, QObject *parent = nullptr);
    // ... and over any local disk (tests fake one that folds names as macOS volumes do).
    SyncEngine(QString localDirectory, std::chrono::seconds interval, std::shared_ptr<SyncRemote> remote,
               QString tahoeFolder, std::shared_ptr<LocalVolume> volume, QObject *parent = nullptr);
    ~SyncEngine() override;

    QCoro::Task<> start();
    void stop();
    void dispose();

    // Runs one cycle now, or right after the one under way, and arms the wait after it.
    // Paused, it does nothing.
    QCoro::Task<> syncNow();

    // A cycle reports its end once the files are in place; its records reach the disk on a
    // worker thread after that. This waits until they are there (the next cycle, stop, dispose
    // and the destructor wait for them too); a failure to write them is reported as a failed
    // cycle is.
    QCoro::Task<> settled();

    // No new transfer starts: the one under way finishes, its cycle ends as a good one and
    // saves what was done, and no cycle follows until resume. The engine publishes the
    // paused state. Calling it before start makes start begin paused.
    void pause();
    // Runs a cycle now and the timed ones after it again.
    void resume();
    bool isPaused() const { return _paused; }
    // The shortest time between two progress states of one cycle.
    static constexpr std::chrono::milliseconds progressEvery{250};
    void setProgressEvery(std::chrono::milliseconds every) { _progressTimer.setInterval(every); }

    // Remote deletions held for the user's choice (known after the first cycle).
    const HeldDeletions &heldDeletions() const { return _held; }
    // Records the user's choice for the held deletions, kept across restarts, and runs the
    // cycle that carries it out now (or right after the one under way).
    void chooseHeldDeletions(DeletionChoice choice);

    // A copy of the activity log, oldest first.
    const QList<SyncEvent> recentEvents() const;

    // The wait before the next cycle, while one is armed.
    std::optional<std::chrono::milliseconds> armedInterval() const;
    // The interval in force (never below one second).
    std::chrono::seconds interval() const { return _interval; }
    bool isCycleRunning() const { return _inCycle; }

    // Another computer may change the remote folder: a file deleted there and unchanged here
    // since the last sync goes to the local trash instead of back up.
    void setFolderShared(bool shared) { _shared = shared; }
    // How often a cycle saves what its transfers did (tests shorten it).
    void setSaveInterval(std::chrono::milliseconds every) { _saveEvery = every; }
    // How often a mutable grid file's size is asked, to see another client's writes into it.
    void setMutableCheckInterval(std::chrono::milliseconds every);
    // How many transfers a cycle runs at once (benchmarks compare; at least one).
    void setTransfersAtOnce(int count) { _transfersAtOnce = std::max(1, count); }

    // Watches the local folder from `start` on, so a change starts a cycle soon after it.
    // Without a watcher, or when the folder cannot be watched, the interval alone brings
    // local changes over.
    void setWatcher(std::unique_ptr<FolderWatcher> watcher);
    // Tests shorten the quiet period.
    void setQuietPeriod(std::chrono::milliseconds quiet, std::chrono::milliseconds longest);
    bool isWatching() const;
    // Whether changes wait for a cycle to look at them.
    bool changesPending() const { return !_changedKeys.isEmpty() || _changesLost || _changeTimer.isActive(); }

signals:
    // The state channel: delivered through the event loop, never inside the engine's own call.
    void stateChanged(const SyncState &state);
    // The channel was closed (dispose); nothing more follows.
    void stateStreamClosed();

private:
    enum class CycleOutcome { done, failed, cut };
    struct Saving;

    void _emitEvent(const SyncEvent &event);
    void _emit(const SyncState &state);
    void _scheduleNext(bool afterError = false);
    void _onTimer();
    // A cycle over the whole folder; when it ends well, the next one is scheduled.
    QCoro::Task<> _wholeCycle();
    QCoro::Task<CycleOutcome> _syncCycle(std::optional<QSet<QString>> changed = std::nullopt);
    QString _recordFailure(const std::exception &error); // logs it; answers the text shown
    QString _recordFailure(std::exception_ptr failure);
    QCoro::Task<bool> _settle(); // false when this call took a failed save
    bool _takeSaved();
    void _waitForSave();
    void _emitEndState(qsizetype skipped, const QString &firstSkipped, const QStringList &keptBoth);
    void _noteTraits(const LocalVolume::Traits &traits);
    void _ensureWatching();
    void _onChanged(const QStringList &keys);
    void _onOverflowed();
    void _onWatchUnavailable(const QString &reason);
    void _armChangeCycle(std::chrono::milliseconds quiet);
    void _onChangeTimer();
    QCoro::Task<> _changeCycle();
    void _afterCycle(CycleOutcome outcome);
    bool _asLastSynced(const QString &key) const;
    void _dropUnchanged(QSet<QString> &keys) const;
    void _onProgress(const SyncProgress &progress);
    void _emitProgress();
    void _endProgress();

    QString _localDirectory;
    QString _tahoeFolder;
    std::chrono::seconds _interval;
    std::shared_ptr<SyncRemote> _remote;
    std::shared_ptr<LocalVolume> _volume;
    std::shared_ptr<MutableFileChecks> _mutableChecks;
    std::optional<LocalVolume::Traits> _traits; // as the last cycle found them
    QList<SyncEvent> _events;
    QTimer _timer;
    bool _running = false;
    bool _channelOpen = true;
    bool _inCycle = false;
    bool _shared = false;
    std::optional<std::chrono::milliseconds> _saveEvery; // the cycle's own when unset
    std::optional<int> _transfersAtOnce;                 // the cycle's own when unset
    quint64 _runId = 0; // changes at every stop, so a cycle under way sees it was cut
    // The manifest as the last good cycle left it, reused while its file is unchanged on disk.
    std::optional<SyncManifest> _cachedManifest;
    QByteArray _cachedManifestStamp;
    std::unique_ptr<Saving> _saving; // the last good cycle's save, while on a worker thread
    quint64 _savings = 0;            // counts them, so each one's outcome is taken once
    QSet<QString> _reported; // lasting skips already told (key and reason)
    HeldDeletions _held;
    bool _heldLoaded = false;
    quint64 _choices = 0; // counts the user's choices, so a cycle sees one made while it ran
    bool _choiceWaiting = false; // made during a cycle: the next one starts at once
    bool _paused = false;
    // Progress states are sent at most once per timer period; the latest waits for the next.
    QTimer _progressTimer;
    std::optional<SyncProgress> _pendingProgress;
    QString _heldPath() const;

    std::unique_ptr<FolderWatcher> _watcher;
    bool _watchFailed = false;     // told once; the interval alone governs from then on
    QString _nodeKey;              // the node folder's key, when it lies in the synced folder
    QTimer _changeTimer;           // the quiet period after changes
    std::chrono::milliseconds _quiet = quietPeriod;
    std::chrono::milliseconds _longest = longestQuiet;
    QElapsedTimer _firstChange;    // since the first change not yet looked at
    QElapsedTimer _lastChange;
    QSet<QString> _changedKeys;    // changed since the last cycle that looked at them
    bool _changesLost = false;     // the watcher lost changes: the next look is whole
    bool _wholeWaiting = false;    // the interval came while a cycle ran
    bool _waitingAfterError = false;
};

} // namespace veltra
