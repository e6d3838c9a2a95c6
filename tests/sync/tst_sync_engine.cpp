#include "core/file_lock.h"
#include "fake_remote.h"
#include "fake_volume.h"
#include "local_files.h"
#include "services/sync/disk_volume.h"
#include "services/sync/local_tree.h"
#include "services/sync/sync_cycle.h"
#include "services/sync/sync_engine.h"
#include "services/sync/sync_manifest.h"
#include "services/sync/sync_rules.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QSysInfo>
#include <QTest>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace veltra;

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(DeletionChoice)

namespace {

// Root reads every file through CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH; with both out of the
// calling thread's effective set, permission bits refuse it as they refuse any user. Put back
// at the end of the scope.
class WithoutReadOverride {
public:
    WithoutReadOverride()
    {
        if (::syscall(SYS_capget, &_header, _saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {_saved[0], _saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        _active = ::syscall(SYS_capset, &_header, reduced) == 0;
    }
    ~WithoutReadOverride()
    {
        if (_active)
            ::syscall(SYS_capset, &_header, _saved);
    }
    bool active() const { return _active; }

private:
    __user_cap_header_struct _header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct _saved[2]{};
    bool _active = false;
};

// One engine over a local folder and an in-memory remote folder.
class Rig {
public:
    explicit Rig(std::chrono::seconds interval = 3600s, QString localName = QStringLiteral("local"))
        : local(tmp.filePath(localName)), nodeDir(tmp.filePath(QStringLiteral("node")))
    {
        QDir().mkpath(local);
        QDir().mkpath(nodeDir);
        remote = std::make_shared<FakeRemote>(nodeDir);
        engine = make(local, interval);
    }

    std::unique_ptr<SyncEngine> make(const QString &folder, std::chrono::seconds interval = 3600s,
                                     std::shared_ptr<LocalVolume> volume = std::make_shared<DiskVolume>())
    {
        auto e = std::make_unique<SyncEngine>(folder, interval, remote, QStringLiteral("Veltra"), std::move(volume));
        QObject::connect(e.get(), &SyncEngine::stateChanged, [this](const SyncState &s) { states << s; });
        return e;
    }

    // Each ends once the cycle's records are on disk too.
    bool start()
    {
        const auto out = runTask(engine->start());
        settle();
        return out.finished && !out.error;
    }
    bool cycle()
    {
        remote->ops.clear();
        const auto out = runTask(engine->syncNow());
        settle();
        return out.finished && !out.error;
    }
    void settle() const
    {
        if (engine)
            runTask(engine->settled());
        QCoreApplication::processEvents();
    }

    QString path(const QString &key) const { return local + u'/' + key; }
    void write(const QString &key, const QByteArray &data, qint64 seconds) { LocalFiles::write(path(key), data, seconds); }
    QByteArray read(const QString &key) const { return LocalFiles::read(path(key)); }
    qint64 time(const QString &key) const { return LocalFiles::time(path(key)); }
    // Both sides from short lists, every file with the same time.
    void plant(const SyncTree &here, const SyncTree &onGrid, qint64 seconds = 1000)
    {
        here.writeLocal(local, seconds);
        remote->plant(onGrid, seconds);
    }
    SyncTree localTree() const { return SyncTree::readLocal(local); }
    QString manifestPath() const { return nodeDir + QStringLiteral("/sync_manifest.json"); }
    QByteArray manifestText() const
    {
        settle();
        return manifestOnDisk();
    }
    // As it stands, a save perhaps still under way.
    QByteArray manifestOnDisk() const
    {
        QFile f(manifestPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    std::optional<qint64> recorded(const QString &key) const
    {
        const auto members = SyncManifest::parse(manifestText());
        if (members)
            for (const auto &[k, v] : *members)
                if (k == key)
                    return v;
        return std::nullopt;
    }
    QStringList events(SyncEventType type) const
    {
        QStringList out;
        for (const SyncEvent &e : engine->recentEvents())
            if (e.type == type)
                out << e.message;
        return out;
    }
    bool errorEventNames(const QString &key) const
    {
        for (const QString &m : events(SyncEventType::error))
            if (m.startsWith(key + QStringLiteral(": ")))
                return true;
        return false;
    }

    QTemporaryDir tmp;
    QString local;
    QString nodeDir;
    std::shared_ptr<FakeRemote> remote;
    std::unique_ptr<SyncEngine> engine;
    QList<SyncState> states;
};

bool setTime(const QString &path, qint64 seconds, long nanos)
{
    struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), nanos}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

QStringList sorted(QStringList l)
{
    l.sort();
    return l;
}

} // namespace

class TestSyncEngine : public QObject {
    Q_OBJECT
private slots:
    // Edge cases of the cycle ------------------------------------------------------------

    void firstCycleUploadsDownloadsAndRecords()
    {
        Rig rig;
        rig.write(QStringLiteral("local.txt"), "L", 1000);
        rig.write(QStringLiteral("same.txt"), "S", 3000);
        rig.remote->put(QStringLiteral("same.txt"), "S", 3000);
        rig.remote->put(QStringLiteral("remote.txt"), "R", 2000);
        rig.remote->put(QStringLiteral("untimed.txt"), "U", std::nullopt);
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        QVERIFY(rig.start());
        // same.txt has the grid's size and time: it counts as synced without a transfer.
        QCOMPARE(sorted(rig.remote->transfers()),
                 (QStringList{"GET remote.txt", "GET untimed.txt", "PUT local.txt"}));
        QCOMPARE(sorted(rig.events(SyncEventType::download)), (QStringList{"remote.txt", "untimed.txt"}));
        QCOMPARE(rig.recorded(QStringLiteral("local.txt")), 1000);
        QCOMPARE(rig.recorded(QStringLiteral("same.txt")), 3000);
        QCOMPARE(rig.read(QStringLiteral("remote.txt")), QByteArray("R"));
        QCOMPARE(rig.time(QStringLiteral("remote.txt")), 2000);
        QCOMPARE(rig.recorded(QStringLiteral("remote.txt")), 2000);
        QVERIFY(rig.recorded(QStringLiteral("untimed.txt")) >= before);
        QCOMPARE(rig.events(SyncEventType::upload), QStringList{"local.txt"});
        QList<SyncState> states = rig.states; // the progress between is its own test's
        states.removeIf([](const SyncState &s) { return s.progress.has_value(); });
        QCOMPARE(states, (QList<SyncState>{SyncState::idleState(), SyncState::syncingState(), SyncState::idleState()}));
        QCOMPARE(rig.engine->armedInterval(), std::optional<std::chrono::milliseconds>(3600s));
    }

    // Each side is judged against its own record: the clocks of the two sides never meet.
    void changedSideWinsWhateverItsTime()
    {
        Rig rig;
        rig.write(QStringLiteral("up.txt"), "v1", 1000);
        rig.remote->put(QStringLiteral("down.txt"), "v1", 1000);
        rig.remote->put(QStringLiteral("untimed.txt"), "v1", std::nullopt);
        QVERIFY(rig.start());
        rig.write(QStringLiteral("up.txt"), "v2 local", 900);
        rig.remote->put(QStringLiteral("down.txt"), "v2 remote", 500);
        rig.remote->put(QStringLiteral("untimed.txt"), "v2 untimed", std::nullopt);
        QVERIFY(rig.cycle());
        QCOMPARE(sorted(rig.remote->transfers()), (QStringList{"GET down.txt", "GET untimed.txt", "PUT up.txt"}));
        QCOMPARE(rig.remote->find(QStringLiteral("up.txt"))->data, QByteArray("v2 local"));
        QCOMPARE(rig.time(QStringLiteral("up.txt")), 900); // never rewritten
        QCOMPARE(rig.read(QStringLiteral("down.txt")), QByteArray("v2 remote"));
        QCOMPARE(rig.time(QStringLiteral("down.txt")), 500);
        QCOMPARE(rig.read(QStringLiteral("untimed.txt")), QByteArray("v2 untimed"));
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
    }

    void deletionsFollowTheManifest()
    {
        Rig rig;
        rig.write(QStringLiteral("a.txt"), "a", 1000);
        rig.write(QStringLiteral("b.txt"), "b", 1000);
        rig.write(QStringLiteral("c.txt"), "c", 1000);
        rig.write(QStringLiteral("keep.txt"), "k", 1000);
        QVERIFY(rig.start());
        QFile::remove(rig.path(QStringLiteral("a.txt"))); // deleted locally
        rig.remote->root.children.remove(QStringLiteral("b.txt")); // deleted remotely
        QFile::remove(rig.path(QStringLiteral("c.txt"))); // deleted on both sides
        rig.remote->root.children.remove(QStringLiteral("c.txt"));
        QVERIFY(rig.cycle());
        QCOMPARE(sorted(rig.remote->transfers()), (QStringList{"DELETE a.txt", "PUT b.txt"}));
        QCOMPARE(rig.events(SyncEventType::delete_), QStringList{"a.txt"});
        QVERIFY(!rig.remote->has(QStringLiteral("a.txt")));
        QCOMPARE(rig.read(QStringLiteral("b.txt")), QByteArray("b"));
        QCOMPARE(rig.recorded(QStringLiteral("a.txt")), std::nullopt);
        QCOMPARE(rig.recorded(QStringLiteral("c.txt")), std::nullopt);
        QCOMPARE(sorted(SyncManifest::load(rig.manifestPath()).keys()), (QStringList{"b.txt", "keep.txt"}));
    }

    void missingLocalFolderIsCreatedWithAnInfoEvent()
    {
        Rig rig;
        QDir(rig.local).removeRecursively();
        const QString configured = rig.local + QStringLiteral("/deeper/still");
        rig.engine = rig.make(configured);
        QVERIFY(rig.start());
        QVERIFY(QFileInfo(configured).isDir());
        QCOMPARE(rig.events(SyncEventType::info), QStringList{"Created local directory: " + configured});
    }

    // The walk goes on beside the listings: a folder removed meanwhile is made again and
    // walked afresh, so the grid's files come back rather than passing for still there.
    void folderRemovedDuringTheListingsIsMadeAgain()
    {
        Rig rig;
        rig.write(QStringLiteral("a.txt"), "a", 1000);
        rig.write(QStringLiteral("sub/b.txt"), "b", 1000);
        QVERIFY(rig.start());
        bool removed = false;
        rig.remote->onOp = [&](const QString &op) {
            if (!removed && op.startsWith(u"LIST"))
                removed = QDir(rig.local).removeRecursively();
        };
        QVERIFY(rig.cycle());
        rig.remote->onOp = nullptr;
        QVERIFY(removed);
        QCOMPARE(rig.events(SyncEventType::info).last(), "Created local directory: " + rig.local);
        QCOMPARE(rig.read(QStringLiteral("a.txt")), QByteArray("a"));
        QCOMPARE(rig.read(QStringLiteral("sub/b.txt")), QByteArray("b"));
        QVERIFY(rig.remote->has(QStringLiteral("a.txt")));
        QVERIFY(rig.remote->has(QStringLiteral("sub/b.txt")));
    }

    void failedTransferKeepsTheManifestAndWaits300Seconds()
    {
        Rig rig(5s);
        rig.write(QStringLiteral("a.txt"), "a", 1000);
        QVERIFY(rig.start());
        const QByteArray manifestBefore = rig.manifestText();
        rig.write(QStringLiteral("b.txt"), "b", 1000);
        rig.write(QStringLiteral("c.txt"), "c", 1000);
        rig.remote->failWithTransport << QStringLiteral("PUT b.txt");
        LogCapture log;
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList{"PUT b.txt"}); // c.txt never started
        QCOMPARE(rig.manifestText(), manifestBefore);
        const QString text = QStringLiteral("Connection refused");
        const QList<SyncEvent> events = rig.engine->recentEvents();
        QCOMPARE(events.last().type, SyncEventType::error);
        QCOMPARE(events.last().message, text);
        QCOMPARE(events[events.size() - 2].message, QStringLiteral("b.txt"));
        QCOMPARE(rig.states.last(), SyncState(SyncStatus::error, text));
        QVERIFY(log.contains(QStringLiteral("[sync] error: ") + text + u'\n'));
        QCOMPARE(rig.engine->armedInterval(), std::optional<std::chrono::milliseconds>(SyncEngine::errorWait));
        QCOMPARE(SyncEngine::errorWait, 300s);
    }

    // An answer about one file skips that file; trouble with the gateway or a directory ends
    // the cycle. Each row breaks one request of a cycle that uploads b.txt and c.txt,
    // downloads r.txt and deletes d.txt.
    void oneBadFileDoesNotStallTheFolder_data()
    {
        QTest::addColumn<QString>("op");
        QTest::addColumn<int>("status"); // 0: the connection is refused
        QTest::addColumn<QString>("skipped"); // the key skipped; empty when the cycle ends
        QTest::newRow("upload refused with 500 -> skipped") << "PUT b.txt" << 500 << "b.txt";
        QTest::newRow("upload meets a file in the way (409) -> skipped") << "PUT b.txt" << 409 << "b.txt";
        QTest::newRow("download of a gone file (410) -> skipped") << "GET r.txt" << 410 << "r.txt";
        QTest::newRow("download not found (404) -> skipped") << "GET r.txt" << 404 << "r.txt";
        QTest::newRow("deletion refused with 500 -> skipped") << "DELETE d.txt" << 500 << "d.txt";
        QTest::newRow("upload answered 503 (gateway in trouble) -> cycle ends") << "PUT b.txt" << 503 << "";
        QTest::newRow("upload, connection refused -> cycle ends") << "PUT b.txt" << 0 << "";
        QTest::newRow("download, connection refused -> cycle ends") << "GET r.txt" << 0 << "";
        QTest::newRow("listing a directory fails with 500 -> cycle ends") << "LIST sub" << 500 << "";
        QTest::newRow("listing answered 410 -> cycle ends") << "LIST " << 410 << "";
        QTest::newRow("making the folder fails with 500 -> cycle ends") << "ENSURE" << 500 << "";
    }
    void oneBadFileDoesNotStallTheFolder()
    {
        QFETCH(QString, op);
        QFETCH(int, status);
        QFETCH(QString, skipped);
        Rig rig;
        rig.write(QStringLiteral("a.txt"), "a", 1000);
        rig.write(QStringLiteral("d.txt"), "d", 1000);
        rig.write(QStringLiteral("sub/s.txt"), "s", 1000);
        QVERIFY(rig.start());
        const QByteArray manifestBefore = rig.manifestText();
        rig.write(QStringLiteral("b.txt"), "b", 1000);
        rig.write(QStringLiteral("c.txt"), "c", 1000);
        QFile::remove(rig.path(QStringLiteral("d.txt")));
        rig.remote->put(QStringLiteral("r.txt"), "r", 2000);
        if (status)
            rig.remote->failWithStatus.insert(op, status);
        else
            rig.remote->failWithTransport << op;
        QVERIFY(rig.cycle());

        if (skipped.isEmpty()) {
            QCOMPARE(rig.manifestText(), manifestBefore);
            QCOMPARE(rig.engine->armedInterval(), std::optional<std::chrono::milliseconds>(SyncEngine::errorWait));
            QCOMPARE(rig.states.last().status, SyncStatus::error);
            QVERIFY(!rig.states.last().message->startsWith(QStringLiteral("Skipped")));
            return;
        }
        // Every other transfer ran, and the cycle's work was kept.
        QCOMPARE(sorted(rig.remote->transfers()),
                 (QStringList{"DELETE d.txt", "GET r.txt", "PUT b.txt", "PUT c.txt"}));
        const QString reason = QStringLiteral(": TahoeException(%1): boom").arg(status);
        QCOMPARE(rig.events(SyncEventType::error), QStringList{skipped + reason});
        QCOMPARE(rig.states.last(), SyncState(SyncStatus::error, QStringLiteral("Skipped ") + skipped + reason));
        QCOMPARE(rig.engine->armedInterval(), std::optional<std::chrono::milliseconds>(3600s));
        for (const QString key : {"b.txt", "c.txt", "r.txt"})
            QCOMPARE(rig.recorded(key).has_value(), key != skipped);
        QCOMPARE(rig.recorded(QStringLiteral("d.txt")).has_value(), skipped == u"d.txt"); // tried again next time
        QCOMPARE(QFile::exists(rig.path(QStringLiteral("r.txt"))), skipped != u"r.txt");
    }

    // Held mass deletions ------------------------------------------------------------------

    // 150 of 200 recorded files gone at once (a disk unmounted inside the folder, say): their
    // deletions are held, the rest of the cycle runs, and the user's choice is carried out.
    void massDeletionIsHeldUntilTheUserChooses_data()
    {
        QTest::addColumn<DeletionChoice>("choice");
        QTest::newRow("delete on the grid") << DeletionChoice::deleteOnGrid;
        QTest::newRow("restore here") << DeletionChoice::restoreHere;
    }
    void massDeletionIsHeldUntilTheUserChooses()
    {
        QFETCH(DeletionChoice, choice);
        Rig rig;
        for (int i = 0; i < 200; ++i)
            rig.write(QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "x", 1000);
        QVERIFY(rig.start());
        for (int i = 0; i < 150; ++i)
            QFile::remove(rig.path(QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0'))));
        rig.write(QStringLiteral("new.txt"), "n", 1000);
        rig.remote->put(QStringLiteral("theirs.txt"), "t", 2000);

        for (int round = 0; round < 2; ++round) {
            QVERIFY(rig.cycle());
            QCOMPARE(rig.events(SyncEventType::delete_), QStringList());
            QCOMPARE(rig.remote->find(QString())->children.size(), 202);
            QCOMPARE(rig.states.last(),
                     SyncState(SyncStatus::error, QStringLiteral("Holding 150 deletions — open Settings to confirm")));
            QCOMPARE(rig.engine->heldDeletions().count(), 150);
            QCOMPARE(rig.engine->heldDeletions().keys.first(), QStringLiteral("f000.txt"));
            QVERIFY(rig.recorded(QStringLiteral("f000.txt")).has_value());
        }
        QVERIFY(rig.remote->has(QStringLiteral("new.txt"))); // the rest of the cycle ran
        QCOMPARE(rig.read(QStringLiteral("theirs.txt")), QByteArray("t"));

        rig.remote->ops.clear();
        rig.engine->chooseHeldDeletions(choice); // runs the next cycle now
        QTRY_COMPARE_WITH_TIMEOUT(rig.remote->transfers().size(), 150, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.engine->isCycleRunning(), 30000);
        QCoreApplication::processEvents();
        QCOMPARE(rig.states.last(), SyncState::idleState());
        QVERIFY(rig.engine->heldDeletions().isEmpty());
        QVERIFY(!QFile::exists(rig.nodeDir + QStringLiteral("/sync_held_deletions.json")));
        if (choice == DeletionChoice::deleteOnGrid) {
            QCOMPARE(rig.remote->transfers().first(), QStringLiteral("DELETE f000.txt"));
            QCOMPARE(rig.remote->find(QString())->children.size(), 52);
            QCOMPARE(rig.recorded(QStringLiteral("f000.txt")), std::nullopt);
        } else {
            QCOMPARE(rig.remote->transfers().first(), QStringLiteral("GET f000.txt"));
            QCOMPARE(rig.read(QStringLiteral("f149.txt")), QByteArray("x"));
            QCOMPARE(rig.remote->find(QString())->children.size(), 202);
        }
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
    }

    // Every kind of deletion a cycle would make counts toward the hold, on either side: grid
    // deletions taken here in a shared folder (to the trash), and the files that give way when a
    // name turns from file to directory or back. Held, nothing moves at all; chosen, they go
    // out, or both sides keep everything.
    void everyKindOfDeletionIsHeld_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<DeletionChoice>("choice");
        QTest::addColumn<int>("filesAfter"); // on each side, once the choice is carried out
        const QStringList kinds{QStringLiteral("deleted on the grid, shared folder"),
                                QStringLiteral("local directories replace grid files"),
                                QStringLiteral("grid directories replace local files"),
                                QStringLiteral("local files replace grid directories")};
        const int deleted[] = {50, 200, 200, 200};
        const int restored[] = {200, 350, 350, 350};
        for (int i = 0; i < kinds.size(); ++i) {
            QTest::newRow(qPrintable(kinds[i] + QStringLiteral(", delete"))) << kinds[i] << DeletionChoice::deleteOnGrid << deleted[i];
            QTest::newRow(qPrintable(kinds[i] + QStringLiteral(", restore"))) << kinds[i] << DeletionChoice::restoreHere << restored[i];
        }
    }
    void everyKindOfDeletionIsHeld()
    {
        QFETCH(QString, kind);
        QFETCH(DeletionChoice, choice);
        QFETCH(int, filesAfter);
        Rig rig;
        QVERIFY(QDir().mkpath(rig.tmp.filePath(QStringLiteral("xdg"))));
        qputenv("XDG_DATA_HOME", rig.tmp.filePath(QStringLiteral("xdg")).toUtf8());
        const bool directories = kind.startsWith(u"local files");
        const auto name = [directories](int i) {
            return QStringLiteral("f%1").arg(i, 3, 10, QLatin1Char('0')) + (directories ? QString() : QStringLiteral(".txt"));
        };
        for (int i = 0; i < 200; ++i)
            rig.write(directories ? name(i) + QStringLiteral("/a.txt") : name(i), "x", 1000);
        rig.engine->setFolderShared(kind.startsWith(u"deleted"));
        QVERIFY(rig.start());
        for (int i = 0; i < 150; ++i) {
            if (kind.startsWith(u"deleted")) {
                rig.remote->root.children.remove(name(i));
            } else if (kind.startsWith(u"local directories")) {
                QFile::remove(rig.path(name(i)));
                rig.write(name(i) + QStringLiteral("/inner.txt"), "inside", 2000);
            } else if (kind.startsWith(u"grid directories")) {
                rig.remote->root.children.remove(name(i));
                rig.remote->put(name(i) + QStringLiteral("/inner.txt"), "inside", 2000);
            } else {
                QVERIFY(QDir(rig.path(name(i))).removeRecursively());
                rig.write(name(i), "now a file", 2000);
            }
        }
        const SyncTree localBefore = rig.localTree();
        const SyncTree remoteBefore = rig.remote->tree();

        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
        QCOMPARE(rig.localTree(), localBefore);
        QCOMPARE(rig.remote->tree(), remoteBefore);
        QCOMPARE(rig.events(SyncEventType::delete_), QStringList());
        QCOMPARE(rig.events(SyncEventType::error), QStringList());
        QCOMPARE(rig.states.last(), SyncState(SyncStatus::error, QStringLiteral("Holding 150 deletions — open Settings to confirm")));

        rig.engine->chooseHeldDeletions(choice); // runs the next cycle now
        QTRY_VERIFY_WITH_TIMEOUT(rig.engine->heldDeletions().isEmpty(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.engine->isCycleRunning(), 30000);
        QVERIFY(rig.cycle());
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
        qunsetenv("XDG_DATA_HOME");
        QCOMPARE(rig.localTree(), rig.remote->tree());
        QCOMPARE(rig.localTree().fileCount(), filesAfter);
        QCOMPARE(rig.states.last(), SyncState::idleState());
    }

    // A hold and a choice outlive the engine: a restart neither deletes what is held (even
    // when fewer files are missing now) nor forgets a choice made before it.
    void heldDeletionsSurviveARestart()
    {
        Rig rig;
        for (int i = 0; i < 200; ++i)
            rig.write(QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "x", 1000);
        QVERIFY(rig.start());
        for (int i = 0; i < 150; ++i)
            QFile::remove(rig.path(QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0'))));
        QVERIFY(rig.cycle());
        QCOMPARE(rig.engine->heldDeletions().count(), 150);
        const QString heldFile = rig.nodeDir + QStringLiteral("/sync_held_deletions.json");
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(heldFile).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, mode_t(0600));

        // Most files come back; the 50 still missing are below the threshold but stay held.
        rig.engine->dispose();
        for (int i = 0; i < 100; ++i)
            rig.write(QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')), "x", 1000);
        rig.engine = rig.make(rig.local);
        rig.remote->ops.clear();
        QVERIFY(rig.start());
        QCOMPARE(rig.events(SyncEventType::delete_), QStringList());
        QVERIFY(!rig.remote->transfers().join(u' ').contains(QStringLiteral("DELETE")));
        rig.remote->ops.clear(); // the files written back went up again
        QCOMPARE(rig.engine->heldDeletions().count(), 50);
        QCOMPARE(rig.states.last().message, QStringLiteral("Holding 50 deletions — open Settings to confirm"));

        // A choice made while the engine is stopped is carried out by the next one.
        rig.engine->stop();
        rig.engine->chooseHeldDeletions(DeletionChoice::deleteOnGrid);
        QCOMPARE(rig.remote->transfers(), QStringList());
        rig.engine->dispose();
        rig.engine = rig.make(rig.local);
        rig.remote->ops.clear();
        QVERIFY(rig.start());
        QCOMPARE(rig.remote->transfers().size(), 50);
        QCOMPARE(rig.remote->transfers().first(), QStringLiteral("DELETE f100.txt"));
        QCOMPARE(rig.states.last(), SyncState::idleState());
    }

    // The node folder ------------------------------------------------------------------------

    // A node folder inside the sync folder holds the root write capability: the walk passes it
    // by however its path is spelt, and a copy of it already on the grid is not fetched back.
    void nodeFolderInsideTheSyncFolderIsNeverSynced_data()
    {
        QTest::addColumn<QString>("spelling");
        QTest::newRow("plain") << QStringLiteral("local/node");
        QTest::newRow("trailing slash") << QStringLiteral("local/node/");
        QTest::newRow("dot pieces") << QStringLiteral("local/./sub/../node");
        QTest::newRow("through a link") << QStringLiteral("link/node");
        QTest::newRow("deeper") << QStringLiteral("local/sub/node");
    }
    void nodeFolderInsideTheSyncFolderIsNeverSynced()
    {
        QFETCH(QString, spelling);
        Rig rig;
        QVERIFY(QFile::link(rig.local, rig.tmp.filePath(QStringLiteral("link"))));
        QDir().mkpath(rig.local + QStringLiteral("/sub"));
        const QString nodeKey = spelling.endsWith(QStringLiteral("sub/node")) ? QStringLiteral("sub/node")
                                                                               : QStringLiteral("node");
        rig.write(nodeKey + QStringLiteral("/tahoe.cfg"), "[node]\n", 1000);
        rig.write(nodeKey + QStringLiteral("/private/aliases"), "tahoe: URI:DIR2:secret\n", 1000);
        rig.write(QStringLiteral("a.txt"), "A", 1000);
        rig.engine->dispose();
        rig.remote = std::make_shared<FakeRemote>(rig.tmp.filePath(spelling));
        rig.remote->put(nodeKey + QStringLiteral("/private/aliases"), "leaked earlier", 2000);
        rig.engine = rig.make(rig.local);

        for (int round = 0; round < 2; ++round) {
            QVERIFY(round == 0 ? rig.start() : rig.cycle());
            QCOMPARE(rig.remote->transfers(), round == 0 ? QStringList{"PUT a.txt"} : QStringList());
            QCOMPARE(rig.states.last(), SyncState::idleState());
        }
        QCOMPARE(rig.read(nodeKey + QStringLiteral("/private/aliases")), QByteArray("tahoe: URI:DIR2:secret\n"));
        QCOMPARE(rig.recorded(nodeKey + QStringLiteral("/tahoe.cfg")), std::nullopt);
    }

    // A sync folder that is the node folder, or lies inside it, is refused before anything moves.
    void syncFolderInsideTheNodeFolderFailsTheCycle_data()
    {
        QTest::addColumn<QString>("localName");
        QTest::newRow("the node folder itself") << QStringLiteral("node");
        QTest::newRow("inside it") << QStringLiteral("node/private/sync");
    }
    void syncFolderInsideTheNodeFolderFailsTheCycle()
    {
        QFETCH(QString, localName);
        Rig rig(3600s, localName);
        rig.write(QStringLiteral("a.txt"), "A", 1000);
        rig.remote->put(QStringLiteral("b.txt"), "B", 1000);
        QVERIFY(rig.start());
        QCOMPARE(rig.remote->transfers(), QStringList());
        const QString message =
            QStringLiteral("The sync folder can't contain the node folder, or lie inside it — choose another folder.");
        QCOMPARE(rig.states.last(), SyncState(SyncStatus::error, message));
        QCOMPARE(rig.events(SyncEventType::error), QStringList{message});
    }

    // Activity log and state channel ------------------------------------------------------

    void activityLogKeepsTheLast50()
    {
        Rig rig;
        QCOMPARE(rig.engine->recentEvents().size(), 0);
        for (int i = 0; i < 51; ++i)
            rig.write(QStringLiteral("f%1.txt").arg(i, 2, 10, QChar(u'0')), "x", 1000);
        QVERIFY(rig.start());
        const QList<SyncEvent> events = rig.engine->recentEvents();
        QCOMPARE(events.size(), 50);
        const QStringList puts = rig.remote->transfers(); // in the order the events were logged
        QCOMPARE(puts.size(), 51);
        for (int i = 0; i < 50; ++i)
            QCOMPARE(QStringLiteral("PUT ") + events[i].message, puts[i + 1]); // the first one was pushed out

        rig.write(QStringLiteral("z.txt"), "z", 1000);
        QVERIFY(rig.cycle());
        QCOMPARE(QStringLiteral("PUT ") + events.last().message, puts.last()); // a copy, not a view
        QCOMPARE(rig.engine->recentEvents().last().message, QStringLiteral("z.txt"));
    }

    void statesArriveLaterThroughTheEventLoop()
    {
        Rig rig;
        QVERIFY(rig.start());
        rig.states.clear();
        rig.engine->stop();
        QCOMPARE(rig.states.size(), 0); // never inside the engine's own call
        QCoreApplication::processEvents();
        QCOMPARE(rig.states, QList<SyncState>{SyncState::idleState()});
    }

    void disposeClosesTheChannel()
    {
        Rig rig;
        QVERIFY(rig.start());
        QSignalSpy closed(rig.engine.get(), &SyncEngine::stateStreamClosed);
        rig.states.clear();
        rig.engine->dispose();
        rig.engine->stop();
        rig.engine->dispose();
        QCoreApplication::processEvents();
        QCOMPARE(rig.states, QList<SyncState>{SyncState::idleState()});
        QCOMPARE(closed.size(), 1);
        rig.remote->ops.clear();
        QVERIFY(runTask(rig.engine->start()).finished);
        QCoreApplication::processEvents();
        QCOMPARE(rig.states.size(), 1); // nothing after the close
        QCOMPARE(rig.remote->ops, QStringList()); // and a disposed engine stays down
        QCOMPARE(closed.size(), 1);
    }

    void startTwiceDoesNothingAndStopCancelsTheWait()
    {
        Rig rig;
        QVERIFY(rig.start());
        rig.remote->ops.clear();
        QVERIFY(rig.start());
        QCOMPARE(rig.remote->ops, QStringList());
        QVERIFY(rig.engine->armedInterval());
        rig.engine->stop();
        QCOMPARE(rig.engine->armedInterval(), std::nullopt);
    }

    void timerRunsTheNextCycle()
    {
        Rig rig(1s);
        QVERIFY(rig.start());
        QVERIFY(waitUntil([&] { return rig.states.count(SyncState::syncingState()) >= 2; }, 15s));
        QVERIFY(waitUntil([&] { return rig.engine->armedInterval().has_value(); }, 15s));
    }

    // Pause, resume, sync now -------------------------------------------------------------

    void pauseLetsTheTransferUnderWayFinishAndRecordsIt()
    {
        Rig rig;
        QStringList keys;
        for (int i = 0; i < SyncCycle::transfersAtOnce + 2; ++i)
            keys << QStringLiteral("f%1.txt").arg(i);
        for (const QString &key : keys)
            rig.write(key, key.toUtf8(), 1000);
        rig.remote->pauseAt = QStringLiteral("PUT "); // the uploads that come first
        auto running = rig.engine->start();
        QVERIFY(waitUntil([&] { return rig.remote->inFlight == SyncCycle::transfersAtOnce; }));
        rig.engine->pause();
        rig.remote->pauseAt.clear();
        QVERIFY(waitUntil([&] { return !rig.engine->isCycleRunning(); }));
        QCoreApplication::processEvents();
        const QStringList sent = rig.remote->transfers();
        QCOMPARE(sent.size(), SyncCycle::transfersAtOnce); // no other transfer started
        for (const QString &op : sent)
            QCOMPARE(rig.recorded(op.mid(4)), 1000); // what finished is kept
        QCOMPARE(rig.states.last(), SyncState::pausedState());
        QCOMPARE(rig.engine->armedInterval(), std::nullopt); // and no cycle follows

        rig.remote->ops.clear();
        QVERIFY(runTask(rig.engine->syncNow()).finished);
        QCOMPARE(rig.remote->ops, QStringList()); // paused: nothing runs

        rig.engine->resume();
        QVERIFY(waitUntil([&] { return rig.engine->armedInterval().has_value(); }));
        QCOMPARE(rig.remote->transfers().size(), 2); // the other two
        for (const QString &key : keys)
            QCOMPARE(rig.recorded(key), 1000);
        QCoreApplication::processEvents();
        QCOMPARE(rig.states.last(), SyncState::idleState());
    }

    void pausedBeforeStartRunsNothing()
    {
        Rig rig;
        rig.write(QStringLiteral("a.txt"), "a", 1000);
        rig.engine->pause();
        QVERIFY(rig.start());
        QCOMPARE(rig.remote->ops, QStringList());
        QCOMPARE(rig.states, QList<SyncState>{SyncState::pausedState()});
        QCOMPARE(rig.engine->armedInterval(), std::nullopt);
        rig.engine->resume();
        QVERIFY(waitUntil([&] { return rig.remote->has(QStringLiteral("a.txt")); }));
    }

    void syncNowDuringACycleRunsOneRightAfter()
    {
        Rig rig;
        rig.write(QStringLiteral("a.txt"), "a", 1000);
        rig.remote->pauseAt = QStringLiteral("PUT a.txt");
        auto running = rig.engine->start();
        QVERIFY(waitUntil([&] { return rig.engine->isCycleRunning() && !rig.remote->transfers().isEmpty(); }));
        rig.write(QStringLiteral("b.txt"), "b", 1000); // after the walk
        QVERIFY(runTask(rig.engine->syncNow()).finished);
        rig.remote->pauseAt.clear();
        QVERIFY(waitUntil([&] { return rig.remote->has(QStringLiteral("b.txt")); }));
        QVERIFY(waitUntil([&] { return rig.engine->armedInterval() > std::chrono::milliseconds(0); }));
        QCOMPARE(rig.remote->ops.count(QStringLiteral("ENSURE")), 2);
    }

    void progressCountsTheTransfersDecidedOn()
    {
        Rig rig;
        rig.engine->setProgressEvery(0ms);
        for (const char *key : {"a.txt", "b.txt", "c.txt"})
            rig.write(QString::fromLatin1(key), key, 1000);
        rig.remote->put(QStringLiteral("d.txt"), "d", 1000);
        QVERIFY(rig.start());
        QCoreApplication::processEvents();
        QList<SyncProgress> seen;
        for (const SyncState &s : rig.states)
            if (s.progress)
                seen << *s.progress;
        QVERIFY(!seen.isEmpty());
        QSet<QString> keys;
        for (qsizetype i = 0; i < seen.size(); ++i) {
            QCOMPARE(seen[i].total, 4);
            QVERIFY(i == 0 || seen[i].done >= seen[i - 1].done);
            keys.insert(seen[i].key);
        }
        QCOMPARE(seen.first().done, 0);
        QCOMPARE(seen.last().done, 4);
        QCOMPARE(keys, (QSet<QString>{"a.txt", "b.txt", "c.txt", "d.txt"}));
        QCOMPARE(rig.states.last(), SyncState::idleState());

        rig.states.clear(); // a cycle with nothing to do says nothing of progress
        QVERIFY(rig.cycle());
        for (const SyncState &s : rig.states)
            QVERIFY(!s.progress);
    }

    // How far the named file has come, both ways (the percentage is shown for large files).
    void progressTellsTheBytesOfTheFileNamed()
    {
        Rig rig;
        rig.engine->setProgressEvery(0ms);
        rig.engine->setTransfersAtOnce(1);
        rig.write(QStringLiteral("up.bin"), "0123456789", 1000);
        rig.remote->put(QStringLiteral("down.bin"), "abcdefghi", 1000);
        QVERIFY(rig.start());
        QCoreApplication::processEvents();
        QList<SyncProgress> seen;
        for (const SyncState &s : rig.states)
            if (s.progress)
                seen << *s.progress;
        QVERIFY(seen.contains(SyncProgress{0, 2, "up.bin", 5, 10}));
        QVERIFY(seen.contains(SyncProgress{0, 2, "up.bin", 10, 10}));
        QVERIFY(seen.contains(SyncProgress{1, 2, "down.bin", 9, 9}));
        for (const SyncProgress &p : seen)
            QVERIFY(p.bytesDone <= p.bytesTotal);
    }

    void throttledProgressNeverFollowsTheEndState()
    {
        Rig rig;
        rig.engine->setProgressEvery(3600s);
        for (const char *key : {"a.txt", "b.txt", "c.txt"})
            rig.write(QString::fromLatin1(key), key, 1000);
        QVERIFY(rig.start());
        QTest::qWait(50);
        QCOMPARE(std::count_if(rig.states.cbegin(), rig.states.cend(), [](const SyncState &s) { return s.progress.has_value(); }), 1);
        QCOMPARE(rig.states.last(), SyncState::idleState());
    }

    // Decisions ----------------------------------------------------------------------------

    // 1: remote subfolders are listed; nested keys compare, download and delete.
    void nestedFolderConvergesInOneCycle()
    {
        Rig rig;
        rig.write(QStringLiteral("photos/2026/a.jpg"), "a", 1000);
        rig.write(QStringLiteral("top.txt"), "t", 1000);
        rig.remote->put(QStringLiteral("docs/x/y.txt"), "y", 2000);
        rig.remote->put(QStringLiteral("r.txt"), "r", 2000);
        QVERIFY(rig.start());
        QCOMPARE(sorted(rig.remote->transfers()),
                 (QStringList{"GET docs/x/y.txt", "GET r.txt", "PUT photos/2026/a.jpg", "PUT top.txt"}));
        QCOMPARE(rig.read(QStringLiteral("docs/x/y.txt")), QByteArray("y"));
        QCOMPARE(rig.time(QStringLiteral("docs/x/y.txt")), 2000);
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
        QFile::remove(rig.path(QStringLiteral("photos/2026/a.jpg")));
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList{"DELETE photos/2026/a.jpg"});
        QVERIFY(!rig.remote->has(QStringLiteral("photos/2026/a.jpg")));
    }

    // 2: a vanished or emptied local folder deletes nothing remotely.
    void missingOrEmptiedFolderDeletesNothing_data()
    {
        QTest::addColumn<bool>("removeFolder");
        QTest::addColumn<bool>("clutter");
        QTest::newRow("folder gone -> recreated, files downloaded") << true << false;
        QTest::newRow("folder emptied -> files downloaded") << false << false;
        QTest::newRow("emptied but for what the system leaves -> files downloaded") << false << true;
    }
    void missingOrEmptiedFolderDeletesNothing()
    {
        QFETCH(bool, removeFolder);
        QFETCH(bool, clutter);
        Rig rig;
        rig.write(QStringLiteral("a.txt"), "a", 1000);
        rig.write(QStringLiteral("sub/b.txt"), "b", 1000);
        QVERIFY(rig.start());
        QDir(rig.local).removeRecursively();
        if (!removeFolder)
            QDir().mkpath(rig.local);
        if (clutter) { // the Finder writes one into every folder it opens
            rig.write(QStringLiteral(".DS_Store"), "finder", 1000);
            rig.write(QStringLiteral("sub/.DS_Store"), "finder", 1000);
            rig.write(QStringLiteral("sub/._b.txt"), "fork", 1000);
            rig.write(QStringLiteral("Thumbs.db"), "thumbs", 1000);
        }
        QVERIFY(rig.cycle());
        QCOMPARE(sorted(rig.remote->transfers()), (QStringList{"GET a.txt", "GET sub/b.txt"}));
        QVERIFY(rig.remote->has(QStringLiteral("a.txt")));
        QCOMPARE(rig.read(QStringLiteral("sub/b.txt")), QByteArray("b"));
        QCOMPARE(rig.events(SyncEventType::delete_), QStringList());
    }

    // 3: the manifest belongs to the (local folder, remote folder) pair.
    void changedFolderPairStartsFromAnEmptyManifest()
    {
        Rig rig;
        rig.write(QStringLiteral("x.txt"), "x", 1000);
        rig.write(QStringLiteral("y.txt"), "y", 1000);
        QVERIFY(rig.start());
        rig.engine->dispose();
        const QString other = rig.tmp.filePath(QStringLiteral("other"));
        QDir().mkpath(other);
        QFile f(other + QStringLiteral("/mine.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        rig.engine = rig.make(other);
        rig.remote->ops.clear();
        QVERIFY(rig.start());
        QVERIFY(!rig.remote->transfers().contains(QStringLiteral("DELETE x.txt")));
        QVERIFY(rig.remote->has(QStringLiteral("x.txt")));
        QVERIFY(QFile::exists(other + QStringLiteral("/x.txt")));
    }

    // 4 and 5: downloads stream into a temporary file beside the target, renamed when whole;
    // uploads stream from the file's path.
    void failedDownloadLeavesTheOldFileWhole()
    {
        Rig rig;
        rig.write(QStringLiteral("a.txt"), "old content", 1000);
        QVERIFY(rig.start());
        const QByteArray manifestBefore = rig.manifestText();
        rig.remote->put(QStringLiteral("a.txt"), "new content that breaks off", 2000);
        rig.remote->failMidway << QStringLiteral("GET a.txt");
        QVERIFY(rig.cycle());
        QCOMPARE(rig.read(QStringLiteral("a.txt")), QByteArray("old content"));
        QCOMPARE(rig.time(QStringLiteral("a.txt")), 1000);
        QCOMPARE(QDir(rig.local).entryList(QDir::Files | QDir::Hidden), QStringList{"a.txt"});
        QCOMPARE(rig.manifestText(), manifestBefore);
        QCOMPARE(rig.states.last().status, SyncStatus::error);
    }

    // Downloads are made durable before a manifest claims them; one the user took away
    // before that is nothing to keep, not a failure.
    void downloadGoneBeforeTheSaveIsNoFailure()
    {
        Rig rig;
        rig.engine->setTransfersAtOnce(1);
        rig.remote->put(QStringLiteral("a.txt"), "a", 2000);
        rig.remote->put(QStringLiteral("b.txt"), "b", 2000);
        rig.remote->pauseAt = QStringLiteral("GET b.txt");
        auto running = rig.engine->start();
        QVERIFY(waitUntil([&] { return rig.remote->ops.contains(QStringLiteral("GET b.txt")); }));
        QVERIFY(QFile::remove(rig.path(QStringLiteral("a.txt"))));
        rig.remote->pauseAt.clear();
        QVERIFY(waitUntil([&] { return rig.engine->armedInterval().has_value(); }));
        QCOMPARE(rig.events(SyncEventType::error), QStringList());
        QVERIFY(rig.states.last().status != SyncStatus::error);
        QCOMPARE(rig.read(QStringLiteral("b.txt")), QByteArray("b"));
        QCOMPARE(rig.recorded(QStringLiteral("b.txt")), 2000);
    }

    // A cycle killed mid-download leaves its partial file in the scratch folder: it is
    // removed, never uploaded; and a user's files are the user's, whatever their names.
    void partialDownloadsOfAKilledCycleAreNeverSynced()
    {
        Rig rig;
        rig.write(QStringLiteral(".veltra/download-Ab12Cd"), "half a download", 1000);
        rig.write(QStringLiteral("sub/.veltra-partial-Ab12Cd"), "the user's own", 1000);
        rig.write(QStringLiteral("sub/.veltra/kept.txt"), "a folder of that name below the top", 1000);
        rig.remote->put(QStringLiteral(".veltra-partial-zz"), "someone else's", 2000);
        rig.remote->put(QStringLiteral(".veltra/theirs.txt"), "from another program", 2000);
        QVERIFY(rig.start());
        QCOMPARE(sorted(rig.remote->transfers()),
                 (QStringList{"GET .veltra-partial-zz", "PUT sub/.veltra-partial-Ab12Cd", "PUT sub/.veltra/kept.txt"}));
        QVERIFY(!QFile::exists(rig.path(QStringLiteral(".veltra/download-Ab12Cd"))));
        QCOMPARE(rig.read(QStringLiteral("sub/.veltra-partial-Ab12Cd")), QByteArray("the user's own"));
        QCOMPARE(rig.read(QStringLiteral(".veltra-partial-zz")), QByteArray("someone else's"));
        QVERIFY(!QFile::exists(rig.path(QStringLiteral(".veltra/theirs.txt"))));
        QVERIFY(rig.errorEventNames(QStringLiteral(".veltra")));
        const qsizetype errors = rig.events(SyncEventType::error).size();
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList()); // nothing of the scratch folder moves
        QCOMPARE(rig.events(SyncEventType::error).size(), errors); // the grid's ".veltra" is told once
        QCOMPARE(rig.read(QStringLiteral("sub/.veltra-partial-Ab12Cd")), QByteArray("the user's own"));
    }

    // A time past what the clocks hold (2262) is a file the walk passes by and reports once,
    // never a file that is gone: its grid copy stays.
    void farLocalTimeIsSkippedNeverGone()
    {
        Rig rig;
        rig.write(QStringLiteral("a.txt"), "a", 1000);
        rig.write(QStringLiteral("b.txt"), "b", 1000);
        QVERIFY(rig.start());
        const qint64 year2300 = 10'413'792'000;
        if (!LocalTree::setModificationSeconds(LocalTree::nativePath(rig.path(QStringLiteral("a.txt"))), year2300))
            QSKIP("this file system does not take times past 2262");
        const auto version = LocalTree::versionOf(LocalTree::nativePath(rig.path(QStringLiteral("a.txt"))));
        QVERIFY(version);
        if (version->seconds != year2300)
            QSKIP("this file system does not keep times past 2262");
        rig.write(QStringLiteral("new.txt"), "new", 1000);
        QVERIFY(LocalTree::setModificationSeconds(LocalTree::nativePath(rig.path(QStringLiteral("new.txt"))), year2300));
        QFile::remove(rig.path(QStringLiteral("b.txt")));
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList{"DELETE b.txt"});
        QVERIFY(rig.remote->has(QStringLiteral("a.txt")));
        QVERIFY(rig.errorEventNames(QStringLiteral("a.txt")));
        QVERIFY(rig.errorEventNames(QStringLiteral("new.txt")));
        QCOMPARE(rig.recorded(QStringLiteral("a.txt")), 1000);
        QCOMPARE(rig.states.last().status, SyncStatus::error);
        const qsizetype errors = rig.events(SyncEventType::error).size();
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
        QVERIFY(rig.remote->has(QStringLiteral("a.txt")));
        QCOMPARE(rig.events(SyncEventType::error).size(), errors); // told once, not every cycle
        QCOMPARE(rig.states.last(), SyncState::idleState());
        QCOMPARE(rig.read(QStringLiteral("a.txt")), QByteArray("a"));
    }

    // On a disk that folds case (macOS's default), names that differ only in case are one
    // file: the grid's second name comes down as a conflict copy, never written over the first,
    // and on the grid its content moves to the copy's name; nothing is lost on either side.
    void caseFoldingDiskKeepsBothAsAConflict()
    {
        Rig rig;
        const auto volume = std::make_shared<FakeVolume>(LocalVolume::Traits{true, true});
        rig.engine = rig.make(rig.local, 3600s, volume);
        rig.write(QStringLiteral("Notes.txt"), "mine", 1000);
        rig.write(QStringLiteral("docs/mine.txt"), "in my docs", 1000);
        QVERIFY(rig.start());
        // Written from a computer whose disk tells case apart.
        rig.remote->put(QStringLiteral("notes.txt"), "theirs, newer", 2000);
        rig.remote->put(QStringLiteral("Docs/theirs.txt"), "in their Docs", 2000);
        rig.remote->put(QStringLiteral("Pair.txt"), "first", 2000);
        rig.remote->put(QStringLiteral("pair.txt"), "second", 2000);
        rig.remote->put(QStringLiteral("other.txt"), "unrelated", 2000);
        QVERIFY(rig.cycle());
        const QRegularExpression notesCopy(QStringLiteral("^notes \\(conflict \\d{4}-\\d{2}-\\d{2} \\d{6}\\)\\.txt$"));
        const QRegularExpression pairCopy(QStringLiteral("^pair \\(conflict \\d{4}-\\d{2}-\\d{2} \\d{6}\\)\\.txt$"));
        const QStringList localNames = QDir(rig.local).entryList(QDir::Files);
        const QStringList notesCopies = localNames.filter(notesCopy);
        const QStringList pairCopies = localNames.filter(pairCopy);
        QCOMPARE(notesCopies.size(), 1);
        QCOMPARE(pairCopies.size(), 1);
        QCOMPARE(rig.read(QStringLiteral("Notes.txt")), QByteArray("mine"));
        QCOMPARE(rig.read(notesCopies[0]), QByteArray("theirs, newer"));
        QCOMPARE(rig.read(QStringLiteral("Pair.txt")), QByteArray("first"));
        QCOMPARE(rig.read(pairCopies[0]), QByteArray("second"));
        QVERIFY(!QFile::exists(rig.path(QStringLiteral("Docs/theirs.txt"))));
        // On the grid: each version under a name this disk holds apart.
        for (const QString &key : {QStringLiteral("Notes.txt"), notesCopies[0], QStringLiteral("Pair.txt"), pairCopies[0],
                                   QStringLiteral("Docs/theirs.txt"), QStringLiteral("docs/mine.txt"), QStringLiteral("other.txt")})
            QVERIFY2(rig.remote->has(key), qPrintable(key));
        QCOMPARE(rig.remote->find(notesCopies[0])->data, QByteArray("theirs, newer"));
        QCOMPARE(rig.remote->find(QStringLiteral("Notes.txt"))->data, QByteArray("mine"));
        QVERIFY(!rig.remote->has(QStringLiteral("notes.txt")));
        QVERIFY(!rig.remote->has(QStringLiteral("pair.txt")));
        QVERIFY(!rig.remote->transfers().contains(QStringLiteral("DELETE Notes.txt")));
        QVERIFY(!rig.remote->transfers().contains(QStringLiteral("PUT Notes.txt")));
        QCOMPARE(rig.events(SyncEventType::info).filter(QStringLiteral("Kept both versions of")).size(), 2);
        QVERIFY(rig.events(SyncEventType::info).contains(QStringLiteral("Kept both versions of Notes.txt: the other is ")
                                                         + notesCopies[0]));
        // A folder cannot be kept as a copy: it stays on the grid, told once.
        QCOMPARE(rig.events(SyncEventType::error).size(), 1);
        QVERIFY(rig.errorEventNames(QStringLiteral("Docs")));

        QVERIFY(rig.cycle()); // at rest
        QCOMPARE(rig.remote->transfers(), QStringList());
        QCOMPARE(rig.events(SyncEventType::error).size(), 1);
        QCOMPARE(volume->probes, 3); // asked at every cycle
    }

    // The real disk is asked by trying; the answer matches what the disk does.
    void diskIsProbedByTrying()
    {
        QTemporaryDir tmp;
        QFile probe(tmp.filePath(QStringLiteral("Probe")));
        QVERIFY(probe.open(QIODevice::WriteOnly));
        probe.close();
        const bool folds = QFileInfo::exists(tmp.filePath(QStringLiteral("pROBE")));
        const QString scratch = tmp.filePath(QStringLiteral("scratch"));
        QVERIFY(QDir().mkpath(scratch));
        DiskVolume disk;
        QCOMPARE(disk.probe(scratch).foldsCase, folds);
        QCOMPARE(QDir(scratch).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(disk.refusal(scratch, QString(255, u'n')), std::nullopt);
        QVERIFY(disk.refusal(scratch, QString(256, u'n')).value_or(QString()).contains(QStringLiteral("256 bytes")));
        QVERIFY(disk.refusal(scratch, QString(128, u'é')).has_value()); // 128 characters, but 256 bytes
        QCOMPARE(QDir(scratch).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }

    // A grid name this disk cannot hold is found before any download, and told once.
    void namesTheDiskCannotHoldAreNeverDownloaded_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("refused");
        QTest::newRow("300-byte name") << QString(296, u'x') + QStringLiteral(".txt") << QString();
        QTest::newRow("folder name of 300 bytes") << QString(300, u'd') + QStringLiteral("/a.txt") << QString();
        QTest::newRow("character the disk refuses") << QStringLiteral("what?.txt") << QStringLiteral("what?.txt");
    }
    void namesTheDiskCannotHoldAreNeverDownloaded()
    {
        QFETCH(QString, key);
        QFETCH(QString, refused);
        Rig rig;
        const auto volume = std::make_shared<FakeVolume>(LocalVolume::Traits{});
        volume->refused << refused;
        if (refused.isEmpty())
            rig.engine = rig.make(rig.local); // the real disk: NAME_MAX
        else
            rig.engine = rig.make(rig.local, 3600s, volume);
        rig.remote->put(key, "cannot land", 2000);
        rig.remote->put(QStringLiteral("ok.txt"), "fine", 2000);
        QVERIFY(rig.start());
        QCOMPARE(rig.remote->transfers(), QStringList{"GET ok.txt"});
        QVERIFY(rig.errorEventNames(key));
        QCOMPARE(rig.events(SyncEventType::error).size(), 1);
        QVERIFY(rig.cycle());
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
        QCOMPARE(rig.events(SyncEventType::error).size(), 1); // once, not once a cycle
        QCOMPARE(rig.states.last(), SyncState::idleState());
        QVERIFY(rig.remote->has(key));
    }

    // Trying a name costs a file made and removed on the disk: a name the disk held once in a
    // cycle is not tried again for the next file of that name, and a refused one still is.
    void aNameTheDiskHeldIsTriedOncePerCycle()
    {
        Rig rig;
        const auto volume = std::make_shared<FakeVolume>(LocalVolume::Traits{});
        volume->refused << QStringLiteral("what?.txt");
        rig.engine = rig.make(rig.local, 3600s, volume);
        for (const char *key : {"a/notes.txt", "b/notes.txt", "c/notes.txt", "a/what?.txt", "b/what?.txt"})
            rig.remote->put(QString::fromLatin1(key), "x", 2000);
        QVERIFY(rig.start());
        QCOMPARE(rig.remote->transfers().size(), 3);
        QCOMPARE(volume->namesTried.count(QStringLiteral("notes.txt")), 1);
        QCOMPARE(volume->namesTried.count(QStringLiteral("what?.txt")), 2);
        QCOMPARE(volume->namesTried.count(QStringLiteral("a")), 1);
        for (const char *key : {"a/notes.txt", "b/notes.txt", "c/notes.txt"})
            QCOMPARE(rig.read(QString::fromLatin1(key)), QByteArray("x"));
    }

    // What the operating system leaves in folders is its own: it moves neither way.
    void systemClutterIsNeverSynced()
    {
        Rig rig;
        rig.write(QStringLiteral("a.txt"), "a", 1000);
        for (const char *name : {".DS_Store", "sub/._a.txt", "THUMBS.DB", "sub/desktop.ini"})
            rig.write(QString::fromLatin1(name), "local clutter", 1000);
        for (const char *name : {".DS_Store", "._x", "Thumbs.db", "sub/Desktop.ini"})
            rig.remote->put(QString::fromLatin1(name), "remote clutter", 2000);
        QVERIFY(rig.start());
        QCOMPARE(rig.remote->transfers(), QStringList{"PUT a.txt"});
        QCOMPARE(rig.read(QStringLiteral(".DS_Store")), QByteArray("local clutter"));
        QVERIFY(!QFile::exists(rig.path(QStringLiteral("._x"))));
        QCOMPARE(rig.remote->find(QStringLiteral("Thumbs.db"))->data, QByteArray("remote clutter"));
        QCOMPARE(rig.events(SyncEventType::error), QStringList());
        QCOMPARE(SyncManifest::load(rig.manifestPath()).keys(), QStringList{"a.txt"});
    }

    void transfersStreamThroughPathsAndDevices()
    {
        Rig rig;
        rig.write(QStringLiteral("up.bin"), "u", 1000);
        rig.remote->put(QStringLiteral("sub/down.bin"), "d", 2000);
        QString destination;
        rig.remote->onOp = [&](const QString &op) {
            if (op == u"GET sub/down.bin")
                destination = QFileInfo(rig.path(QStringLiteral("sub/down.bin"))).exists() ? "target written early" : "";
        };
        QVERIFY(rig.start());
        QCOMPARE(rig.remote->lastUploadSource, rig.path(QStringLiteral("up.bin")));
        QCOMPARE(rig.remote->lastDestinationClass, QStringLiteral("veltra::PartialFile"));
        QVERIFY(rig.remote->lastDestinationFile.startsWith(rig.path(QStringLiteral(".veltra/download-"))));
        QCOMPARE(destination, QString());
        QCOMPARE(rig.time(QStringLiteral("sub/down.bin")), 2000); // set after the rename
    }

    // 6: remote names that cannot be local names, and paths through links, are never written.
    void oddRemoteNamesAreNeverWrittenLocally()
    {
        Rig rig;
        const QString outside = rig.tmp.filePath(QStringLiteral("outside"));
        QDir().mkpath(outside);
        QVERIFY(QFile::link(outside, rig.path(QStringLiteral("link"))));
        const FakeRemote::Node file{false, "evil", 2000, {}};
        FakeRemote::Node dotdot{true, {}, 2000, {}};
        dotdot.children[QStringLiteral("escape.txt")] = file;
        rig.remote->putRaw({}, QStringLiteral(".."), dotdot);
        rig.remote->putRaw({}, QStringLiteral("."), file);
        rig.remote->putRaw({}, QString(), file);
        rig.remote->putRaw({}, QStringLiteral("sl/ash"), file);
        rig.remote->putRaw({}, QStringLiteral("back\\slash"), file);
        rig.remote->putRaw({}, QStringLiteral("nul") + QChar(0) + QStringLiteral("x"), file);
        rig.remote->put(QStringLiteral("link/in.txt"), "through the link", 2000);
        rig.remote->put(QStringLiteral("ok.txt"), "fine", 2000);
        QVERIFY(rig.start());
        QCOMPARE(rig.remote->transfers(), QStringList{"GET ok.txt"});
        QCOMPARE(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        QCOMPARE(sorted(QDir(rig.local).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)),
                 (QStringList{".veltra", "link", "ok.txt"}));
        QCOMPARE(QDir(rig.tmp.path()).entryList(QStringList{"escape.txt"}), QStringList());
        for (const QString &name : {QStringLiteral(".."), QStringLiteral("."), QStringLiteral("sl/ash"),
                                    QStringLiteral("back\\slash"), QStringLiteral("nul\\0x"), QStringLiteral("link/in.txt")})
            QVERIFY2(rig.errorEventNames(name), qPrintable(name));
        QVERIFY(rig.errorEventNames(QString()));
        QCOMPARE(rig.states.last().status, SyncStatus::error);
        QVERIFY(rig.states.last().message->startsWith(QStringLiteral("Skipped 7 items, first ")));
        QCOMPARE(rig.remote->root.children.size(), 8); // nothing deleted remotely either
    }

    // 6: a local name with a backslash is synchronised up, but such a remote name is never written.
    void backslashNameUploadsButIsNeverWrittenLocally()
    {
        Rig rig;
        rig.write(QStringLiteral("back\\slash.txt"), "local", 1000);
        QVERIFY(rig.start());
        QCOMPARE(rig.remote->transfers(), QStringList{"PUT back\\slash.txt"});
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList()); // matched with its remote entry
        rig.remote->put(QStringLiteral("back\\slash.txt"), "newer remotely", 2000);
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
        QCOMPARE(rig.read(QStringLiteral("back\\slash.txt")), QByteArray("local"));
        QVERIFY(rig.errorEventNames(QStringLiteral("back\\slash.txt")));
    }

    // 8: stop cuts a cycle under way: the transfers under way end, and no other one starts.
    void stopCutsACycleShort()
    {
        Rig rig;
        for (int i = 0; i < 6; ++i)
            rig.write(QStringLiteral("f%1.txt").arg(i), "x", 1000);
        rig.remote->pauseAt = QStringLiteral("PUT ");
        auto running = rig.engine->start();
        QVERIFY(waitUntil([&] { return rig.remote->inFlight == SyncCycle::transfersAtOnce; }));
        rig.engine->stop();
        QCoreApplication::processEvents();
        const int statesAtStop = rig.states.size();
        const qsizetype eventsAtStop = rig.engine->recentEvents().size();
        rig.remote->pauseAt.clear();
        QVERIFY(waitUntil([&] { return !rig.engine->isCycleRunning(); }));
        QCoreApplication::processEvents();
        QCOMPARE(rig.remote->transfers().size(), SyncCycle::transfersAtOnce); // the others never started
        QCOMPARE(rig.remote->inFlight, 0);
        QVERIFY(!QFile::exists(rig.manifestPath()));
        QCOMPARE(rig.states.size(), statesAtStop);
        QCOMPARE(rig.states.last(), SyncState::idleState());
        QCOMPARE(rig.engine->recentEvents().size(), eventsAtStop);
        QCOMPARE(rig.engine->armedInterval(), std::nullopt);
    }

    // Several transfers at once ----------------------------------------------------------

    // Uploads, downloads and deletions of one cycle overlap, up to the engine's number, and
    // end as they would one at a time; each is logged as it starts.
    void transfersRunSeveralAtOnce_data()
    {
        QTest::addColumn<int>("atOnce");
        QTest::newRow("one at a time") << 1;
        QTest::newRow("two at once") << 2;
        QTest::newRow("the engine's number") << int(SyncCycle::transfersAtOnce);
    }
    void transfersRunSeveralAtOnce()
    {
        QFETCH(int, atOnce);
        Rig rig;
        for (int i = 0; i < 4; ++i)
            rig.write(QStringLiteral("gone%1.txt").arg(i), "old", 1000);
        QVERIFY(rig.start());
        for (int i = 0; i < 4; ++i)
            QFile::remove(rig.path(QStringLiteral("gone%1.txt").arg(i)));
        for (int i = 0; i < 5; ++i) {
            rig.write(QStringLiteral("up%1.txt").arg(i), "up", 2000);
            rig.remote->put(QStringLiteral("down%1.txt").arg(i), "down", 3000);
        }
        rig.engine->setTransfersAtOnce(atOnce);
        rig.remote->transferTime = 30ms;
        QVERIFY(rig.cycle());

        QCOMPARE(rig.remote->mostInFlight, atOnce);
        QStringList started; // PUT, GET and DELETE in the order they started
        for (const QString &op : rig.remote->transfers())
            started << op.section(u' ', 1);
        QStringList logged;
        for (const SyncEvent &e : rig.engine->recentEvents().mid(rig.engine->recentEvents().size() - 14))
            logged << e.message;
        QCOMPARE(logged, started);
        QCOMPARE(rig.events(SyncEventType::error), QStringList());
        QCOMPARE(rig.states.last(), SyncState::idleState());
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(rig.remote->find(QStringLiteral("up%1.txt").arg(i))->data, QByteArray("up"));
            QCOMPARE(rig.read(QStringLiteral("down%1.txt").arg(i)), QByteArray("down"));
            QCOMPARE(rig.time(QStringLiteral("down%1.txt").arg(i)), 3000);
        }
        for (int i = 0; i < 4; ++i)
            QVERIFY(!rig.remote->has(QStringLiteral("gone%1.txt").arg(i)));
        const auto members = SyncManifest::parse(rig.manifestText());
        QVERIFY(members);
        QCOMPARE(members->size(), 10);
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
    }

    // Uploads into directories the grid does not hold yet: the first into each makes it
    // before the others go (a gateway making one directory twice keeps only the later).
    void newDirectoriesAreMadeBeforeTheirFilesOverlap()
    {
        Rig rig;
        QStringList keys;
        for (int i = 0; i < 6; ++i)
            keys << QStringLiteral("new/f%1.txt").arg(i) << QStringLiteral("new/deep/g%1.txt").arg(i)
                 << QStringLiteral("other/h%1.txt").arg(i);
        for (const QString &key : keys)
            rig.write(key, key.toUtf8(), 1000);
        rig.remote->transferTime = 20ms;
        QVERIFY(rig.start());
        for (const QString &key : keys) {
            QVERIFY2(rig.remote->has(key), qPrintable(key));
            QCOMPARE(rig.remote->find(key)->data, key.toUtf8());
        }
        QVERIFY(rig.remote->mostInFlight >= 2);
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
    }

    // One file failing among several under way: an answer about that file skips it and the
    // rest goes on; trouble with the gateway starts nothing more, lets the ones under way
    // end, and fails the cycle.
    void failureAmongSeveralTransfers_data()
    {
        QTest::addColumn<int>("status"); // 0: the connection is refused
        QTest::newRow("one upload answered 500 -> skipped, the others go up") << 500;
        QTest::newRow("one upload's connection refused -> nothing more starts") << 0;
    }
    void failureAmongSeveralTransfers()
    {
        QFETCH(int, status);
        Rig rig;
        QVERIFY(rig.start());
        const QByteArray manifestBefore = rig.manifestText();
        for (int i = 0; i < 8; ++i)
            rig.write(QStringLiteral("f%1.txt").arg(i), "x", 1000);
        QString failing; // the second upload to start
        rig.remote->onOp = [&](const QString &op) {
            if (!failing.isEmpty() || rig.remote->transfers().size() < 2)
                return;
            failing = op;
            if (status)
                rig.remote->failWithStatus.insert(op, status);
            else
                rig.remote->failWithTransport << op;
        };
        rig.remote->transferTime = 30ms;
        QVERIFY(rig.cycle());
        const QString key = failing.mid(4);
        if (status) {
            QCOMPARE(rig.remote->transfers().size(), 8);
            QCOMPARE(rig.events(SyncEventType::error), QStringList{key + QStringLiteral(": TahoeException(500): boom")});
            QCOMPARE(rig.states.last().status, SyncStatus::error);
            QVERIFY(rig.states.last().message->startsWith(QStringLiteral("Skipped ") + key));
            for (int i = 0; i < 8; ++i) {
                const QString other = QStringLiteral("f%1.txt").arg(i);
                QCOMPARE(rig.recorded(other).has_value(), other != key);
            }
            QCOMPARE(rig.engine->armedInterval(), std::optional<std::chrono::milliseconds>(3600s));
            return;
        }
        // The first upload was under way and ended; none started after the refusal.
        QCOMPARE(rig.remote->transfers().size(), 2);
        QCOMPARE(rig.remote->inFlight, 0);
        QVERIFY(rig.remote->has(rig.remote->transfers().first().mid(4)));
        QCOMPARE(rig.manifestText(), manifestBefore);
        QCOMPARE(rig.states.last(), SyncState(SyncStatus::error, QStringLiteral("Connection refused")));
        QCOMPARE(rig.engine->armedInterval(), std::optional<std::chrono::milliseconds>(SyncEngine::errorWait));
    }

    // 8: a new engine's first cycle waits for an old engine's cycle on the same manifest.
    void newEngineWaitsForTheOldCycle()
    {
        Rig rig;
        rig.write(QStringLiteral("a.txt"), "a", 1000);
        rig.remote->pauseAt = QStringLiteral("PUT a.txt");
        auto oldCycle = rig.engine->start();
        QVERIFY(waitUntil([&] { return rig.remote->ops.contains(QStringLiteral("PUT a.txt")); }));
        auto fresh = rig.make(rig.local);
        auto newCycle = fresh->start();
        QTest::qWait(400);
        QCOMPARE(rig.remote->ops.count(QStringLiteral("ENSURE")), 1); // the new cycle has not begun
        rig.engine->dispose();
        rig.remote->pauseAt.clear();
        QVERIFY(waitUntil([&] { return fresh->armedInterval().has_value(); }));
        const qsizetype put = rig.remote->ops.indexOf(QStringLiteral("PUT a.txt"));
        QCOMPARE(rig.remote->ops.indexOf(QStringLiteral("ENSURE"), put), put + 1);
        QVERIFY(runTask(fresh->settled()).finished);
        QCOMPARE(rig.recorded(QStringLiteral("a.txt")), 1000);
    }

    // 8: the lock of a process that was killed does not hold up the next one.
    void lockOfAKilledProcessIsTakenOver()
    {
        Rig rig;
        rig.write(QStringLiteral("a.txt"), "a", 1000);
        QFile lock(rig.nodeDir + QStringLiteral("/sync_manifest.json.lock"));
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write("2147483646\nveltra\n" + QSysInfo::machineHostName().toUtf8() + "\n"); // no such process
        lock.close();
        QVERIFY(rig.start());
        QCOMPARE(rig.remote->transfers(), QStringList{"PUT a.txt"});
    }

    // 9: no busy loop.
    void intervalBelowOneSecondIsOneSecond()
    {
        Rig rig(0s);
        QVERIFY(rig.start());
        QCOMPARE(rig.engine->armedInterval(), std::optional<std::chrono::milliseconds>(1s));
        Rig slow(45s);
        QVERIFY(slow.start());
        QCOMPARE(slow.engine->armedInterval(), std::optional<std::chrono::milliseconds>(45s));
    }

    // An interval past what a timer holds waits the longest it can, not a wrapped-around one.
    void hugeIntervalWaitsTheLongestATimerHolds()
    {
        Rig rig(4'294'968s);
        QVERIFY(rig.start());
        QCOMPARE(rig.engine->armedInterval(), std::optional<std::chrono::milliseconds>(2'147'483s));
        QCOMPARE(rig.engine->interval(), 2'147'483s);
    }

    // 10: keys compare in NFC; two local forms of one name are a conflict.
    void namesCompareInComposedForm()
    {
        Rig rig;
        rig.write(QStringLiteral("cafe\u0301.txt"), "c", 1000); // decomposed, as macOS may hand it out
        rig.remote->put(QStringLiteral("caf\u00e9.txt"), "c", 1000);
        rig.write(QStringLiteral("u\u0308.txt"), "nfd", 1000);
        rig.write(QStringLiteral("\u00fc.txt"), "nfc", 1000);
        QVERIFY(rig.start());
        QCOMPARE(rig.remote->transfers(), QStringList());
        QCOMPARE(rig.recorded(QStringLiteral("caf\u00e9.txt")), 1000);
        QVERIFY(rig.errorEventNames(QStringLiteral("\u00fc.txt")));
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
    }

    // The grid stamps uploads with its own time; the user's time stays, and nothing comes back.
    void uploadKeepsTheUsersTimeAndIsNotFetchedBack()
    {
        Rig rig;
        rig.write(QStringLiteral("dir/a.txt"), "a", 1000);
        rig.remote->uploadStamp = 5000;
        QVERIFY(rig.start());
        QCOMPARE(rig.time(QStringLiteral("dir/a.txt")), 1000);
        QCOMPARE(rig.remote->ops.count(QStringLiteral("LIST dir")), 0); // no listing to settle the upload
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
        QCOMPARE(rig.time(QStringLiteral("dir/a.txt")), 1000);
    }

    // Per-file local errors do not stall the folder.
    void unreadableFileIsSkippedAndTheRestGoesOn()
    {
        Rig rig;
        rig.write(QStringLiteral("bad.txt"), "b", 1000);
        rig.write(QStringLiteral("good.txt"), "g", 1000);
        QVERIFY(rig.start());
        rig.write(QStringLiteral("bad.txt"), "b2", 2000);
        rig.write(QStringLiteral("new1.txt"), "n", 1000);
        rig.write(QStringLiteral("new2.txt"), "n", 1000);
        rig.remote->failLocally << QStringLiteral("PUT bad.txt");
        QVERIFY(rig.cycle());
        QCOMPARE(sorted(rig.remote->transfers()), (QStringList{"PUT bad.txt", "PUT new1.txt", "PUT new2.txt"}));
        QVERIFY(rig.errorEventNames(QStringLiteral("bad.txt")));
        QCOMPARE(rig.recorded(QStringLiteral("bad.txt")), 1000); // untouched
        QCOMPARE(rig.recorded(QStringLiteral("new2.txt")), 1000);
        QCOMPARE(rig.states.last().status, SyncStatus::error);
        QVERIFY(rig.states.last().message->startsWith(QStringLiteral("Skipped bad.txt: ")));
        QCOMPARE(rig.engine->armedInterval(), std::optional<std::chrono::milliseconds>(3600s));
    }

    void unreadableFileFailsBeforeSending()
    {
        // Root too: without its override of permission bits it is refused like anyone else.
        WithoutReadOverride asAnyUser;
        QVERIFY(asAnyUser.active());
        Rig rig;
        rig.write(QStringLiteral("locked.txt"), "x", 1000);
        rig.write(QStringLiteral("open.txt"), "y", 1000);
        QFile::setPermissions(rig.path(QStringLiteral("locked.txt")), {});
        QVERIFY(rig.start());
        QCOMPARE(rig.remote->transfers(), QStringList{"PUT open.txt"});
        QVERIFY(rig.errorEventNames(QStringLiteral("locked.txt")));
    }

    void unwritableLocalPathIsSkipped()
    {
        Rig rig;
        const QString tooLong(300, u'n');
        rig.remote->put(tooLong, "cannot be a local name", 2000);
        rig.remote->put(QStringLiteral("fine.txt"), "f", 2000);
        QVERIFY(rig.start());
        QCOMPARE(rig.read(QStringLiteral("fine.txt")), QByteArray("f"));
        QVERIFY(rig.errorEventNames(tooLong));
        QCOMPARE(rig.recorded(tooLong), std::nullopt);
        QCOMPARE(rig.recorded(QStringLiteral("fine.txt")), 2000);
        QVERIFY(rig.states.last().message->startsWith(QStringLiteral("Skipped ") + tooLong));
        QCOMPARE(rig.engine->armedInterval(), std::optional<std::chrono::milliseconds>(3600s));
    }

    // A write the disk refuses names the user's file and the system's reason. A file size
    // limit makes the write fail half-way, as a disk filling up does, without filling one.
    void refusedWriteNamesTheFileAndTheReason()
    {
        Rig rig;
        rig.remote->put(QStringLiteral("big.bin"), QByteArray(256 * 1024, 'b'), 2000);
        rig.remote->put(QStringLiteral("small.txt"), "s", 2000);
        struct rlimit before {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        limited.rlim_cur = 64 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        const bool ran = rig.start();
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(ran);
        const QString reason = QString::fromLocal8Bit(std::strerror(EFBIG));
        QCOMPARE(rig.events(SyncEventType::error), QStringList{"big.bin: cannot be written: " + reason});
        QCOMPARE(rig.read(QStringLiteral("small.txt")), QByteArray("s"));
        QCOMPARE(QDir(rig.local).entryList(QDir::Files | QDir::Hidden), QStringList{"small.txt"}); // no partial left
    }

    // The records after a cycle ------------------------------------------------------------

    // A cycle ends once the files are in place; its records follow on a worker thread, and
    // the next cycle reads the manifest only once they are on disk.
    void nextCycleWaitsForTheLastOnesRecords()
    {
        Rig rig;
        const auto volume = std::make_shared<FakeVolume>(LocalVolume::Traits{});
        rig.engine = rig.make(rig.local, 3600s, volume);
        rig.remote->put(QStringLiteral("a.txt"), "A", 1000);
        volume->gateLimit = 5s; // held this long (a loaded machine checks well within it), or until the grid is called
        volume->closeGate();
        QVERIFY(runTask(rig.engine->start()).finished);
        QCOMPARE(rig.read(QStringLiteral("a.txt")), QByteArray("A"));
        QCOMPARE(rig.manifestOnDisk(), QByteArray("<missing>")); // the save waits at the gate
        FileLock other(QFile::encodeName(rig.manifestPath() + QStringLiteral(".lock")).toStdString());
        QCOMPARE(other.tryLock(), FileLock::Outcome::heldElsewhere); // for another engine or process too

        QByteArray seenByNext;
        rig.remote->onOp = [&](const QString &) {
            if (!seenByNext.isEmpty())
                return;
            seenByNext = rig.manifestOnDisk();
            volume->openGate();
        };
        rig.remote->put(QStringLiteral("b.txt"), "B", 1000);
        QVERIFY(rig.cycle());
        QVERIFY2(seenByNext.contains("a.txt"), seenByNext.constData());
        QCOMPARE(rig.recorded(QStringLiteral("b.txt")), 1000);
        QCOMPARE(rig.remote->transfers(), QStringList{QStringLiteral("GET b.txt")});
    }

    // Nothing after a stop (a new engine on the folder, the program's end) may find the
    // records unwritten or the manifest locked.
    void stopWaitsForTheRecords_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("stop") << QStringLiteral("stop");
        QTest::newRow("dispose") << QStringLiteral("dispose");
        QTest::newRow("destroy") << QStringLiteral("destroy");
    }
    void stopWaitsForTheRecords()
    {
        QFETCH(QString, how);
        Rig rig;
        const auto volume = std::make_shared<FakeVolume>(LocalVolume::Traits{});
        rig.engine = rig.make(rig.local, 3600s, volume);
        rig.remote->put(QStringLiteral("a.txt"), "A", 1000);
        volume->gateLimit = 2s;
        volume->closeGate();
        QVERIFY(runTask(rig.engine->start()).finished);
        if (how == u"stop")
            rig.engine->stop();
        else if (how == u"dispose")
            rig.engine->dispose();
        else
            rig.engine.reset();
        QCOMPARE(volume->flushesDone.load(), 1);
        const auto members = SyncManifest::parse(rig.manifestOnDisk());
        QVERIFY(members);
        QCOMPARE(members->size(), size_t(1));
        QCOMPARE(members->front(), (std::pair<QString, qint64>(QStringLiteral("a.txt"), 1000)));
        FileLock lock(QFile::encodeName(rig.manifestPath() + QStringLiteral(".lock")).toStdString());
        QCOMPARE(lock.tryLock(), FileLock::Outcome::taken);
    }

    // A save that fails after its cycle ended is told as a failed cycle is, and the next cycle
    // starts from the file as it was.
    void failedSaveIsReported()
    {
        Rig rig;
        const auto volume = std::make_shared<FakeVolume>(LocalVolume::Traits{});
        rig.engine = rig.make(rig.local, 3600s, volume);
        rig.remote->put(QStringLiteral("a.txt"), "A", 1000);
        volume->failFlushes = true;
        QVERIFY(rig.start());
        QVERIFY(waitUntil([&] { return !rig.states.isEmpty() && rig.states.last().status == SyncStatus::error; }));
        const QString text = QStringLiteral("Could not write %1: Input/output error").arg(rig.local);
        QCOMPARE(rig.states.last().message, std::optional<QString>(text));
        QVERIFY(rig.events(SyncEventType::error).contains(text));
        QCOMPARE(rig.engine->armedInterval(), std::optional<std::chrono::milliseconds>(SyncEngine::errorWait));
        QCOMPARE(rig.manifestOnDisk(), QByteArray("<missing>"));

        volume->failFlushes = false;
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList()); // the file is the grid's: no record needed to tell
        QCOMPARE(rig.recorded(QStringLiteral("a.txt")), 1000);
        QCOMPARE(rig.states.last(), SyncState::idleState());
    }

    // Never lose an edit ------------------------------------------------------------------

    // Saved while its upload ran (and the grid's time is later than the save): the save goes
    // up in the next cycle and nothing is fetched back over it.
    void savedDuringAnUploadGoesUpNext()
    {
        Rig rig;
        rig.write(QStringLiteral("a.txt"), "v1", 1000);
        rig.remote->uploadStamp = 5000;
        rig.remote->onUploadRead = [&](const QString &) {
            rig.write(QStringLiteral("a.txt"), "v2, saved meanwhile", 2000);
        };
        QVERIFY(rig.start());
        rig.remote->onUploadRead = nullptr;
        QCOMPARE(rig.remote->find(QStringLiteral("a.txt"))->data, QByteArray("v1"));
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList{"PUT a.txt"});
        QCOMPARE(rig.remote->find(QStringLiteral("a.txt"))->data, QByteArray("v2, saved meanwhile"));
        QCOMPARE(rig.read(QStringLiteral("a.txt")), QByteArray("v2, saved meanwhile"));
        QCOMPARE(rig.time(QStringLiteral("a.txt")), 2000);
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
    }

    // Another writer replaced the file right after our upload, with a time equal to ours:
    // the listing's capability tells it apart, and the sides meet again.
    void anotherWriterRightAfterTheUploadIsFetched()
    {
        Rig rig;
        rig.write(QStringLiteral("a.txt"), "mine", 1000);
        bool afterPut = false;
        rig.remote->onOp = [&](const QString &op) {
            if (afterPut && !op.startsWith(u"PUT")) {
                rig.remote->put(QStringLiteral("a.txt"), "theirs", 1000);
                rig.remote->onOp = nullptr;
            }
            afterPut = afterPut || op == u"PUT a.txt";
        };
        QVERIFY(rig.start());
        QVERIFY(rig.cycle());
        QVERIFY(rig.cycle());
        QCOMPARE(rig.read(QStringLiteral("a.txt")), QByteArray("theirs"));
        QCOMPARE(rig.remote->find(QStringLiteral("a.txt"))->data, QByteArray("theirs"));
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
    }

    // An edit in the same second as the upload read, of the same size: the nanoseconds tell.
    void editInTheSameSecondGoesUp()
    {
        Rig rig;
        rig.write(QStringLiteral("a.txt"), "v1", 1000);
        QVERIFY(setTime(rig.path(QStringLiteral("a.txt")), 1000, 200000000));
        rig.remote->onUploadRead = [&](const QString &) {
            rig.write(QStringLiteral("a.txt"), "v2", 1000);
            QVERIFY(setTime(rig.path(QStringLiteral("a.txt")), 1000, 700000000));
        };
        QVERIFY(rig.start());
        rig.remote->onUploadRead = nullptr;
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList{"PUT a.txt"});
        QCOMPARE(rig.remote->find(QStringLiteral("a.txt"))->data, QByteArray("v2"));
    }

    // Both sides changed since the last sync: the later keeps the name, the other is kept
    // beside it on both sides, named with the local time of the conflict.
    void bothChangedKeepsBoth_data()
    {
        QTest::addColumn<qint64>("localTime");
        QTest::addColumn<qint64>("remoteTime");
        QTest::newRow("local later keeps the name") << qint64(3000) << qint64(2000);
        QTest::newRow("remote later keeps the name") << qint64(2000) << qint64(3000);
    }
    void bothChangedKeepsBoth()
    {
        QFETCH(qint64, localTime);
        QFETCH(qint64, remoteTime);
        const QByteArray zone = qgetenv("TZ");
        qputenv("TZ", "Asia/Kathmandu"); // UTC+05:45: a name in UTC would show it
        tzset();
        Rig rig;
        rig.write(QStringLiteral("dir/a.txt"), "v1", 1000);
        QVERIFY(rig.start());
        rig.write(QStringLiteral("dir/a.txt"), "local v2", localTime);
        rig.remote->put(QStringLiteral("dir/a.txt"), "remote v2", remoteTime);
        const QDateTime before = QDateTime::currentDateTime();
        QVERIFY(rig.cycle());
        const QDateTime after = QDateTime::currentDateTime();
        qputenv("TZ", zone);
        tzset();

        const QByteArray winner = localTime > remoteTime ? "local v2" : "remote v2";
        const QByteArray loser = localTime > remoteTime ? "remote v2" : "local v2";
        QCOMPARE(rig.read(QStringLiteral("dir/a.txt")), winner);
        QCOMPARE(rig.remote->find(QStringLiteral("dir/a.txt"))->data, winner);
        QString copy = SyncRules::conflictKey(QStringLiteral("dir/a.txt"), before);
        if (!rig.remote->has(copy))
            copy = SyncRules::conflictKey(QStringLiteral("dir/a.txt"), after);
        QVERIFY2(rig.remote->has(copy), qPrintable(copy));
        QCOMPARE(rig.remote->find(copy)->data, loser);
        QCOMPARE(rig.read(copy), loser);
        QCOMPARE(rig.events(SyncEventType::info),
                 QStringList{QStringLiteral("Kept both versions of dir/a.txt: the other is ") + copy});
        QCOMPARE(rig.states.last(), SyncState(SyncStatus::idle, QStringLiteral("Kept both versions of dir/a.txt")));
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
        QCOMPARE(rig.states.last(), SyncState::idleState());
    }

    // A file still being written while it went up reached the grid cut short: the next cycle
    // sends the whole file, and the short copy never comes back over it.
    void writtenWhileItUploadsGoesUpWhole()
    {
        Rig rig;
        const QByteArray whole(40000, 'v');
        rig.write(QStringLiteral("video.bin"), whole.left(3000), 1000);
        rig.remote->onUploadRead = [&](const QString &) {
            QFile f(rig.path(QStringLiteral("video.bin")));
            QVERIFY(f.open(QIODevice::Append));
            f.write(whole.mid(3000));
        };
        QVERIFY(rig.start());
        rig.remote->onUploadRead = nullptr;
        QCOMPARE(rig.remote->find(QStringLiteral("video.bin"))->data.size(), 3000);
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList{"PUT video.bin"});
        QCOMPARE(rig.remote->find(QStringLiteral("video.bin"))->data, whole);
        QCOMPARE(rig.read(QStringLiteral("video.bin")), whole);
    }

