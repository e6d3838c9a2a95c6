// The stand-in `tahoe` as a process: its commands and the web API facts that
// Veltra relies on, checked on the wire.
#include "standin_node.h"
#include "test_http_client.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <algorithm>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>


namespace {

using Reply = TestHttpClient::Reply;

// A request written byte for byte (Qt would remove dot segments); the status code.
int rawPut(quint16 port, const QByteArray &target)
{
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(10000))
        return 0;
    socket.write("PUT " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1\r\nConnection: close\r\n\r\nx");
    QByteArray reply;
    while (socket.waitForReadyRead(10000))
        reply += socket.readAll();
    return reply.mid(9, 3).toInt();
}

// The value of "linkmotime"/"linkcrtime" as written in a file's ?t=json reply.
QByteArray timeField(const QByteArray &json, const char *name)
{
    const auto m = QRegularExpression(QStringLiteral("\"%1\": ([0-9.]+)").arg(QLatin1String(name)))
                       .match(QString::fromLatin1(json));
    return m.captured(1).toLatin1();
}

} // namespace

class TestStandin : public QObject {
    Q_OBJECT
private slots:
    void createClientAnswersLikeTahoe()
    {
        StandinNode node;
        QVERIFY(node.created());
        QVERIFY(QFileInfo(node.nodeDir() + QStringLiteral("/private")).isDir());
        QFile cfg(node.nodeDir() + QStringLiteral("/tahoe.cfg"));
        QVERIFY(cfg.open(QIODevice::ReadOnly));
        const QByteArray text = cfg.readAll();
        QVERIFY(text.contains("web.port = tcp:" + QByteArray::number(node.port()) + ":interface=127.0.0.1\n"));
        QVERIFY(text.contains("shares.needed = 1\n"));
        QVERIFY(text.contains("shares.total = 2\n"));

        // Success output, checked on a fresh directory.
        QTemporaryDir tmp;
        const QString fresh = tmp.path() + QStringLiteral("/n");
        auto ok = runStandinTahoe({QStringLiteral("create-client"), QStringLiteral("--introducer=pb://a@b/c"), fresh});
        QCOMPARE(ok.exitCode, 0);
        QCOMPARE(ok.err, QString());
        QVERIFY(ok.out.startsWith(QStringLiteral("Node created in '%1'\n").arg(fresh)));
        QVERIFY(ok.out.contains(QStringLiteral("[node]nickname=")));

        // An existing empty directory is fine; a non-empty one is refused with 255.
        QDir().mkpath(tmp.path() + QStringLiteral("/empty"));
        QCOMPARE(runStandinTahoe({QStringLiteral("create-client"), tmp.path() + QStringLiteral("/empty")}).exitCode, 0);
        auto busy = runStandinTahoe({QStringLiteral("create-client"), fresh});
        QCOMPARE(busy.exitCode, 255);
        QCOMPARE(busy.out, QString());
        QCOMPARE(busy.err, QStringLiteral("The base directory '%1' is not empty.\n"
                                          "To avoid clobbering anything, I am going to quit now.\n"
                                          "Please use a different directory, or empty this one.\n")
                               .arg(fresh));
    }

    void createClientBadOptions_data()
    {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("reason");
        QTest::newRow("unknown option") << QStringLiteral("--bogus=1")
                                        << QStringLiteral("option --bogus not recognized");
        QTest::newRow("share count not a number")
            << QStringLiteral("--shares-needed=two")
            << QStringLiteral("Parameter type enforcement failed: invalid literal for int() with base 10: 'two'");
    }
    void createClientBadOptions()
    {
        QFETCH(QString, option);
        QFETCH(QString, reason);
        QTemporaryDir tmp;
        const QString dir = tmp.path() + QStringLiteral("/n");
        auto r = runStandinTahoe({QStringLiteral("create-client"), option, dir});
        QCOMPARE(r.exitCode, 1);
        QCOMPARE(r.err, QString());
        QVERIFY(r.out.startsWith(QStringLiteral("Usage: tahoe")));
        QVERIFY2(r.out.contains(reason), qPrintable(r.out));
        QVERIFY(!QFileInfo::exists(dir));
    }

