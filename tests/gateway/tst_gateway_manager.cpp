#include "services/gateway/external_gateway_manager.h"
#include "services/gateway/gateway_exception.h"
#include "services/gateway/gateway_probe.h"
#include "services/gateway/managed_gateway_manager.h"
#include "services/gateway/node_setup_service.h"

#include "status_http_server.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <memory>
#include <unistd.h>

using namespace veltra;

using namespace std::chrono_literals;

namespace {

// Short waits for tests; the program's own are 60 s, 2 s and 3 + 3 s.
GatewayTiming quickTiming()
{
    GatewayTiming t;
    t.startDeadline = 20s;
    t.probePause = 300ms;
    t.probeConnectLimit = 1s;
    t.probeReplyLimit = 1s;
    return t;
}

class PathGuard {
public:
    explicit PathGuard(const QString &dir, bool only = false) : _old(qgetenv("PATH"))
    {
        qputenv("PATH", only ? QFile::encodeName(dir) : QFile::encodeName(dir) + ':' + _old);
    }
    ~PathGuard() { qputenv("PATH", _old); }

private:
    QByteArray _old;
};

void writeTahoe(const QString &dir, const QByteArray &content, bool executable = true)
{
    QFile f(dir + "/tahoe");
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
    f.close();
    auto perms = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (executable)
        perms |= QFileDevice::ExeOwner;
    QVERIFY(f.setPermissions(perms));
}

// A node that never answers: it notes its arguments and a SIGTERM, and otherwise waits.
QByteArray silentNode(const QString &dir)
{
    const QByteArray d = QFile::encodeName(dir);
    return "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + d + "/args'\n"
           "trap 'echo term > \"" + d + "/terminated\"; exit 0' TERM\n"
           "echo 'node starting'\necho 'some trouble' >&2\n"
           "while :; do sleep 0.1; done\n";
}

struct Run {
    QStringList texts;
    QList<qint64> times; // ms on `clock` when each text arrived
};

QCoro::Task<> collect(GatewayManager *manager, Run *run, QElapsedTimer *clock)
{
    auto sequence = manager->ensureRunning();
    QCORO_FOREACH(const QString &text, sequence) {
        run->texts << text;
        run->times << clock->elapsed();
    }
}

// Reads only the first text, then drops the sequence.
QCoro::Task<> takeFirst(GatewayManager *manager, Run *run)
{
    auto sequence = manager->ensureRunning();
    auto it = co_await sequence.begin();
    if (it != sequence.end())
        run->texts << *it;
}

// Reads until the second text, then releases the manager while it waits.
QCoro::Task<> releaseAfterSecondText(std::unique_ptr<ManagedGatewayManager> *holder, Run *run)
{
    auto sequence = (*holder)->ensureRunning();
    QCORO_FOREACH(const QString &text, sequence) {
        run->texts << text;
        if (run->texts.size() == 2)
            holder->reset();
    }
}

qint64 pidFromLog(const LogCapture &log)
{
    static const QRegularExpression re(QStringLiteral("^\\[gateway\\] pid (\\d+)$"));
    for (const QString &l : log.lines) {
        const auto m = re.match(l);
        if (m.hasMatch())
            return m.captured(1).toLongLong();
    }
    return 0;
}

bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

bool probe(const QString &url)
{
    auto alive = runTask(GatewayProbe::isAlive(url, quickTiming()));
    return alive.value.value_or(false);
}

QString errorOf(const TaskOutcome<void> &outcome)
{
    if (!outcome.error)
        return {};
    try {
        std::rethrow_exception(outcome.error);
    } catch (const GatewayException &e) {
        return e.message();
    } catch (...) {
        return QStringLiteral("(not a GatewayException) ") + outcome.errorText();
    }
}

const QString notFoundText = QStringLiteral(
    "Could not find the Tahoe binary.\n"
    "Install Tahoe-LAFS (for example `pipx install tahoe-lafs`) so that `tahoe` is on the PATH.");

} // namespace