    // Edited while its download ran: the edit keeps the name, the download becomes a copy;
    // alike when other downloads run beside it.
    void editedWhileItDownloadsIsKept_data()
    {
        QTest::addColumn<int>("others");
        QTest::newRow("alone") << 0;
        QTest::newRow("among other downloads") << 6;
    }
    void editedWhileItDownloadsIsKept()
    {
        QFETCH(int, others);
        Rig rig;
        rig.write(QStringLiteral("a.txt"), "v1", 1000);
        QVERIFY(rig.start());
        rig.remote->put(QStringLiteral("a.txt"), "remote v2", 2000);
        for (int i = 0; i < others; ++i)
            rig.remote->put(QStringLiteral("o%1.txt").arg(i), "other", 2000);
        rig.remote->transferTime = others ? 20ms : 0ms;
        rig.remote->onOp = [&](const QString &op) {
            if (op == u"GET a.txt")
                rig.write(QStringLiteral("a.txt"), "local edit", 1500);
        };
        QVERIFY(rig.cycle());
        rig.remote->onOp = nullptr;
        QCOMPARE(rig.remote->mostInFlight, others ? SyncCycle::transfersAtOnce : 1);
        QCOMPARE(rig.read(QStringLiteral("a.txt")), QByteArray("local edit"));
        const QStringList info = rig.events(SyncEventType::info);
        QCOMPARE(info.size(), 1);
        const QString copy = info.first().section(QStringLiteral("the other is "), 1);
        QCOMPARE(rig.read(copy), QByteArray("remote v2"));
        QCOMPARE(rig.remote->find(copy)->data, QByteArray("remote v2"));
        for (int i = 0; i < others; ++i)
            QCOMPARE(rig.read(QStringLiteral("o%1.txt").arg(i)), QByteArray("other"));
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList{"PUT a.txt"});
        QCOMPARE(rig.remote->find(QStringLiteral("a.txt"))->data, QByteArray("local edit"));
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
    }

