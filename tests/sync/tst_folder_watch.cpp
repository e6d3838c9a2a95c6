#include "fake_remote.h"
#include "core/debug_log.h"
#include "fake_watcher.h"
#include "local_files.h"
#include "services/sync/inotify_watcher.h"
#include "services/sync/sync_engine.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace veltra;

using namespace std::chrono_literals;

namespace {

// An engine over a temporary folder and an in-memory remote, with a watcher the test picks.
class Rig {
public:
    explicit Rig(std::unique_ptr<FolderWatcher> watcher = std::make_unique<FakeWatcher>())
        : local(tmp.filePath(QStringLiteral("local"))), nodeDir(tmp.filePath(QStringLiteral("node")))
    {
        QDir().mkpath(local);
        QDir().mkpath(nodeDir);
        remote = std::make_shared<FakeRemote>(nodeDir);
        engine = std::make_unique<SyncEngine>(local, 3600s, remote, QStringLiteral("Veltra"));
        watched = watcher.get();
        fake = dynamic_cast<FakeWatcher *>(watcher.get());
        engine->setWatcher(std::move(watcher));
        engine->setQuietPeriod(30ms, 300ms);
        QObject::connect(engine.get(), &SyncEngine::stateChanged, [this](const SyncState &s) {
            if (s.progress)
                return; // within a cycle
            if (s.status == SyncStatus::syncing)
                ++cycles;
            statuses << s.status;
        });
    }

    bool start()
    {
        const auto out = runTask(engine->start());
        QCoreApplication::processEvents();
        return out.finished && !out.error;
    }
    // Every change looked at and no cycle running: what was going to happen has happened.
    bool settle()
    {
        const bool settled = waitUntil([this] { return !engine->changesPending() && !engine->isCycleRunning(); }, 30s);
        QCoreApplication::processEvents(); // states still queued
        return settled;
    }
    void write(const QString &key, const QByteArray &data, qint64 seconds = 1'700'000'000)
    {
        LocalFiles::write(local + u'/' + key, data, seconds);
    }
    QStringList puts() const { return remote->transfers().filter(QStringLiteral("PUT ")); }

    QTemporaryDir tmp;
    QString local;
    QString nodeDir;
    std::shared_ptr<FakeRemote> remote;
    std::unique_ptr<SyncEngine> engine;
    FolderWatcher *watched = nullptr;
    FakeWatcher *fake = nullptr;
    int cycles = 0;
    QList<SyncStatus> statuses;
};

} // namespace

class TestFolderWatch : public QObject {
    Q_OBJECT
private slots:
    void changeStartsOneCycle_data();
    void changeStartsOneCycle();
    void burstGivesOneOrTwoCycles();
    void ownDownloadsStartNothing();
    void changesDuringCycleGetOneMore();
    void overflowLooksAtWholeFolder();
    void pausedEngineWaitsForResume();
    void changeCycleLooksOnlyAtWhatChanged();
    void nodeFolderInsideStartsNothing();
    void changeCycleKeepsDeletionGuards_data();
    void changeCycleKeepsDeletionGuards();
    void unwatchableFolderFallsBackToInterval();
    void inotifyFollowsRealFolder();
    void inotifyWatchLimitIsReported();
};

void TestFolderWatch::changeStartsOneCycle_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QStringList>("reported"); // as the system reports them
    QTest::newRow("change in a nested folder") << QStringList{QStringLiteral("a/b/c.txt")}
                                               << QStringList{QStringLiteral("a/b/c.txt")};
    QTest::newRow("new folder with a file in it")
        << QStringList{QStringLiteral("new/x.txt"), QStringLiteral("new/deeper/y.txt")}
        << QStringList{QStringLiteral("new"), QStringLiteral("new/x.txt"), QStringLiteral("new/deeper"),
                       QStringLiteral("new/deeper/y.txt")};
}