class TestGatewayManager : public QObject {
    Q_OBJECT
private slots:
    void probeCountsAnyReplyBelow500_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("alive");
        QTest::newRow("200") << 200 << true;
        QTest::newRow("301 not followed") << 301 << true;
        QTest::newRow("404") << 404 << true;
        QTest::newRow("499") << 499 << true;
        QTest::newRow("500") << 500 << false;
        QTest::newRow("503") << 503 << false;
    }
    void probeCountsAnyReplyBelow500()
    {
        QFETCH(int, status);
        QFETCH(bool, alive);
        StatusHttpServer server;
        QVERIFY(server.listen());
        server.status = status;
        // Limits far beyond the task's: a probe that waited them out instead of reading the
        // reply would not finish at all, so "answered 5xx" cannot pass for "hung".
        GatewayTiming patient;
        patient.probeConnectLimit = 10min;
        patient.probeReplyLimit = 10min;
        const auto outcome = runTask(GatewayProbe::isAlive(server.url(), patient), 60s);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.value, std::optional<bool>(alive));
        QCOMPARE(server.requestTimes.size(), 1);
    }

    void probeFailsWithoutAReply_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("refused") << "refused";
        QTest::newRow("accepts, never answers") << "silent";
        QTest::newRow("unparsable URL") << "bad url";
        QTest::newRow("not HTTP") << "ftp";
    }
    void probeFailsWithoutAReply()
    {
        QFETCH(QString, kind);
        StatusHttpServer server;
        QString url;
        if (kind == "refused") {
            url = QStringLiteral("http://127.0.0.1:%1").arg(freeLocalPort());
        } else if (kind == "silent") {
            QVERIFY(server.listen());
            server.silent = true;
            url = server.url();
        } else if (kind == "bad url") {
            url = QStringLiteral("http://127.0.0.1:99999999");
        } else {
            url = QStringLiteral("ftp://127.0.0.1:21");
        }
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(probe(url), false);
        // Bounded by the limits (1 s + 1 s here), with room for a loaded machine.
        QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
        if (kind == "silent")
            QCOMPARE(server.connections, 1);
    }

    // The connect limit covers only the connect phase: a slow reply has the reply limit.
    void probeWaitsTheReplyLimitForTheHead()
    {
        StatusHttpServer server;
        QVERIFY(server.listen());
        server.status = 404;
        server.replyDelayMs = 700;
        GatewayTiming t;
        t.probeConnectLimit = 300ms;
        t.probeReplyLimit = 5s;
        auto alive = runTask(GatewayProbe::isAlive(server.url(), t));
        QCOMPARE(alive.value, std::optional<bool>(true));

        t.probeReplyLimit = 300ms;
        server.replyDelayMs = 3000;
        auto late = runTask(GatewayProbe::isAlive(server.url(), t));
        QCOMPARE(late.value, std::optional<bool>(false));
    }

    void externalManagerChecksOnly()
    {
        StatusHttpServer server;
        QVERIFY(server.listen());
        server.status = 404;
        ExternalGatewayManager manager(server.url(), quickTiming());
        QElapsedTimer clock;
        clock.start();
        Run run;
        auto done = runTask(collect(&manager, &run, &clock));
        QVERIFY2(done.finished && !done.error, qPrintable(done.errorText()));
        QCOMPARE(run.texts, QStringList({"Checking gateway…", "Gateway ready."}));
        runTask(manager.shutdown());
        QVERIFY(probe(server.url()));
    }

    void externalManagerReportsASilentGateway()
    {
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(freeLocalPort());
        ExternalGatewayManager manager(url, quickTiming());
        QElapsedTimer clock;
        clock.start();
        Run run;
        auto done = runTask(collect(&manager, &run, &clock));
        QCOMPARE(run.texts, QStringList{"Checking gateway…"});
        QCOMPARE(errorOf(done), "Gateway is not responding at " + url
                                    + ".\nPlease start your Tahoe gateway manually, or enable \"Auto-start "
                                      "gateway\" in Settings.");
    }

    void managedFindsARunningGatewayAndLeavesItAlone()
    {
        StatusHttpServer server;
        QVERIFY(server.listen());
        QTemporaryDir bin;
        writeTahoe(bin.path(), silentNode(bin.path()));
        PathGuard path(bin.path());
        LogCapture log;
        ManagedGatewayManager manager(server.url(), bin.path() + "/node", quickTiming());
        QElapsedTimer clock;
        clock.start();
        Run run;
        auto done = runTask(collect(&manager, &run, &clock));
        QVERIFY2(done.finished && !done.error, qPrintable(done.errorText()));
        QCOMPARE(run.texts, QStringList{"Gateway already running."});
        QVERIFY(!manager.launchedByUs());
        runTask(manager.shutdown());
        QVERIFY(probe(server.url()));
        QVERIFY(!log.contains("[gateway]"));
        QVERIFY(!QFile::exists(bin.path() + "/args"));
    }

    // The whole road: createNode makes the node folder, the manager runs the node from it,
    // and shutdown stops it again.
    void managedBringsUpTheNodeThatCreateNodeMade()
    {
        QTemporaryDir tmp;
        PathGuard path(standinTahoeDir());
        const QString nodeDir = tmp.path() + "/node folder";
        LogCapture log;
        auto created = runTask(NodeSetupService::createNode(QStringLiteral("pb://tubid@tcp:127.0.0.1:1/swissnum"),
                                                            nodeDir, 1, 1, 1),
                               60s);
        QVERIFY(created.finished);
        QVERIFY2(!created.error, qPrintable(created.errorText()));

        // 3456 may be taken on a shared machine: the node listens on a free port instead.
        const quint16 port = freeLocalPort();
        QFile cfg(nodeDir + "/tahoe.cfg");
        QVERIFY(cfg.open(QIODevice::ReadOnly));
        QByteArray text = cfg.readAll();
        cfg.close();
        QVERIFY2(text.contains("tcp:3456:interface=127.0.0.1"), text.constData());
        text.replace("tcp:3456:", "tcp:" + QByteArray::number(port) + ':');
        QVERIFY(cfg.open(QIODevice::WriteOnly | QIODevice::Truncate));
        cfg.write(text);
        cfg.close();

        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
        ManagedGatewayManager manager(url, nodeDir, quickTiming());
        QElapsedTimer clock;
        clock.start();
        Run run;
        auto done = runTask(collect(&manager, &run, &clock), 60s);
        QVERIFY2(done.finished && !done.error, qPrintable(done.errorText()));
        QCOMPARE(run.texts,
                 QStringList({"Starting Tahoe gateway…", "Waiting for gateway to become ready…", "Gateway ready."}));
        QVERIFY(log.contains("[gateway] spawning: tahoe --node-directory " + nodeDir + " run --allow-stdin-close"));
        const qint64 pid = pidFromLog(log);
        QVERIFY(pid > 0);
        QCOMPARE(manager.processId(), pid);
        QVERIFY(manager.launchedByUs());
        // In its own session, so it outlives a crash of ours.
        QCOMPARE(qint64(::getsid(pid_t(pid))), pid);
        QVERIFY(probe(url));

        QVERIFY(runTask(manager.shutdown(), 30s).finished);
        QVERIFY(!manager.launchedByUs());
        QVERIFY(processGone(pid));
        QVERIFY(!probe(url));
        // The node's own output reached the log (it may buffer it until it stops).
        QVERIFY(waitUntil([&] { return log.contains("[gateway:out] running node in"); }));
        runTask(manager.shutdown()); // the second does nothing
    }

    void managedProbesFirstAfterThePauseAndStopsWithSigterm()
    {
        StatusHttpServer server;
        QVERIFY(server.listen());
        server.statuses = {503, 503, 200}; // before launch, first wait, second wait
        QTemporaryDir bin;
        writeTahoe(bin.path(), silentNode(bin.path()));
        PathGuard path(bin.path());
        LogCapture log;
        GatewayTiming timing = quickTiming();
        timing.probePause = 1s;
        ManagedGatewayManager manager(server.url(), bin.path() + "/node", timing);
        Run run;
        auto done = runTask(collect(&manager, &run, &server.clock), 30s);
        QVERIFY2(done.finished && !done.error, qPrintable(done.errorText()));
        QCOMPARE(run.texts,
                 QStringList({"Starting Tahoe gateway…", "Waiting for gateway to become ready…", "Gateway ready."}));
        QCOMPARE(server.requestTimes.size(), 3);
        // Each probe in the wait loop comes one pause after the text (or the probe) before it.
        QVERIFY2(server.requestTimes[1] - run.times[1] >= 900, qPrintable(QString::number(server.requestTimes[1] - run.times[1])));
        QVERIFY(server.requestTimes[2] - server.requestTimes[1] >= 900);

        QVERIFY(waitUntil([&] { return log.contains("[gateway:out] node starting\n")
                                       && log.contains("[gateway:err] some trouble\n"); }));
        // Each argument arrived as one item.
        QFile args(bin.path() + "/args");
        QVERIFY(args.open(QIODevice::ReadOnly));
        const QByteArray nul(1, '\0');
        QCOMPARE(args.readAll(), "--node-directory" + nul + QFile::encodeName(bin.path()) + "/node" + nul + "run" + nul
                                     + "--allow-stdin-close" + nul);

        const qint64 pid = pidFromLog(log);
        QVERIFY(runTask(manager.shutdown(), 30s).finished);
        // Shutdown ends only once the node is gone: a start right after it finds nothing running.
        QVERIFY(processGone(pid));
        QVERIFY(QFile::exists(bin.path() + "/terminated"));
        QVERIFY(!log.contains("SIGKILL"));
    }

    // A node that ignores SIGTERM is killed once the stop limit has passed, and the log says so.
    void shutdownKillsANodeThatIgnoresSigterm()
    {
        StatusHttpServer server;
        QVERIFY(server.listen());
        server.statuses = {503, 200};
        QTemporaryDir bin;
        const QByteArray d = QFile::encodeName(bin.path());
        writeTahoe(bin.path(), "#!/bin/sh\ntrap 'echo term > \"" + d + "/terminated\"' TERM\n"
                               "while :; do sleep 0.1; done\n");
        PathGuard path(bin.path());
        LogCapture log;
        GatewayTiming timing = quickTiming();
        timing.stopLimit = 1s;
        ManagedGatewayManager manager(server.url(), bin.path() + "/node", timing);
        QElapsedTimer clock;
        clock.start();
        Run run;
        auto done = runTask(collect(&manager, &run, &clock), 30s);
        QVERIFY2(done.finished && !done.error, qPrintable(done.errorText()));
        const qint64 pid = pidFromLog(log);
        QVERIFY(pid > 0);

        QVERIFY(runTask(manager.shutdown(), 30s).finished);
        QVERIFY(processGone(pid));
        QVERIFY(QFile::exists(bin.path() + "/terminated"));
        QVERIFY2(log.contains(QStringLiteral("[gateway] pid %1 did not stop within 1000 ms of SIGTERM; sending SIGKILL")
                                  .arg(pid)),
                 qPrintable(log.lines.join(u'\n')));
    }

    void managedTimesOutAndLeavesTheNodeForShutdown()
    {
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(freeLocalPort());
        QTemporaryDir bin;
        writeTahoe(bin.path(), silentNode(bin.path()));
        PathGuard path(bin.path());
        const QString dataDir = bin.path() + "/node";
        LogCapture log;
        GatewayTiming timing = quickTiming();
        timing.startDeadline = 1500ms;
        ManagedGatewayManager manager(url, dataDir, timing);
        QElapsedTimer clock;
        clock.start();
        Run run;
        auto done = runTask(collect(&manager, &run, &clock), 30s);
        QCOMPARE(run.texts, QStringList({"Starting Tahoe gateway…", "Waiting for gateway to become ready…"}));
        QCOMPARE(errorOf(done), "Timed out waiting for Tahoe gateway to start.\n"
                                "Check that the gateway data directory is correct: " + dataDir);
        QVERIFY(clock.elapsed() - run.times[1] >= 1400);

        const qint64 pid = pidFromLog(log);
        QVERIFY(pid > 0);
        QVERIFY(!processGone(pid));
        QVERIFY(manager.launchedByUs());
        runTask(manager.shutdown());
        QVERIFY(waitUntil([&] { return QFile::exists(bin.path() + "/terminated"); }, 10s));
        QVERIFY(waitUntil([&] { return processGone(pid); }, 10s));
    }

    void managedLaunchRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing") << "missing" << ENOENT << notFoundText;
        // Linux refuses a file without execute rights with EACCES.
        QTest::newRow("not executable")
            << "noexec" << EACCES
            << "Permission denied launching the Tahoe gateway.\n\nStart it manually:\n  tahoe --node-directory <dir> "
               "run\n\nThen disable \"Auto-start gateway\" in Settings.";
        QTest::newRow("not a program") << "badformat" << ENOEXEC
                                       << QStringLiteral("Failed to start gateway: Exec format error (code %1)").arg(ENOEXEC);
    }
    void managedLaunchRefused()
    {
        QFETCH(QString, kind);
        QFETCH(int, code);
        QFETCH(QString, message);
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(freeLocalPort());
        QTemporaryDir bin;
        if (kind == "noexec")
            writeTahoe(bin.path(), silentNode(bin.path()), false);
        else if (kind == "badformat")
            writeTahoe(bin.path(), "\x7f" "ELF not really");
        PathGuard path(bin.path(), true);
        const QString dataDir = bin.path() + "/node";
        message.replace("<dir>", dataDir);
        LogCapture log;
        ManagedGatewayManager manager(url, dataDir, quickTiming());
        QElapsedTimer clock;
        clock.start();
        Run run;
        auto done = runTask(collect(&manager, &run, &clock));
        QCOMPARE(run.texts, QStringList{"Starting Tahoe gateway…"});
        QCOMPARE(errorOf(done), message);
        QVERIFY(log.contains(QStringLiteral("[gateway] ProcessException code=%1: Could not start \"tahoe\": ").arg(code)));
        QVERIFY(!log.contains("[gateway] pid"));
        QVERIFY(!manager.launchedByUs());
        QCOMPARE(manager.processId(), 0);
    }

    void workWaitsForTheConsumer()
    {
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(freeLocalPort());
        QTemporaryDir bin;
        writeTahoe(bin.path(), silentNode(bin.path()));
        PathGuard path(bin.path());
        LogCapture log;
        ManagedGatewayManager manager(url, bin.path() + "/node", quickTiming());
        Run run;
        auto done = runTask(takeFirst(&manager, &run));
        QVERIFY(done.finished && !done.error);
        QCOMPARE(run.texts, QStringList{"Starting Tahoe gateway…"});
        // The consumer stopped reading before the launch: nothing was started.
        QTest::qWait(300);
        QVERIFY(!log.contains("[gateway] spawning"));
        QVERIFY(!QFile::exists(bin.path() + "/args"));
    }

    void releasedManagerEndsTheSequenceAndLeavesTheNodeRunning()
    {
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(freeLocalPort());
        QTemporaryDir bin;
        writeTahoe(bin.path(), silentNode(bin.path()));
        PathGuard path(bin.path());
        LogCapture log;
        auto holder = std::make_unique<ManagedGatewayManager>(url, bin.path() + "/node", quickTiming());
        Run run;
        auto done = runTask(releaseAfterSecondText(&holder, &run), 30s);
        QVERIFY(done.finished);
        QCOMPARE(errorOf(done), QStringLiteral("The gateway start was stopped."));
        const qint64 pid = pidFromLog(log);
        QVERIFY(pid > 0);
        // Destroying the manager is not a shutdown: the node runs on, as after a crash.
        QTest::qWait(200);
        QVERIFY(!processGone(pid));
        ::kill(pid_t(pid), SIGTERM);
        QVERIFY(waitUntil([&] { return processGone(pid); }, 10s));
    }
};

QTEST_GUILESS_MAIN(TestGatewayManager)
#include "tst_gateway_manager.moc"
