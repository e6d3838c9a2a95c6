// Sync cycles against the stand-in node through the real web API client.
#include "local_files.h"
#include "services/grid/tahoe_client.h"
#include "services/sync/local_tree.h"
#include "services/sync/sync_engine.h"
#include "services/sync/sync_manifest.h"
#include "services/sync/sync_remote.h"
#include "services/sync/tahoe_sync_remote.h"
#include "standin_node.h"
#include "test_http_client.h"
#include "test_support.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QTest>
#include <csignal>
#include <cstring>
#include <functional>
#include <sys/resource.h>

using namespace veltra;

using namespace std::chrono_literals;

namespace {

// A local folder kept in step with the remote folder "Veltra" by an engine, and a second
// client playing another writer on the grid.
class Rig {
public:
    StandinNode node;
    QTemporaryDir tmp;
    QString local = tmp.filePath(QStringLiteral("Sync"));
    std::unique_ptr<TahoeClient> client;
    std::unique_ptr<TahoeClient> other;
    std::unique_ptr<SyncEngine> engine;
    QList<SyncState> states;
    LogCapture log;

    // `remote` wraps the engine's remote side, when given; `environment` goes to the node.
    bool up(const QStringList &environment = {},
            const std::function<std::shared_ptr<SyncRemote>(std::shared_ptr<SyncRemote>)> &remote = {})
    {
        if (!node.created() || !node.start(environment) || node.createAlias().exitCode != 0)
            return false;
        QDir().mkpath(local);
        client = std::make_unique<TahoeClient>(node.gatewayUrl(), node.nodeDir());
        other = std::make_unique<TahoeClient>(node.gatewayUrl(), node.nodeDir());
        std::shared_ptr<SyncRemote> side = std::make_shared<TahoeSyncRemote>(client.get());
        if (remote)
            side = remote(side);
        engine = std::make_unique<SyncEngine>(local, 3600s, side, QStringLiteral("Veltra"));
        QObject::connect(engine.get(), &SyncEngine::stateChanged, [this](const SyncState &s) { states << s; });
        return true;
    }

    bool start()
    {
        log.lines.clear();
        return settled(runTask(engine->start(), 60s));
    }
    bool cycle()
    {
        log.lines.clear();
        return settled(runTask(engine->syncNow(), 60s));
    }
    // The cycle has ended and its records are on disk.
    bool settled(const TaskOutcome<void> &out)
    {
        runTask(engine->settled(), 60s);
        QCoreApplication::processEvents();
        if (!out.finished || out.error)
            qWarning().noquote() << "cycle did not end:" << out.errorText() << "\n" << log.lines.join(u'\n');
        return out.finished && !out.error;
    }

    // File transfers seen on the wire in the last cycle.
    QStringList transfers() const
    {
        QStringList out;
        for (const QString &line : log.lines) {
            const bool put = line.startsWith(u"[tahoe] PUT ");
            const bool del = line.startsWith(u"[tahoe] DELETE ");
            const bool get = line.startsWith(u"[tahoe] GET ") && !line.contains(u"?t=json");
            if (put || del || get)
                out << line;
        }
        return out;
    }

    QString path(const QString &key) const { return local + u'/' + key; }
    void write(const QString &key, const QByteArray &data, qint64 seconds) { LocalFiles::write(path(key), data, seconds); }
    QByteArray read(const QString &key) const { return LocalFiles::read(path(key)); }
    qint64 time(const QString &key) const { return LocalFiles::time(path(key)); }