    // A cycle cut short keeps what its transfers did: nothing of it is sent or fetched again.
    void cutCycleKeepsItsUploads()
    {
        Rig rig;
        rig.engine->setSaveInterval(0ms);
        rig.write(QStringLiteral("a.txt"), "a", 1000);
        rig.write(QStringLiteral("b.txt"), "b", 1000);
        int puts = 0;
        rig.remote->onOp = [&](const QString &op) {
            if (op.startsWith(u"PUT") && ++puts == 2)
                rig.remote->pauseAt = op; // the second upload hangs, as with a gateway gone quiet
        };
        auto first = rig.engine->start();
        QVERIFY(waitUntil([&] { return !rig.remote->pauseAt.isEmpty(); }, 20s));
        const QString hung = rig.remote->pauseAt.mid(4);
        const QString done = hung == u"a.txt" ? QStringLiteral("b.txt") : QStringLiteral("a.txt");
        QVERIFY(waitUntil([&] { return rig.recorded(done).has_value(); }, 20s));
        rig.engine->dispose(); // as a restart would
        rig.remote->onOp = nullptr;
        rig.remote->failWithTransport << rig.remote->pauseAt; // the hung request never arrived
        rig.remote->pauseAt.clear();
        runTask(std::move(first));
        rig.remote->failWithTransport.clear();
        rig.engine = rig.make(rig.local);
        rig.remote->ops.clear();
        QVERIFY(rig.start());
        QCOMPARE(rig.remote->transfers(), QStringList{QStringLiteral("PUT ") + hung});
    }