    void runServesUntilSigtermAndCreatesTheAlias()
    {
        StandinNode node;
        QVERIFY(node.start());
        TestHttpClient http;
        const Reply welcome = http.send("GET", node.url("/"));
        QCOMPARE(welcome.status, 200);
        QVERIFY(welcome.contentType.startsWith("text/html"));

        const QStringList alias = {QStringLiteral("--node-directory"), node.nodeDir(), QStringLiteral("create-alias"),
                                   QStringLiteral("tahoe")};
        auto first = runStandinTahoe(alias);
        QCOMPARE(first.exitCode, 0);
        QCOMPARE(first.out, QStringLiteral("Alias 'tahoe' created\n"));
        QFile aliases(node.nodeDir() + QStringLiteral("/private/aliases"));
        QVERIFY(aliases.open(QIODevice::ReadOnly));
        const QByteArray line = aliases.readAll();
        QVERIFY2(QRegularExpression(QStringLiteral("^tahoe: URI:DIR2:[a-z2-7]+:[a-z2-7]+\n$"))
                     .match(QString::fromLatin1(line))
                     .hasMatch(),
                 line.constData());
        QCOMPARE(aliases.permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::WriteGroup),
                 QFile::ReadOther);
        auto again = runStandinTahoe(alias);
        QCOMPARE(again.exitCode, 1);
        QCOMPARE(again.err, QStringLiteral("Alias 'tahoe' already exists!\n"));