    // What the grid holds under "Veltra/<directory>", name -> time.
    std::optional<QMap<QString, std::optional<qint64>>> remote(const QString &directory = {})
    {
        auto out = runTask(other->listDirectory(QStringLiteral("Veltra"), directory), 30s);
        if (!out.value || !*out.value)
            return std::nullopt;
        QMap<QString, std::optional<qint64>> map;
        for (const TahoeEntry &e : **out.value)
            map.insert(e.name, e.linkModTime);
        return map;
    }
    bool putRemote(const QString &key, const QByteArray &data)
    {
        QTemporaryDir scratch;
        QFile f(scratch.filePath(QStringLiteral("x")));
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write(data);
        f.close();
        return !runTask(other->uploadFile(QStringLiteral("Veltra"), key, f.fileName()), 30s).error;
    }
    // A mutable file, as `PUT …?format=SDMF` from another client makes one.
    bool putMutable(const QString &key, const QByteArray &data)
    {
        if (!remote() || !other->cachedRootCap())
            return false;
        const QString url = node.gatewayUrl() + QStringLiteral("/uri/") + *other->cachedRootCap()
                            + QStringLiteral("/Veltra/") + QString::fromLatin1(QUrl::toPercentEncoding(key, "/"))
                            + QStringLiteral("?format=SDMF");
        const TestHttpClient::Reply reply = TestHttpClient().send("PUT", url, data);
        return reply.status == 201 && reply.body.startsWith("URI:SSK:");
    }
    QByteArray getRemote(const QString &key)
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        if (runTask(other->downloadFile(QStringLiteral("Veltra"), key, &buffer), 30s).error)
            return "<failed>";
        return buffer.data();
    }
    QString manifestPath() const { return node.nodeDir() + QStringLiteral("/sync_manifest.json"); }
    QByteArray manifestText() const
    {
        runTask(engine->settled(), 60s);
        QFile f(manifestPath());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

// Passes every operation on and counts the transfers under way.
class CountingRemote : public SyncRemote {
public:
    explicit CountingRemote(std::shared_ptr<SyncRemote> inner) : _inner(std::move(inner)) {}
    int most = 0;

    QString nodeDir() const override { return _inner->nodeDir(); }
    QCoro::Task<> ensureDirectory(QString folder) override { return _inner->ensureDirectory(folder); }
    QCoro::Task<std::optional<QList<TahoeEntry>>> listDirectory(QString folder, QString relativePath) override
    {
        return _inner->listDirectory(folder, relativePath);
    }
    QCoro::Task<QString> uploadFile(QString folder, QString relativePath, QString localFile, BytesSent sent) override
    {
        const UnderWay counted(this);
        co_return co_await _inner->uploadFile(folder, relativePath, localFile, std::move(sent));
    }
    QCoro::Task<qint64> downloadFile(QString folder, QString relativePath, QIODevice *destination) override
    {
        const UnderWay counted(this);
        co_return co_await _inner->downloadFile(folder, relativePath, destination);
    }
    QCoro::Task<> deleteFile(QString folder, QString relativePath) override
    {
        const UnderWay counted(this);
        co_await _inner->deleteFile(folder, relativePath);
    }
    QCoro::Task<std::optional<qint64>> fileSize(QString folder, QString relativePath) override
    {
        return _inner->fileSize(folder, relativePath);
    }

private:
    struct UnderWay {
        explicit UnderWay(CountingRemote *r) : remote(r) { remote->most = std::max(remote->most, ++remote->_now); }
        ~UnderWay() { --remote->_now; }
        CountingRemote *remote;
    };
    std::shared_ptr<SyncRemote> _inner;
    int _now = 0;
};

} // namespace

class TestSyncIntegration : public QObject {
    Q_OBJECT
private slots:
    // A nested folder converges in one cycle, and the next cycle transfers nothing.
    void nestedFolderConvergesInOneCycle()
    {
        Rig rig;
        QVERIFY(rig.up());
        rig.write(QStringLiteral("photos/2026/a.jpg"), "jpeg bytes", 1700000000);
        rig.write(QStringLiteral("photos/b.txt"), QByteArray(100000, 'b'), 1700000100);
        rig.write(QStringLiteral("top.txt"), "top", 1700000200);
        QVERIFY(rig.putRemote(QStringLiteral("docs/x/y.txt"), "from another writer"));
        QVERIFY(rig.start()); // one cycle
        QCOMPARE(rig.transfers().size(), 4);
        QCOMPARE(rig.read(QStringLiteral("docs/x/y.txt")), QByteArray("from another writer"));
        const auto docs = rig.remote(QStringLiteral("docs/x"));
        QVERIFY(docs && docs->value(QStringLiteral("y.txt")));
        QCOMPARE(rig.time(QStringLiteral("docs/x/y.txt")), *docs->value(QStringLiteral("y.txt"))); // remote time kept

        // The node stamped each upload with its own time; the user's times stay as they were.
        QCOMPARE(rig.time(QStringLiteral("photos/b.txt")), 1700000100);
        QCOMPARE(rig.getRemote(QStringLiteral("photos/b.txt")), QByteArray(100000, 'b'));
        QCOMPARE(rig.getRemote(QStringLiteral("photos/2026/a.jpg")), QByteArray("jpeg bytes"));

        QVERIFY(rig.cycle());
        QCOMPARE(rig.transfers(), QStringList());
        QCOMPARE(rig.states.last(), SyncState::idleState());
    }