    // In a shared folder, a file deleted on the grid and unchanged here goes to the trash;
    // one edited since goes back up. In a folder never shared, both go back up.
    void deletedOnTheGridInASharedFolder_data()
    {
        QTest::addColumn<bool>("shared");
        QTest::newRow("shared") << true;
        QTest::newRow("never shared") << false;
    }
    void deletedOnTheGridInASharedFolder()
    {
        QFETCH(bool, shared);
        Rig rig;
        QVERIFY(QDir().mkpath(rig.tmp.filePath(QStringLiteral("xdg"))));
        qputenv("XDG_DATA_HOME", rig.tmp.filePath(QStringLiteral("xdg")).toUtf8());
        rig.engine->setFolderShared(shared);
        rig.write(QStringLiteral("same.txt"), "s", 1000);
        rig.write(QStringLiteral("edited.txt"), "e", 1000);
        QVERIFY(rig.start());
        rig.remote->root.children.remove(QStringLiteral("same.txt"));
        rig.remote->root.children.remove(QStringLiteral("edited.txt"));
        rig.write(QStringLiteral("edited.txt"), "e2", 2000);
        QVERIFY(rig.cycle());
        if (shared) {
            QCOMPARE(rig.remote->transfers(), QStringList{"PUT edited.txt"});
            QVERIFY(!QFile::exists(rig.path(QStringLiteral("same.txt"))));
            QVERIFY2(QFile::exists(rig.tmp.filePath(QStringLiteral("xdg/Trash/files/same.txt"))),
                     qPrintable(rig.events(SyncEventType::error).join(u'\n')));
            QCOMPARE(rig.events(SyncEventType::delete_), QStringList{"same.txt"});
            QCOMPARE(rig.recorded(QStringLiteral("same.txt")), std::nullopt);
        } else {
            QCOMPARE(sorted(rig.remote->transfers()), (QStringList{"PUT edited.txt", "PUT same.txt"}));
            QCOMPARE(rig.read(QStringLiteral("same.txt")), QByteArray("s"));
        }
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
        qunsetenv("XDG_DATA_HOME");
    }