void TestFolderWatch::changeStartsOneCycle()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, reported);
    Rig rig;
    QVERIFY(rig.start());
    QCOMPARE(rig.cycles, 1);
    QVERIFY(rig.fake->isWatching());
    QCOMPARE(rig.fake->root, rig.local);
    for (const QString &key : files)
        rig.write(key, key.toUtf8());
    rig.fake->report(reported);
    QVERIFY(waitUntil([&] { return rig.puts().size() == files.size(); }));
    QVERIFY(rig.settle());
    QCOMPARE(rig.cycles, 2);
    for (const QString &key : files)
        QCOMPARE(rig.remote->find(key)->data, key.toUtf8());
}

void TestFolderWatch::burstGivesOneOrTwoCycles()
{
    Rig rig;
    QVERIFY(rig.start());
    // A thousand saves arriving in batches, as a copy into the folder gives them.
    for (int batch = 0; batch < 10; ++batch) {
        QStringList keys;
        for (int i = 0; i < 100; ++i) {
            const QString key = QStringLiteral("burst/%1.txt").arg(batch * 100 + i);
            rig.write(key, key.toUtf8());
            keys << key;
        }
        rig.fake->report(keys);
        QCoreApplication::processEvents();
    }
    QVERIFY(waitUntil([&] { return rig.puts().size() == 1000; }, 60s));
    QVERIFY(rig.settle());
    QVERIFY2(rig.cycles - 1 >= 1 && rig.cycles - 1 <= 2, qPrintable(QString::number(rig.cycles - 1)));
}