    // Another client writes new content into a mutable grid file: the listing shows the same
    // capability and link time as before, and only the file's own size tells.
    void mutableFileWrittenByAnotherClientComesDown()
    {
        Rig rig;
        QVERIFY(rig.up());
        rig.engine->setMutableCheckInterval(0ms);
        QVERIFY(rig.start());
        QVERIFY(rig.putMutable(QStringLiteral("notes.txt"), "first"));
        QVERIFY(rig.cycle());
        QCOMPARE(rig.read(QStringLiteral("notes.txt")), QByteArray("first"));

        const auto listed = rig.remote();
        QVERIFY(rig.putRemote(QStringLiteral("notes.txt"), "second, longer"));
        QCOMPARE(rig.remote(), listed);
        QVERIFY(rig.cycle());
        QCOMPARE(rig.read(QStringLiteral("notes.txt")), QByteArray("second, longer"));

        // An edit here goes into the same mutable file, and is not fetched back.
        rig.write(QStringLiteral("notes.txt"), "edited here", QDateTime::currentSecsSinceEpoch());
        QVERIFY(rig.cycle());
        QCOMPARE(rig.transfers().size(), 1);
        QCOMPARE(rig.getRemote(QStringLiteral("notes.txt")), QByteArray("edited here"));
        QCOMPARE(rig.remote(), listed);
        QVERIFY(rig.cycle());
        QCOMPARE(rig.transfers(), QStringList());
    }

    // Against a gateway that takes a while per request and serves four at once, the real
    // client carries several transfers at once, and the folder ends as it would one at a time.
    void slowGatewayServesSeveralTransfersAtOnce()
    {
        Rig rig;
        std::shared_ptr<CountingRemote> counting;
        const auto wrap = [&counting](std::shared_ptr<SyncRemote> inner) -> std::shared_ptr<SyncRemote> {
            counting = std::make_shared<CountingRemote>(std::move(inner));
            return counting;
        };
        QVERIFY(rig.up({QStringLiteral("TAHOE_STANDIN_GATEWAY_MS_PER_REQUEST=40"),
                        QStringLiteral("TAHOE_STANDIN_GATEWAY_CONCURRENCY=4")},
                       wrap));
        QStringList keys;
        for (int i = 0; i < 5; ++i)
            keys << QStringLiteral("top%1.txt").arg(i) << QStringLiteral("new/f%1.txt").arg(i)
                 << QStringLiteral("new/deep/g%1.txt").arg(i);
        for (const QString &key : keys)
            rig.write(key, key.toUtf8(), 1700000000);
        for (int i = 0; i < 4; ++i)
            QVERIFY(rig.putRemote(QStringLiteral("theirs/r%1.txt").arg(i), "theirs"));
        QVERIFY(rig.start());
        QCOMPARE(rig.transfers().size(), 19);
        QVERIFY(counting->most >= 2);
        for (const QString &key : keys)
            QCOMPARE(rig.getRemote(key), key.toUtf8());
        for (int i = 0; i < 4; ++i)
            QCOMPARE(rig.read(QStringLiteral("theirs/r%1.txt").arg(i)), QByteArray("theirs"));
        QVERIFY(rig.cycle());
        QCOMPARE(rig.transfers(), QStringList());
        QCOMPARE(rig.states.last(), SyncState::idleState());
    }

    void firstCycleUploadsNestedFilesInOne()
    {
        Rig rig;
        QVERIFY(rig.up());
        rig.write(QStringLiteral("a/b/c/deep.txt"), "deep", 1700000000);
        rig.write(QStringLiteral("a/flat.txt"), "flat", 1700000000);
        QVERIFY(rig.start());
        QCOMPARE(rig.transfers().size(), 2);
        QVERIFY(rig.cycle());
        QCOMPARE(rig.transfers(), QStringList());
        QCOMPARE(rig.getRemote(QStringLiteral("a/b/c/deep.txt")), QByteArray("deep"));
    }