    // With nothing recorded (a joined folder), equal content counts as synced and different
    // content is a conflict; nothing is deleted on either side.
    void joiningComparesWhatBothSidesHold()
    {
        Rig rig;
        rig.write(QStringLiteral("equal.txt"), "same bytes", 1000);
        rig.remote->put(QStringLiteral("equal.txt"), "same bytes", 5000);
        rig.write(QStringLiteral("sized.txt"), "local", 1000);
        rig.remote->put(QStringLiteral("sized.txt"), "other", 500);
        rig.write(QStringLiteral("longer.txt"), "local, longer", 1000);
        rig.remote->put(QStringLiteral("longer.txt"), "remote", 500);
        QVERIFY(rig.start());
        const QStringList ops = rig.remote->transfers();
        QVERIFY(ops.contains(QStringLiteral("GET equal.txt")));
        QVERIFY(!ops.contains(QStringLiteral("PUT equal.txt")));
        QVERIFY(!ops.join(u' ').contains(QStringLiteral("DELETE")));
        QCOMPARE(rig.events(SyncEventType::info).size(), 2);
        // The later keeps the name; the other version sits beside it on both sides.
        const SyncTree expected{{"equal.txt", "same bytes"},
                                {"sized.txt", "local"},
                                {"sized (conflict *).txt", "other"},
                                {"longer.txt", "local, longer"},
                                {"longer (conflict *).txt", "remote"}};
        QCOMPARE(rig.localTree(), expected);
        QCOMPARE(rig.remote->tree(), expected);
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
    }