        QCOMPARE(node.stop(), 0);
    }

    void webApiAnswersLikeANode()
    {
        StandinNode node;
        QVERIFY(node.start());
        TestHttpClient http;

        const Reply mkdir = http.send("POST", node.url("/uri?t=mkdir"));
        QCOMPARE(mkdir.status, 200);
        QCOMPARE(mkdir.contentType, QByteArray("text/html"));
        QVERIFY(mkdir.body.startsWith("URI:DIR2:"));
        QVERIFY(!mkdir.body.endsWith('\n'));
        const QByteArray root = node.url("/uri/" + mkdir.body);

        const Reply missing = http.send("GET", root + "/F?t=json");
        QCOMPARE(missing.status, 404);
        QVERIFY(missing.contentType.startsWith("text/html"));
        QVERIFY(missing.body.contains("No such child: F"));

        const Reply made = http.send("POST", root + "/F?t=mkdir&replace=true");
        QCOMPARE(made.status, 200);
        QCOMPARE(http.send("POST", root + "/F?t=mkdir&replace=true").body, made.body);

        // Nested PUT with special characters; the intermediate directory is created.
        QByteArray big(70000, '\0');
        for (int i = 0; i < big.size(); ++i)
            big[i] = char(i * 7 + i / 256);
        const QByteArray nested = root + "/F/sub%20dir/a%23b%25c+d%2Be.bin";
        const Reply put = http.send("PUT", nested, big);
        QCOMPARE(put.status, 201);
        QVERIFY(put.body.startsWith("URI:CHK:"));
        const Reply small = http.send("PUT", root + "/F/Cafe%CC%81.txt", "tiny"); // NFD é
        QCOMPARE(small.status, 201);
        QVERIFY(small.body.startsWith("URI:LIT:"));
        const QByteArray rootTarget = "/uri/" + mkdir.body;
        QCOMPARE(rawPut(node.port(), rootTarget + "/F/%2E%2E"), 201);
        QCOMPARE(rawPut(node.port(), rootTarget + "/F/./x/../dot"), 201); // literal dot segments are names too
        QCOMPARE(http.send("PUT", root + "/F/sl%2Fash", "x").status, 201);
        QCOMPARE(http.send("PUT", root + "/F/bad%FF", "x").status, 500);

        const Reply list = http.send("GET", root + "/F?t=json");
        QCOMPARE(list.status, 200);
        QCOMPARE(list.contentType, QByteArray("text/plain"));
        QVERIFY(list.body.endsWith("]\n"));
        for (char c : list.body)
            QVERIFY(uchar(c) < 0x80);
        QVERIFY(list.body.startsWith("[\n \"dirnode\",\n {\n  \"children\": {"));
        // Code point order: ".", "..", "Café.txt" (composed, escaped), "sl/ash", "sub dir".
        const QList<QByteArray> order = {"\".\": [", "\"..\": [", "\"Caf\\u00e9.txt\": [", "\"sl/ash\": [",
                                         "\"sub dir\": ["};
        qsizetype at = -1;
        for (const auto &key : order) {
            const qsizetype next = list.body.indexOf(key);
            QVERIFY2(next > at, key.constData());
            at = next;
        }
        QVERIFY(!list.body.contains("bad"));

        // Bytes back exactly, under either normal form.
        const Reply got = http.send("GET", nested);
        QCOMPARE(got.status, 200);
        QCOMPARE(got.body, big);
        QCOMPARE(http.send("GET", root + "/F/Caf%C3%A9.txt").body, QByteArray("tiny"));
        QCOMPARE(http.send("GET", root + "/F/Cafe%CC%81.txt").body, QByteArray("tiny"));

        // A re-PUT of the same bytes: 200, new linkmotime, same linkcrtime.
        const Reply before = http.send("GET", nested + "?t=json");
        QCOMPARE(before.contentType, QByteArray("text/plain"));
        QTest::qWait(20);
        QCOMPARE(http.send("PUT", nested, big).status, 200);
        const Reply after = http.send("GET", nested + "?t=json");
        QVERIFY(!timeField(before.body, "linkmotime").isEmpty());
        QCOMPARE(timeField(after.body, "linkcrtime"), timeField(before.body, "linkcrtime"));
        QVERIFY(timeField(after.body, "linkmotime").toDouble() > timeField(before.body, "linkmotime").toDouble());

        // DELETE twice.
        const Reply del = http.send("DELETE", nested);
        QCOMPARE(del.status, 200);
        QVERIFY(del.body.startsWith("URI:CHK:"));
        const Reply again = http.send("DELETE", nested);
        QCOMPARE(again.status, 404);
        QVERIFY(again.body.contains("No such child: a#b%c+d+e.bin"));

        const Reply unknown = http.send("GET", node.url("/uri/URI:DIR2:notacap?t=json"));
        QCOMPARE(unknown.status, 200);
        QCOMPARE(unknown.body.simplified(), QByteArray("[ \"unknown\", {} ]"));
    }

    // A mutable file: a later plain PUT writes into it, keeping its cap and link times; its
    // listing entry has no size, its own ?t=json has the current one. Kept over a restart.
    void mutableFileKeepsItsCapAndLinkTime()
    {
        StandinNode node;
        QVERIFY(node.start());
        TestHttpClient http;
        const QByteArray root = node.url("/uri/" + http.send("POST", node.url("/uri?t=mkdir")).body);
        const QByteArray file = root + "/F/m.txt";

        const Reply made = http.send("PUT", file + "?format=SDMF", "one");
        QCOMPARE(made.status, 201);
        QVERIFY(made.body.startsWith("URI:SSK:"));
        const QByteArray listed = http.send("GET", root + "/F?t=json").body;
        QVERIFY(listed.contains("\"mutable\": true"));
        QVERIFY(listed.contains("\"format\": \"SDMF\""));
        QVERIFY(listed.contains("\"rw_uri\": \"" + made.body + "\""));
        QVERIFY(listed.contains("\"ro_uri\": \"URI:SSK-RO:"));
        QVERIFY(!listed.contains("\"size\""));

        const QByteArray longer(3000, 'w'); // past the size of a literal cap
        for (const QByteArray &content : {QByteArray("second"), longer, QByteArray("3")}) {
            QTest::qWait(20);
            const Reply wrote = http.send("PUT", file, content);
            QCOMPARE(wrote.status, 200);
            QCOMPARE(wrote.body, made.body);
            QCOMPARE(http.send("GET", root + "/F?t=json").body, listed);
            QCOMPARE(http.send("GET", file).body, content);
            const QByteArray info = http.send("GET", file + "?t=json").body;
            QVERIFY2(info.contains("\"size\": " + QByteArray::number(content.size())), info.constData());
        }
        QCOMPARE(node.stop(), 0);
        QVERIFY(node.start());
        QCOMPARE(http.send("GET", root + "/F?t=json").body, listed);
        QCOMPARE(http.send("GET", file).body, QByteArray("3"));
        QCOMPARE(http.send("PUT", file + "?format=XYZ", "x").status, 400);
    }

    void restartKeepsTheGrid()
    {
        StandinNode node;
        QVERIFY(node.start());
        TestHttpClient http;
        const QByteArray root = node.url("/uri/" + http.send("POST", node.url("/uri?t=mkdir")).body);
        const QByteArray bytes = QByteArray(100000, 'v') + "end";
        QCOMPARE(http.send("PUT", root + "/F/keep.bin", bytes).status, 201);
        const QByteArray listing = http.send("GET", root + "/F?t=json").body;
        QCOMPARE(node.stop(), 0);

        QVERIFY(node.start());
        QCOMPARE(http.send("GET", root + "/F?t=json").body, listing);
        QCOMPARE(http.send("GET", root + "/F/keep.bin").body, bytes);
    }

    void nodesOfOneFurlShareTheGrid()
    {
        QTemporaryDir grids;
        const QStringList shared = {QStringLiteral("TAHOE_STANDIN_GRIDS=") + grids.path()};
        StandinNode a, b;
        StandinNode elsewhere(QStringLiteral("pb://y@127.0.0.1:2/introducer"));
        QVERIFY(a.start(shared));
        QVERIFY(b.start(shared));
        QVERIFY(elsewhere.start(shared));
        TestHttpClient http;
        const QByteArray cap = http.send("POST", a.url("/uri?t=mkdir")).body;
        const QByteArray bytes = QByteArray(100000, 'a') + "end";
        QCOMPARE(http.send("PUT", a.url("/uri/" + cap + "/F/big.bin"), bytes).status, 201);
        QCOMPARE(http.send("PUT", a.url("/uri/" + cap + "/F/small.txt"), "lit").status, 201);

        QCOMPARE(http.send("GET", b.url("/uri/" + cap + "/F/big.bin")).body, bytes);
        QCOMPARE(http.send("GET", b.url("/uri/" + cap + "/F?t=json")).body,
                 http.send("GET", a.url("/uri/" + cap + "/F?t=json")).body);
        QCOMPARE(http.send("PUT", b.url("/uri/" + cap + "/F/big.bin"), "replaced by b").status, 200);
        QCOMPARE(http.send("GET", a.url("/uri/" + cap + "/F/big.bin")).body, QByteArray("replaced by b"));
        QCOMPARE(http.send("DELETE", a.url("/uri/" + cap + "/F/small.txt")).status, 200);
        QCOMPARE(http.send("GET", b.url("/uri/" + cap + "/F/small.txt")).status, 404);
        QCOMPARE(http.send("GET", elsewhere.url("/uri/" + cap + "?t=json")).status, 410);

        // Writes through both nodes at once into one directory: none is lost.
        QList<QNetworkReply *> puts;
        for (int i = 0; i < 40; ++i) {
            StandinNode &via = i % 2 ? a : b;
            QNetworkRequest req(QUrl::fromEncoded(via.url("/uri/" + cap + "/F/n" + QByteArray::number(i))));
            puts << http.manager().put(req, QByteArray(100 + i, 'x'));
        }
        QVERIFY(waitUntil([&] { return std::all_of(puts.begin(), puts.end(), [](auto *r) { return r->isFinished(); }); },
                          std::chrono::seconds(60)));
        for (auto *reply : puts) {
            QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
            reply->deleteLater();
        }

        // A restart compacts the shared journal; the node still running reads the new one.
        QCOMPARE(a.stop(), 0);
        QVERIFY(a.start(shared));
        QCOMPARE(http.send("PUT", b.url("/uri/" + cap + "/F/after.txt"), "written by b after a restarted").status,
                 201);
        const QByteArray listing = http.send("GET", a.url("/uri/" + cap + "/F?t=json")).body;
        QCOMPARE(http.send("GET", b.url("/uri/" + cap + "/F?t=json")).body, listing);
        QCOMPARE(listing.count("\"n"), 40);
        QVERIFY(listing.contains("\"after.txt\""));
        QVERIFY(!listing.contains("\"small.txt\""));
    }

    void faultSwitches()
    {
        StandinNode node;
        QVERIFY(node.start({QStringLiteral("TAHOE_STANDIN_FAULT_METHOD=PUT"), QStringLiteral("TAHOE_STANDIN_FAULT_NTH=2"),
                            QStringLiteral("TAHOE_STANDIN_FAULT_STATUS=507"),
                            QStringLiteral("TAHOE_STANDIN_FAULT_BODY=disk full")}));
        TestHttpClient http;
        const QByteArray root = node.url("/uri/" + http.send("POST", node.url("/uri?t=mkdir")).body);
        QCOMPARE(http.send("PUT", root + "/a.txt", "one").status, 201);
        const Reply refused = http.send("PUT", root + "/b.txt", "two");
        QCOMPARE(refused.status, 507);
        QCOMPARE(refused.body, QByteArray("disk full"));
        QCOMPARE(http.send("GET", root + "/b.txt").status, 404); // nothing was stored
        QCOMPARE(http.send("PUT", root + "/c.txt", "three").status, 201);
        const QByteArray big(3 << 20, 'z');
        QCOMPARE(http.send("PUT", root + "/big.bin", big).status, 201);
        QCOMPARE(node.stop(), 0);

        // Stop mid-body: the client sees the connection close early.
        QVERIFY(node.start({QStringLiteral("TAHOE_STANDIN_FAULT_MATCH=big.bin"),
                            QStringLiteral("TAHOE_STANDIN_FAULT_CUT_AFTER=100000")}));
        const Reply cut = http.send("GET", root + "/big.bin");
        QVERIFY(cut.error != QNetworkReply::NoError);
        QVERIFY(cut.body.size() < big.size());
        QCOMPARE(http.send("GET", root + "/a.txt").body, QByteArray("one"));
        QCOMPARE(node.stop(), 0);

        // Stall: the listing never answers (the client's own limit ends it).
        QVERIFY(node.start({QStringLiteral("TAHOE_STANDIN_FAULT_MATCH=t=json"),
                            QStringLiteral("TAHOE_STANDIN_FAULT_STALL=1")}));
        const Reply stalled = http.send("GET", root + "?t=json", {}, 1500);
        QCOMPARE(stalled.status, 0);
        QVERIFY(stalled.error != QNetworkReply::NoError);
        QCOMPARE(node.stop(), 0);

        // A grid without storage servers.
        QVERIFY(node.start({QStringLiteral("TAHOE_STANDIN_NO_STORAGE=1")}));
        QCOMPARE(http.send("GET", node.url("/")).status, 200);
        const Reply noMkdir = http.send("POST", node.url("/uri?t=mkdir"));
        QCOMPARE(noMkdir.status, 500);
        QVERIFY(noMkdir.contentType.startsWith("text/html"));
        QVERIFY(noMkdir.body.contains("NotEnoughServersError"));
        const Reply gone = http.send("GET", root + "?t=json");
        QCOMPARE(gone.status, 410);
        QVERIFY(gone.body.contains("UnrecoverableFileError"));
        QCOMPARE(node.stop(), 0);

        // A slow exit: after SIGTERM the node goes on answering for the delay, then exits 0.
        QProcess slow;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAHOE_STANDIN_EXIT_DELAY_MS"), QStringLiteral("10000"));
        slow.setProcessEnvironment(env);
        slow.start(standinTahoe(), {QStringLiteral("--node-directory"), node.nodeDir(), QStringLiteral("run"),
                                    QStringLiteral("--allow-stdin-close")});
        QVERIFY(slow.waitForStarted(10000));
        QVERIFY(waitUntil([&] { return http.send("GET", node.url("/"), {}, 1000).status == 200; },
                          std::chrono::seconds(30)));
        QByteArray said;
        slow.terminate();
        QVERIFY(waitUntil([&] {
            said += slow.readAllStandardOutput();
            return said.contains("received SIGTERM");
        }, std::chrono::seconds(30)));
        QCOMPARE(http.send("GET", node.url("/")).status, 200);
        QVERIFY(slow.state() == QProcess::Running);
        QVERIFY(waitUntil([&] { return slow.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
        QCOMPARE(slow.exitStatus(), QProcess::NormalExit);
        QCOMPARE(slow.exitCode(), 0);
        QVERIFY(runStandinTahoe({QStringLiteral("--help")}).out.contains(QStringLiteral("TAHOE_STANDIN_EXIT_DELAY_MS=MS")));
    }

    void gatewayModelPacesAndLimitsRequests()
    {
        StandinNode node;
        TestHttpClient http;
        // The files go in at full speed; the grid stays across restarts.
        QVERIFY(node.start());
        const QByteArray root = node.url("/uri/" + http.send("POST", node.url("/uri?t=mkdir")).body);
        const QByteArray big(16 << 20, 'b');
        QCOMPARE(http.send("PUT", root + "/big.bin", big).status, 201);
        QCOMPARE(http.send("PUT", root + "/a.txt", "one").status, 201);
        QCOMPARE(http.send("PUT", root + "/b.txt", "two").status, 201);
        QCOMPARE(node.stop(), 0);

        // One at a time: two requests sent together are served one after the other, each
        // taking the delay (only lower bounds: a loaded machine makes everything later).
        const qint64 delayMs = 1000;
        QVERIFY(node.start({QStringLiteral("TAHOE_STANDIN_GATEWAY_MS_PER_REQUEST=%1").arg(delayMs),
                            QStringLiteral("TAHOE_STANDIN_GATEWAY_CONCURRENCY=1")}));
        QElapsedTimer clock;
        clock.start();
        QList<qint64> finishedAt;
        QList<QNetworkReply *> pair;
        for (const QByteArray &name : {QByteArray("a.txt"), QByteArray("b.txt")}) {
            QNetworkReply *reply = http.manager().get(QNetworkRequest(QUrl::fromEncoded(root + "/" + name)));
            QObject::connect(reply, &QNetworkReply::finished, reply, [&] { finishedAt << clock.elapsed(); });
            pair << reply;
        }
        QVERIFY(waitUntil([&] { return finishedAt.size() == 2; }, std::chrono::seconds(60)));
        QCOMPARE(pair[0]->readAll(), QByteArray("one"));
        QCOMPARE(pair[1]->readAll(), QByteArray("two"));
        qDeleteAll(pair);
        std::sort(finishedAt.begin(), finishedAt.end());
        QVERIFY2(finishedAt[0] >= delayMs && finishedAt[1] >= 2 * delayMs,
                 qPrintable(QStringLiteral("%1 ms, %2 ms").arg(finishedAt[0]).arg(finishedAt[1])));
        QCOMPARE(node.stop(), 0);

        // Two at once, 1 s per MiB: a small file is served whole while the big one, sent
        // first, is still coming in at the gateway's pace; uploads pay for their MiB too.
        QVERIFY(node.start({QStringLiteral("TAHOE_STANDIN_GATEWAY_MS_PER_MIB=1000"),
                            QStringLiteral("TAHOE_STANDIN_GATEWAY_CONCURRENCY=2")}));
        QNetworkReply *slow = http.manager().get(QNetworkRequest(QUrl::fromEncoded(root + "/big.bin")));
        bool headSeen = false;
        QObject::connect(slow, &QNetworkReply::metaDataChanged, slow, [&] { headSeen = true; });
        QVERIFY(waitUntil([&] { return headSeen; }, std::chrono::seconds(60)));
        QCOMPARE(http.send("GET", root + "/b.txt").body, QByteArray("two"));
        QVERIFY(!slow->isFinished());
        slow->abort();
        delete slow;
        clock.restart();
        QCOMPARE(http.send("PUT", root + "/two.bin", QByteArray(2 << 20, 't')).status, 201);
        QVERIFY2(clock.elapsed() >= 2000, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(node.stop(), 0);

        const QString help = runStandinTahoe({QStringLiteral("--help")}).out;
        for (const char *name : {"TAHOE_STANDIN_GATEWAY_MS_PER_REQUEST=MS", "TAHOE_STANDIN_GATEWAY_MS_PER_MIB=MS",
                                 "TAHOE_STANDIN_GATEWAY_CONCURRENCY=N"})
            QVERIFY2(help.contains(QLatin1String(name)), name);
    }
};

QTEST_GUILESS_MAIN(TestStandin)
#include "tst_standin.moc"