    void deletionsReachTheOtherSide()
    {
        Rig rig;
        QVERIFY(rig.up());
        rig.write(QStringLiteral("gone-locally.txt"), "1", 1700000000);
        rig.write(QStringLiteral("sub/gone-remotely.txt"), "2", 1700000000);
        rig.write(QStringLiteral("sub/nested-gone.txt"), "3", 1700000000);
        rig.write(QStringLiteral("stays.txt"), "4", 1700000000);
        QVERIFY(rig.start());
        QFile::remove(rig.path(QStringLiteral("gone-locally.txt")));
        QFile::remove(rig.path(QStringLiteral("sub/nested-gone.txt")));
        QVERIFY(!runTask(rig.other->deleteFile(QStringLiteral("Veltra"), QStringLiteral("sub/gone-remotely.txt"))).error);
        QVERIFY(rig.cycle());
        const auto root = rig.remote();
        const auto sub = rig.remote(QStringLiteral("sub"));
        QVERIFY(root && sub);
        QVERIFY(!root->contains(QStringLiteral("gone-locally.txt")));
        QVERIFY(!sub->contains(QStringLiteral("nested-gone.txt")));
        QVERIFY(sub->contains(QStringLiteral("gone-remotely.txt"))); // uploaded again
        QCOMPARE(rig.read(QStringLiteral("sub/gone-remotely.txt")), QByteArray("2"));
        QVERIFY(!QFile::exists(rig.path(QStringLiteral("gone-locally.txt"))));
        QVERIFY(rig.cycle());
        QCOMPARE(rig.transfers(), QStringList());
    }

    void oddAndNonAsciiNamesRoundTrip()
    {
        Rig rig;
        QVERIFY(rig.up());
        const QStringList names{QStringLiteral("a b#c%d+e.txt"), QStringLiteral("日本/ファイル.txt"),
                                QStringLiteral("100% sure?.txt"), QStringLiteral("it's (fine) ~!*.txt"),
                                QStringLiteral(".hidden")};
        for (const QString &name : names)
            rig.write(name, name.toUtf8(), 1700000000);
        rig.write(QStringLiteral("cafe\u0301.txt"), "decomposed", 1700000000); // as macOS may name it
        QVERIFY(rig.start());
        QVERIFY(rig.putRemote(QStringLiteral("x#y z/é+ü.txt"), "remote odd"));
        QVERIFY(rig.cycle());
        QCOMPARE(rig.read(QStringLiteral("x#y z/\u00e9+\u00fc.txt")), QByteArray("remote odd"));
        for (const QString &name : names)
            QCOMPARE(rig.getRemote(name), name.toUtf8());
        const auto root = rig.remote();
        QVERIFY(root && root->contains(QStringLiteral("caf\u00e9.txt"))); // stored composed
        QVERIFY(rig.cycle());
        QCOMPARE(rig.transfers(), QStringList()); // the decomposed local name matches it
        QCOMPARE(rig.states.last(), SyncState::idleState());
    }