    // A manifest of the first shape: an upgrade moves nothing that did not change.
    void firstShapeManifestMovesNothing()
    {
        Rig rig;
        const SyncManifest::FolderPair pair{QDir::cleanPath(QFileInfo(rig.local).absoluteFilePath()),
                                            QStringLiteral("Veltra")};
        SyncManifest old(rig.manifestPath(), pair);
        for (int i = 0; i < 10000; ++i) {
            const QString key = QStringLiteral("d%1/f%2.txt").arg(i % 50).arg(i);
            rig.write(key, QByteArray::number(i), 1000 + i);
            rig.remote->put(key, QByteArray::number(i), 1000 + i);
            old.set(key, 1000 + i);
        }
        old.save();
        rig.write(QStringLiteral("d0/f0.txt"), "changed since", 900); // other seconds: it counts as changed
        QVERIFY(rig.start());
        QCOMPARE(rig.remote->transfers(), QStringList{"PUT d0/f0.txt"});
        QVERIFY(!SyncManifest::load(rig.manifestPath(), pair).find(QStringLiteral("d7/f7.txt"))->isMigrated());
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
    }

    // File <-> directory ----------------------------------------------------------------------

    // A file replaced by a directory (or back) on one side, the other side as synced: the
    // change wins, and the next cycle finds both sides alike.
    void fileAndDirectorySwapTheChangeWins_data()
    {
        QTest::addColumn<QString>("swap");
        QTest::newRow("local file becomes a directory") << "local file to directory";
        QTest::newRow("remote file becomes a directory") << "remote file to directory";
        QTest::newRow("local directory becomes a file") << "local directory to file";
    }
    void fileAndDirectorySwapTheChangeWins()
    {
        QFETCH(QString, swap);
        Rig rig;
        QVERIFY(QDir().mkpath(rig.tmp.filePath(QStringLiteral("xdg"))));
        qputenv("XDG_DATA_HOME", rig.tmp.filePath(QStringLiteral("xdg")).toUtf8());
        rig.write(QStringLiteral("keep.txt"), "k", 1000);
        const bool startsAsDirectory = swap == u"local directory to file";
        if (startsAsDirectory) {
            rig.write(QStringLiteral("item/a.txt"), "a", 1000);
            rig.write(QStringLiteral("item/deep/b.txt"), "b", 1000);
        } else {
            rig.write(QStringLiteral("item"), "a file", 1000);
        }
        QVERIFY(rig.start());
        if (swap == u"local file to directory") {
            QFile::remove(rig.path(QStringLiteral("item")));
            rig.write(QStringLiteral("item/inner.txt"), "inside", 2000);
        } else if (swap == u"remote file to directory") {
            rig.remote->root.children.remove(QStringLiteral("item"));
            rig.remote->put(QStringLiteral("item/inner.txt"), "inside", 2000);
        } else {
            QVERIFY(QDir(rig.path(QStringLiteral("item"))).removeRecursively());
            rig.write(QStringLiteral("item"), "now a file", 2000);
        }
        QVERIFY(rig.cycle());
        SyncTree expected{{"keep.txt", "k"}};
        if (startsAsDirectory)
            expected.insert(QStringLiteral("item"), "now a file");
        else
            expected.insert(QStringLiteral("item/inner.txt"), "inside");
        QCOMPARE(rig.localTree(), expected);
        QCOMPARE(rig.remote->tree(), expected);
        QCOMPARE(rig.events(SyncEventType::info), QStringList()); // nothing needed keeping twice
        QCOMPARE(rig.events(SyncEventType::error), QStringList());
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
        qunsetenv("XDG_DATA_HOME");
    }