void TestFolderWatch::ownDownloadsStartNothing()
{
    Rig rig;
    rig.remote->put(QStringLiteral("top.txt"), "top", 1'700'000'000);
    rig.remote->put(QStringLiteral("d/e/deep.txt"), "deep", 1'700'000'100);
    QVERIFY(rig.start());
    QCOMPARE(rig.remote->transfers().filter(QStringLiteral("GET ")).size(), 2);
    const int after = rig.cycles;
    // What the system reports for the downloads' renames, times and new folders.
    rig.fake->report({QStringLiteral("top.txt"), QStringLiteral("d"), QStringLiteral("d/e"),
                      QStringLiteral("d/e/deep.txt")});
    QVERIFY(rig.settle());
    QCOMPARE(rig.cycles, after);
    // A user's edit right after is still seen.
    rig.write(QStringLiteral("d/e/deep.txt"), "edited", 1'700'000'200);
    rig.fake->report({QStringLiteral("d/e/deep.txt")});
    QVERIFY(waitUntil([&] { return rig.puts().contains(QStringLiteral("PUT d/e/deep.txt")); }));
    QVERIFY(rig.settle());
    QCOMPARE(rig.cycles, after + 1);
}

void TestFolderWatch::changesDuringCycleGetOneMore()
{
    Rig rig;
    QVERIFY(rig.start());
    rig.remote->pauseAt = QStringLiteral("PUT first");
    rig.write(QStringLiteral("first.txt"), "1");
    rig.fake->report({QStringLiteral("first.txt")});
    QVERIFY(waitUntil([&] { return rig.remote->ops.contains(QStringLiteral("PUT first.txt")); }));
    QVERIFY(rig.engine->isCycleRunning());
    rig.write(QStringLiteral("second.txt"), "2");
    rig.fake->report({QStringLiteral("second.txt")});
    rig.write(QStringLiteral("third.txt"), "3");
    rig.fake->report({QStringLiteral("third.txt")});
    QCoreApplication::processEvents();
    rig.remote->pauseAt.clear();
    QVERIFY(waitUntil([&] { return rig.puts().size() == 3; }));
    QVERIFY(rig.settle());
    // One more cycle for both, and never beside the one under way: each ends before the next.
    QCOMPARE(rig.cycles, 3);
    QCOMPARE(rig.statuses, (QList<SyncStatus>{SyncStatus::idle, SyncStatus::syncing, SyncStatus::idle,
                                              SyncStatus::syncing, SyncStatus::idle, SyncStatus::syncing,
                                              SyncStatus::idle}));
}

void TestFolderWatch::overflowLooksAtWholeFolder()
{
    Rig rig;
    QVERIFY(rig.start());
    rig.write(QStringLiteral("unreported/lost.txt"), "lost");
    rig.fake->lose();
    QVERIFY(waitUntil([&] { return rig.puts().contains(QStringLiteral("PUT unreported/lost.txt")); }));
    QVERIFY(rig.settle());
    QCOMPARE(rig.cycles, 2);
    QVERIFY(rig.fake->isWatching());
}

void TestFolderWatch::pausedEngineWaitsForResume()
{
    Rig rig;
    QVERIFY(rig.start());
    rig.engine->pause();
    rig.write(QStringLiteral("while paused.txt"), "p");
    rig.fake->report({QStringLiteral("while paused.txt")});
    QVERIFY(waitUntil([&] { return !rig.engine->isCycleRunning(); }));
    QCoreApplication::processEvents();
    QCOMPARE(rig.cycles, 1);
    rig.engine->resume();
    QVERIFY(waitUntil([&] { return rig.puts().contains(QStringLiteral("PUT while paused.txt")); }));
    QVERIFY(rig.settle());
    QCOMPARE(rig.cycles, 2);
}

void TestFolderWatch::changeCycleLooksOnlyAtWhatChanged()
{
    Rig rig;
    for (const char *key : {"a/b/one.txt", "a/b/two.txt", "a/other/x.txt", "c/y.txt", "gone/d/z.txt", "top.txt"})
        rig.write(QString::fromLatin1(key), key);
    QVERIFY(rig.start());
    QCOMPARE(rig.puts().size(), 6);
    // Changes on the grid beside the local change wait for the periodic cycle.
    rig.remote->put(QStringLiteral("a/b/new on the grid.txt"), "grid", 1'800'000'000);
    rig.remote->put(QStringLiteral("c/y.txt"), "grid edit", 1'800'000'000);

    rig.remote->ops.clear();
    rig.write(QStringLiteral("a/b/one.txt"), "edited", 1'700'000'100);
    QVERIFY(QFile::remove(rig.local + QStringLiteral("/top.txt")));
    QVERIFY(QDir(rig.local + QStringLiteral("/gone")).removeRecursively());
    rig.fake->report({QStringLiteral("a/b/one.txt"), QStringLiteral("top.txt"), QStringLiteral("gone")});
    QVERIFY2(waitUntil([&] { return rig.remote->transfers().size() >= 5; }), qPrintable(rig.remote->ops.join(u',')));
    QVERIFY(rig.settle());
    QCOMPARE(rig.cycles, 2);
    QStringList ops = rig.remote->ops;
    ops.sort();
    // The changed keys' parent folders, a changed folder with all below it, and nothing else.
    QCOMPARE(ops, (QStringList{QStringLiteral("DELETE gone"), QStringLiteral("DELETE gone/d"), QStringLiteral("DELETE gone/d/z.txt"), QStringLiteral("DELETE top.txt"),
                               QStringLiteral("LIST "), QStringLiteral("LIST a/b"), QStringLiteral("LIST gone"),
                               QStringLiteral("LIST gone/d"), QStringLiteral("PUT a/b/one.txt")}));
    QVERIFY(!rig.remote->has(QStringLiteral("gone")));
    QCOMPARE(rig.remote->find(QStringLiteral("c/y.txt"))->data, QByteArray("grid edit"));
    QVERIFY(!QFile::exists(rig.local + QStringLiteral("/a/b/new on the grid.txt")));

    // The periodic cycle then takes the rest, and the records of both kinds of cycle agree.
    rig.remote->ops.clear();
    QVERIFY(runTask(rig.engine->syncNow()).finished);
    QStringList transfers = rig.remote->transfers();
    transfers.sort();
    QCOMPARE(transfers, (QStringList{QStringLiteral("GET a/b/new on the grid.txt"), QStringLiteral("GET c/y.txt")}));
}

void TestFolderWatch::nodeFolderInsideStartsNothing()
{
    Rig rig;
    // The synced folder holds the node folder: the gateway's log lines there start nothing.
    auto engine = std::make_unique<SyncEngine>(rig.tmp.path(), 3600s, rig.remote, QStringLiteral("Veltra"));
    auto watcher = std::make_unique<FakeWatcher>();
    FakeWatcher *fake = watcher.get();
    engine->setWatcher(std::move(watcher));
    engine->setQuietPeriod(30ms, 300ms);
    int cycles = 0;
    QObject::connect(engine.get(), &SyncEngine::stateChanged, [&cycles](const SyncState &s) {
        cycles += s.status == SyncStatus::syncing && !s.progress;
    });
    QVERIFY(runTask(engine->start()).finished);
    QCoreApplication::processEvents();
    QCOMPARE(cycles, 1);
    fake->report({QStringLiteral("node/logs/twistd.log"), QStringLiteral("node")});
    QVERIFY(waitUntil([&] { return !engine->changesPending() && !engine->isCycleRunning(); }));
    QCoreApplication::processEvents();
    QCOMPARE(cycles, 1);
}

void TestFolderWatch::changeCycleKeepsDeletionGuards_data()
{
    QTest::addColumn<int>("files");
    QTest::addColumn<int>("deleted");
    QTest::addColumn<bool>("keepFolders");
    QTest::addColumn<QString>("expected"); // what happens on the grid
    QTest::newRow("a few deleted -> deleted on the grid") << 20 << 3 << false << QStringLiteral("deleted");
    QTest::newRow("every file gone, folders left -> looks like a lost drive, nothing deleted")
        << 20 << 20 << true << QStringLiteral("restored");
    QTest::newRow("150 of 200 deleted at once -> held for the user") << 200 << 150 << false << QStringLiteral("held");
}

void TestFolderWatch::changeCycleKeepsDeletionGuards()
{
    QFETCH(int, files);
    QFETCH(int, deleted);
    QFETCH(bool, keepFolders);
    QFETCH(QString, expected);
    Rig rig;
    for (int i = 0; i < files; ++i)
        rig.write(QStringLiteral("f%1/file.txt").arg(i), "x");
    QVERIFY(rig.start());
    QStringList reported;
    for (int i = 0; i < deleted; ++i) {
        const QString key = QStringLiteral("f%1/file.txt").arg(i);
        QVERIFY(QFile::remove(rig.local + u'/' + key));
        if (!keepFolders)
            QVERIFY(QDir(rig.local).rmdir(QStringLiteral("f%1").arg(i)));
        reported << key;
    }
    rig.remote->ops.clear();
    rig.fake->report(reported);
    QVERIFY(waitUntil([&] { return rig.cycles == 2; }));
    QVERIFY(rig.settle());
    const int deletions = int(rig.remote->transfers().filter(QRegularExpression(QStringLiteral("^DELETE .*/file.txt$"))).size());
    if (expected == u"deleted") {
        QCOMPARE(deletions, deleted);
    } else if (expected == u"restored") {
        QCOMPARE(deletions, 0);
        QCOMPARE(rig.remote->transfers().filter(QStringLiteral("GET ")).size(), deleted);
    } else {
        QCOMPARE(deletions, 0);
        QCOMPARE(rig.engine->heldDeletions().count(), deleted);
    }
}

void TestFolderWatch::unwatchableFolderFallsBackToInterval()
{
    QStringList lines;
    DebugLog::setSink([&lines](const QString &line) { lines << line; });
    auto watcher = std::make_unique<FakeWatcher>();
    watcher->refusal = QStringLiteral("the folder is on a network file system (NFS)");
    Rig rig(std::move(watcher));
    QVERIFY(rig.start());
    DebugLog::setSink({});
    QVERIFY(!rig.engine->isWatching());
    QCOMPARE(lines.filter(QStringLiteral("network file system")),
             QStringList{QStringLiteral("[sync] local changes are found at each interval only: the folder is on a "
                                        "network file system (NFS)")});
    // The interval goes on, and a later cycle does not ask again.
    QCOMPARE(rig.engine->armedInterval(), std::optional<std::chrono::milliseconds>(3600s));
    QVERIFY(runTask(rig.engine->syncNow()).finished);
    QCOMPARE(rig.fake->watchCalls, 1);
}

void TestFolderWatch::inotifyFollowsRealFolder()
{
    auto watcher = std::make_unique<InotifyWatcher>();
    QSignalSpy reports(watcher.get(), &FolderWatcher::changed);
    Rig rig(std::move(watcher));
    rig.remote->put(QStringLiteral("down/loaded.txt"), "from the grid", 1'700'000'000);
    QVERIFY(rig.start());
    QVERIFY(rig.engine->isWatching());
    QCOMPARE(rig.cycles, 1);

    // Veltra's own download: reported by the system, and no cycle follows.
    QVERIFY(waitUntil([&] {
        for (const auto &report : reports)
            if (report.at(0).toStringList().contains(QStringLiteral("down/loaded.txt")))
                return true;
        return false;
    }));
    QVERIFY(rig.settle());
    QCOMPARE(rig.cycles, 1);

    // A save in a nested folder.
    rig.write(QStringLiteral("down/nested/note.txt"), "note");
    QVERIFY(waitUntil([&] { return rig.puts().contains(QStringLiteral("PUT down/nested/note.txt")); }));
    QVERIFY(rig.settle());
    QCOMPARE(rig.cycles, 2);

    // A folder made and filled at once: what it held before its watch existed is found too.
    QVERIFY(QDir().mkpath(rig.local + QStringLiteral("/fresh/inner")));
    rig.write(QStringLiteral("fresh/inner/a.txt"), "a");
    rig.write(QStringLiteral("fresh/b.txt"), "b");
    QVERIFY(waitUntil([&] { return rig.puts().contains(QStringLiteral("PUT fresh/inner/a.txt"))
                                   && rig.puts().contains(QStringLiteral("PUT fresh/b.txt")); }));
    QVERIFY(rig.settle());
    // ... and a change inside it later goes through its own watch.
    rig.write(QStringLiteral("fresh/inner/a.txt"), "a again", 1'700'000'500);
    QVERIFY(waitUntil([&] { return rig.puts().count(QStringLiteral("PUT fresh/inner/a.txt")) == 2; }));

    // A folder deleted: its files are deleted on the grid.
    QVERIFY(rig.settle());
    QVERIFY(QDir(rig.local + QStringLiteral("/fresh")).removeRecursively());
    QVERIFY(waitUntil([&] { return !rig.remote->has(QStringLiteral("fresh/b.txt"))
                                   && !rig.remote->has(QStringLiteral("fresh/inner/a.txt")); }));
    // Partial downloads in Veltra's scratch folder are never reported.
    for (const auto &report : reports)
        for (const QString &key : report.at(0).toStringList())
            QVERIFY2(!key.startsWith(QStringLiteral(".veltra")), qPrintable(key));
}

void TestFolderWatch::inotifyWatchLimitIsReported()
{
    QTemporaryDir tmp;
    for (const char *dir : {"a/b", "c"})
        QVERIFY(QDir().mkpath(tmp.filePath(QString::fromLatin1(dir))));
    InotifyWatcher watcher;
    watcher.setWatchLimit(3);
    QSignalSpy unavailable(&watcher, &FolderWatcher::unavailable);
    watcher.watch(tmp.path());
    QCOMPARE(unavailable.size(), 1);
    QVERIFY(unavailable.at(0).at(0).toString().contains(QStringLiteral("fs.inotify.max_user_watches = 3")));
    QVERIFY(!watcher.isWatching());

    watcher.setWatchLimit(4); // room for all four: a fifth folder appearing later is too many
    watcher.watch(tmp.path());
    QVERIFY(watcher.isWatching());
    QCOMPARE(watcher.watchCount(), 4);
    QVERIFY(QDir().mkpath(tmp.filePath(QStringLiteral("d"))));
    QVERIFY(QTest::qWaitFor([&] { return unavailable.size() == 2; }, 10000));
    QVERIFY(!watcher.isWatching());
}

QTEST_GUILESS_MAIN(TestFolderWatch)
#include "tst_folder_watch.moc"