    // An answer about one file skips it and the rest of the cycle goes on; a failed listing
    // ends the cycle.
    void oneBadFileDoesNotStallTheFolder_data()
    {
        QTest::addColumn<QStringList>("faults");
        QTest::addColumn<QString>("skipped"); // empty: the cycle ends
        QTest::addColumn<QString>("reason");
        QTest::newRow("upload refused with 500 -> skipped")
            << QStringList{"TAHOE_STANDIN_FAULT_METHOD=PUT", "TAHOE_STANDIN_FAULT_MATCH=new.txt",
                           "TAHOE_STANDIN_FAULT_STATUS=500", "TAHOE_STANDIN_FAULT_BODY=disk on fire"}
            << "new.txt" << "TahoeException(500): disk on fire";
        QTest::newRow("download answered 410 -> skipped")
            << QStringList{"TAHOE_STANDIN_FAULT_METHOD=GET", "TAHOE_STANDIN_FAULT_MATCH=theirs.txt",
                           "TAHOE_STANDIN_FAULT_STATUS=410", "TAHOE_STANDIN_FAULT_BODY=gone"}
            << "theirs.txt" << "TahoeException(410): gone";
        QTest::newRow("listing answered 500 -> cycle ends")
            << QStringList{"TAHOE_STANDIN_FAULT_METHOD=GET", "TAHOE_STANDIN_FAULT_MATCH=t=json",
                           "TAHOE_STANDIN_FAULT_STATUS=500", "TAHOE_STANDIN_FAULT_BODY=listing broke"}
            << "" << "TahoeException(500): listing broke";
    }
    void oneBadFileDoesNotStallTheFolder()
    {
        QFETCH(QStringList, faults);
        QFETCH(QString, skipped);
        QFETCH(QString, reason);
        Rig rig;
        QVERIFY(rig.up());
        rig.write(QStringLiteral("a.txt"), "a", 1700000000);
        rig.write(QStringLiteral("gone.txt"), "g", 1700000000);
        QVERIFY(rig.start());
        const QByteArray manifestBefore = rig.manifestText();
        QVERIFY(manifestBefore.contains("gone.txt"));
        QVERIFY(rig.putRemote(QStringLiteral("theirs.txt"), "t"));
        rig.write(QStringLiteral("new.txt"), "n", 1700000000);
        rig.write(QStringLiteral("other.txt"), "o", 1700000000);
        QFile::remove(rig.path(QStringLiteral("gone.txt")));
        rig.node.stop();
        QVERIFY(rig.node.start(faults));
        QVERIFY(rig.cycle());

        if (skipped.isEmpty()) {
            QCOMPARE(rig.manifestText(), manifestBefore);
            QCOMPARE(rig.states.last(), SyncState(SyncStatus::error, reason));
            QVERIFY(rig.log.contains(QStringLiteral("[sync] error: ") + reason));
            QCOMPARE(rig.engine->armedInterval(), std::optional<std::chrono::milliseconds>(300s));
            return;
        }
        const QString text = skipped + QStringLiteral(": ") + reason;
        QCOMPARE(rig.states.last(), SyncState(SyncStatus::error, QStringLiteral("Skipped ") + text));
        QStringList errors;
        for (const SyncEvent &event : rig.engine->recentEvents())
            if (event.type == SyncEventType::error)
                errors << event.message;
        QCOMPARE(errors, QStringList{text});
        QCOMPARE(rig.engine->armedInterval(), std::optional<std::chrono::milliseconds>(3600s));
        const auto remote = rig.remote();
        QVERIFY(remote);
        QVERIFY(remote->contains(QStringLiteral("other.txt")));
        QVERIFY(!remote->contains(QStringLiteral("gone.txt"))); // the deletion went out
        QCOMPARE(remote->contains(QStringLiteral("new.txt")), skipped != u"new.txt");
        QCOMPARE(rig.read(QStringLiteral("theirs.txt")), skipped == u"theirs.txt" ? QByteArray("<missing>") : QByteArray("t"));
        QVERIFY(!rig.manifestText().contains(skipped.toUtf8()));
        QVERIFY(rig.manifestText().contains("other.txt"));

        // The skipped file goes through once the gateway stops refusing it.
        rig.node.stop();
        QVERIFY(rig.node.start());
        QVERIFY(rig.cycle());
        QCOMPARE(rig.states.last(), SyncState::idleState());
        QVERIFY(rig.manifestText().contains(skipped.toUtf8()));
    }

    // A download the disk refuses half-way (a file size limit stands in for a full disk)
    // names the user's file and the system's reason; the rest of the cycle goes on.
    void refusedWriteNamesTheFileAndTheReason()
    {
        Rig rig;
        QVERIFY(rig.up());
        QVERIFY(rig.putRemote(QStringLiteral("big.bin"), QByteArray(1024 * 1024, 'b')));
        QVERIFY(rig.putRemote(QStringLiteral("small.txt"), "s"));
        struct rlimit before {};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &before), 0);
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = before;
        limited.rlim_cur = 256 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        const bool ran = rig.start();
        ::setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(ran);
        const QString text = QStringLiteral("big.bin: cannot be written: ") + QString::fromLocal8Bit(std::strerror(EFBIG));
        QCOMPARE(rig.states.last(), SyncState(SyncStatus::error, QStringLiteral("Skipped ") + text));
        QCOMPARE(rig.read(QStringLiteral("small.txt")), QByteArray("s"));
        QCOMPARE(QDir(rig.local).entryList(QDir::Files | QDir::Hidden), QStringList{"small.txt"});
    }

    void stoppedNodeFailsTheCycleWithoutTouchingTheManifest()
    {
        Rig rig;
        QVERIFY(rig.up());
        rig.write(QStringLiteral("a.txt"), "a", 1700000000);
        QVERIFY(rig.start());
        const QByteArray manifestBefore = rig.manifestText();
        rig.node.stop();
        QFile::remove(rig.path(QStringLiteral("a.txt")));
        QVERIFY(rig.cycle());
        QCOMPARE(rig.manifestText(), manifestBefore);
        QCOMPARE(rig.states.last().status, SyncStatus::error);
        QCOMPARE(rig.engine->armedInterval(), std::optional<std::chrono::milliseconds>(300s));
    }
};

QTEST_GUILESS_MAIN(TestSyncIntegration)
#include "tst_sync_integration.moc"