    // Both sides changed: the file is kept as a conflict copy beside the directory.
    void fileAndDirectoryBothChangedKeepsBoth()
    {
        Rig rig;
        rig.write(QStringLiteral("item"), "v1", 1000);
        QVERIFY(rig.start());
        rig.write(QStringLiteral("item"), "edited here", 2000);
        rig.remote->root.children.remove(QStringLiteral("item"));
        rig.remote->put(QStringLiteral("item/inner.txt"), "inside", 2000);
        QVERIFY(rig.cycle());
        const QStringList info = rig.events(SyncEventType::info);
        QCOMPARE(info.size(), 1);
        const QString copy = info.first().section(QStringLiteral("the other is "), 1);
        QCOMPARE(rig.read(copy), QByteArray("edited here"));
        QCOMPARE(rig.remote->find(copy)->data, QByteArray("edited here"));
        QCOMPARE(rig.read(QStringLiteral("item/inner.txt")), QByteArray("inside"));
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
    }

    // A folder deleted here goes on the grid with all it held, its emptied folders included.
    void emptiedRemoteDirectoriesAreRemoved()
    {
        Rig rig;
        rig.plant({{"keep.txt", "k"}, {"d/a.txt", "a"}, {"d/e/b.txt", "b"}, {"f/stays.txt", "s"}, {"f/goes.txt", "g"}}, {});
        QVERIFY(rig.start());
        QVERIFY(QDir(rig.path(QStringLiteral("d"))).removeRecursively());
        QFile::remove(rig.path(QStringLiteral("f/goes.txt")));
        QVERIFY(rig.cycle());
        const SyncTree expected{{"keep.txt", "k"}, {"f/stays.txt", "s"}};
        QCOMPARE(rig.localTree(), expected);
        QCOMPARE(rig.remote->tree(), expected);
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
    }

    // A damaged manifest counts as empty, and nothing is deleted because of it.
    // Another client wrote into a mutable grid file: its capability and link time stay, and
    // its listing entry has no size. Its own size tells: the new content comes down, or, edited
    // here as well, both versions are kept.
    void mutableFileWrittenByAnotherClient_data()
    {
        QTest::addColumn<bool>("editedHere");
        QTest::newRow("unchanged here -> download") << false;
        QTest::newRow("edited here too -> both kept") << true;
    }
    void mutableFileWrittenByAnotherClient()
    {
        QFETCH(bool, editedHere);
        Rig rig;
        rig.engine->setMutableCheckInterval(0ms);
        rig.remote->putMutable(QStringLiteral("notes.txt"), "first", 1000);
        QVERIFY(rig.start());
        QCOMPARE(rig.read(QStringLiteral("notes.txt")), QByteArray("first"));
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());

        rig.remote->put(QStringLiteral("notes.txt"), "second, longer", 5000);
        QCOMPARE(rig.remote->find(QStringLiteral("notes.txt"))->time, std::optional<qint64>(1000));
        if (editedHere)
            rig.write(QStringLiteral("notes.txt"), "mine", 3000);
        QVERIFY(rig.cycle());
        if (!editedHere) {
            QCOMPARE(rig.remote->transfers(), QStringList{"GET notes.txt"});
            QCOMPARE(rig.read(QStringLiteral("notes.txt")), QByteArray("second, longer"));
        } else {
            const QStringList copies = QDir(rig.local).entryList({QStringLiteral("notes (conflict *).txt")});
            QCOMPARE(copies.size(), 1);
            QCOMPARE(rig.read(QStringLiteral("notes.txt")), QByteArray("mine"));
            QCOMPARE(rig.read(copies.first()), QByteArray("second, longer"));
            QCOMPARE(rig.remote->find(QStringLiteral("notes.txt"))->data, QByteArray("mine"));
            QCOMPARE(rig.remote->find(copies.first())->data, QByteArray("second, longer"));
        }
        QVERIFY(rig.remote->ops.contains(QStringLiteral("INFO notes.txt")));
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList());
    }

    // One small request per mutable file, on the slower schedule only; immutable files (all
    // that Veltra writes) are never asked, and Veltra's own write into a mutable file does
    // not come back down.
    void mutableFilesAreAskedOnTheSlowerSchedule()
    {
        Rig rig;
        rig.engine->setMutableCheckInterval(1h);
        rig.remote->putMutable(QStringLiteral("m.txt"), "shared", 1000);
        rig.write(QStringLiteral("plain.txt"), "mine", 1000);
        QVERIFY(rig.start());
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->ops.filter(QStringLiteral("INFO")), QStringList{"INFO m.txt"});
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->ops.filter(QStringLiteral("INFO")), QStringList());

        rig.engine->setMutableCheckInterval(0ms);
        rig.write(QStringLiteral("m.txt"), "edited here, longer", 2000);
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList{"PUT m.txt"});
        QVERIFY(rig.remote->find(QStringLiteral("m.txt"))->isMutable);
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->ops.filter(QStringLiteral("INFO")), QStringList{"INFO m.txt"});
        QCOMPARE(rig.remote->transfers(), QStringList());
    }

    void damagedManifestDeletesNothing()
    {
        Rig rig;
        rig.write(QStringLiteral("a.txt"), "a", 1000);
        rig.write(QStringLiteral("b.txt"), "b", 1000);
        QVERIFY(rig.start());
        QFile::remove(rig.path(QStringLiteral("a.txt")));
        QFile m(rig.manifestPath());
        QVERIFY(m.open(QIODevice::WriteOnly));
        m.write("{\"a.txt\":1000,\"b.txt\":");
        m.close();
        QVERIFY(rig.cycle());
        QCOMPARE(rig.remote->transfers(), QStringList{"GET a.txt"});
        QCOMPARE(rig.read(QStringLiteral("a.txt")), QByteArray("a"));
        QCOMPARE(rig.recorded(QStringLiteral("a.txt")), 1000);
        QCOMPARE(rig.recorded(QStringLiteral("b.txt")), 1000);
    }
};

QTEST_GUILESS_MAIN(TestSyncEngine)
#include "tst_sync_engine.moc"
