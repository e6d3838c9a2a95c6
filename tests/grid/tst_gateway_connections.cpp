// Requests to the gateway ride HTTP/1.1 connections kept alive between them: few
// connections for many requests, a GET or PUT sent once more when the gateway had closed a
// waiting connection, a DELETE or mkdir never sent twice.
#include "tahoe_test_helpers.h"

#include "core/veltra_error.h"
#include "services/grid/gateway_connections.h"

#include <QBuffer>
#include <QtTest>
#include <httplib.h>
#include <mutex>
#include <set>
#include <thread>

using namespace veltra;

namespace {
const QByteArray emptyListing = R"(["dirnode", {"children": {}}])";
const QString folder = QStringLiteral("Veltra");

ScriptedReply listingReply()
{
    return ScriptedReply::text(200, emptyListing);
}

// Runs one of the client's operations; `local` is the file an upload sends.
QCoro::Task<> operation(TahoeClient *client, QString op, QString local)
{
    if (op == u"list") {
        co_await client->listDirectory(folder);
    } else if (op == u"upload") {
        co_await client->uploadFile(folder, QStringLiteral("a.bin"), local);
    } else if (op == u"download") {
        QBuffer into;
        into.open(QIODevice::WriteOnly);
        co_await client->downloadFile(folder, QStringLiteral("a.bin"), &into);
    } else if (op == u"delete") {
        co_await client->deleteFile(folder, QStringLiteral("a.bin"));
    } else if (op == u"mkdir") {
        co_await client->ensureDirectory(folder);
    }
}

// `count` operations at once, each awaited; the first failure is passed on.
QCoro::Task<> atOnce(TahoeClient *client, QString op, QString local, int count)
{
    std::vector<QCoro::Task<>> running;
    for (int i = 0; i < count; ++i)
        running.push_back(operation(client, op, local));
    std::exception_ptr failure;
    for (auto &task : running) {
        try {
            co_await std::move(task);
        } catch (...) {
            failure = failure ? failure : std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// `workers` loops at once, each uploading and downloading its own files `rounds` times.
QCoro::Task<> transferLoop(TahoeClient *client, QString local, int worker, int rounds)
{
    for (int i = 0; i < rounds; ++i) {
        const QString key = QStringLiteral("w%1/f%2.bin").arg(worker).arg(i);
        co_await client->uploadFile(folder, key, local);
        QBuffer into;
        into.open(QIODevice::WriteOnly);
        co_await client->downloadFile(folder, key, &into);
        if (into.data() != readBytes(local))
            throw std::runtime_error("a download came back different");
        co_await client->listDirectory(folder);
    }
}

QCoro::Task<> parallelTransfers(TahoeClient *client, QString local, int workers, int rounds)
{
    std::vector<QCoro::Task<>> running;
    for (int w = 0; w < workers; ++w)
        running.push_back(transferLoop(client, local, w, rounds));
    for (auto &task : running)
        co_await std::move(task);
}
} // namespace

class GatewayConnectionsTest : public QObject {
    Q_OBJECT
private slots:
    void carriesRequestsOverOneConnection();
    void keepsOneConnectionPerRequestUnderWay();
    void sharesFewConnectionsAmongParallelTransfers();
    void leavesAConnectionTheAnswerEnds_data();
    void leavesAConnectionTheAnswerEnds();
    void resendsOnceWhenTheGatewayClosedAWaitingConnection_data();
    void resendsOnceWhenTheGatewayClosedAWaitingConnection();
    void failsWhenTheFreshConnectionFailsToo();
    void neverSendsADeleteOrMkdirTwice_data();
    void neverSendsADeleteOrMkdirTwice();
};

void GatewayConnectionsTest::carriesRequestsOverOneConnection()
{
    ClientFixture f;
    const QString local = f.nodeDir.path() + QStringLiteral("/a.bin");
    writeBytes(local, QByteArray(3000, 'a'));
    f.server.setHandler([](const RecordedRequest &r) {
        if (r.method == "PUT")
            return ScriptedReply::text(201, "URI:CHK:a:b");
        if (r.rawPath.endsWith("?t=json"))
            return listingReply();
        return ScriptedReply::text(200, QByteArray(3000, 'a'), "application/octet-stream");
    });
    const QStringList ops{QStringLiteral("list"), QStringLiteral("upload"), QStringLiteral("download"),
                          QStringLiteral("list"), QStringLiteral("upload"), QStringLiteral("download")};
    for (const QString &op : ops) {
        const auto out = runTask(operation(f.client.get(), op, local));
        QVERIFY2(!out.error, qPrintable(op + QStringLiteral(": ") + out.errorText()));
    }
    // An error reply with a body of known length leaves the connection as usable as a success.
    f.server.enqueue(ScriptedReply::text(409, "There was already a child by that name."));
    QVERIFY(runTask(operation(f.client.get(), QStringLiteral("upload"), local)).error);
    QVERIFY(!runTask(operation(f.client.get(), QStringLiteral("list"), local)).error);
    QCOMPARE(f.server.requests.size(), 8);
    QCOMPARE(f.server.connections, 1);
}

void GatewayConnectionsTest::keepsOneConnectionPerRequestUnderWay()
{
    ClientFixture f;
    f.server.setHandler([](const RecordedRequest &) { return listingReply(); });
    for (int round = 0; round < 3; ++round) {
        const auto out = runTask(atOnce(f.client.get(), QStringLiteral("list"), {}, 4));
        QVERIFY2(!out.error, qPrintable(out.errorText()));
    }
    QCOMPARE(f.server.requests.size(), 12);
    QCOMPARE(f.server.connections, 4);
}

void GatewayConnectionsTest::sharesFewConnectionsAmongParallelTransfers()
{
    // A cpp-httplib server on threads of its own, as the stand-in node is: each connection
    // shows as one client port.
    httplib::Server server;
    std::mutex lock;
    std::set<int> clientPorts;
    std::map<std::string, std::string> files;
    int requests = 0;
    const auto note = [&](const httplib::Request &req) {
        std::lock_guard guard(lock);
        clientPorts.insert(req.remote_port);
        ++requests;
    };
    server.Put(R"(/uri/.*)", [&](const httplib::Request &req, httplib::Response &res) {
        note(req);
        std::lock_guard guard(lock);
        files[req.path] = req.body;
        res.status = 201;
        res.set_content("URI:CHK:a:b", "text/plain");
    });
    server.Get(R"(/uri/.*)", [&](const httplib::Request &req, httplib::Response &res) {
        note(req);
        std::lock_guard guard(lock);
        if (req.has_param("t"))
            res.set_content(emptyListing.toStdString(), "text/plain");
        else
            res.set_content(files[req.path], "application/octet-stream");
    });
    server.set_keep_alive_max_count(100000); // as the stand-in node; the default closes after 5
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    // Bound and listening already: connections wait in the backlog until the loop takes them.
    const auto stop = qScopeGuard([&] {
        server.stop();
        serving.join();
    });

    QTemporaryDir nodeDir;
    QDir(nodeDir.path()).mkpath(QStringLiteral("private"));
    writeBytes(nodeDir.path() + QStringLiteral("/private/aliases"), "tahoe: " + testRootCap.toUtf8() + "\n");
    const QString local = nodeDir.path() + QStringLiteral("/a.bin");
    writeBytes(local, QByteArray(20000, 'z'));
    TahoeClient client(QStringLiteral("http://127.0.0.1:%1").arg(port), nodeDir.path());

    const auto out = runTask(parallelTransfers(&client, local, 4, 25), std::chrono::seconds(120));
    QVERIFY2(out.finished && !out.error, qPrintable(out.errorText()));
    std::lock_guard guard(lock);
    QCOMPARE(requests, 300);
    QVERIFY2(clientPorts.size() <= size_t(GatewayConnections::kept), qPrintable(QString::number(clientPorts.size())));
}

void GatewayConnectionsTest::leavesAConnectionTheAnswerEnds_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("connections");
    QTest::newRow("reply says close") << "close" << 2;
    QTest::newRow("reply ends with the connection") << "until close" << 2;
    QTest::newRow("chunked with a trailer") << "trailer" << 1;
}

void GatewayConnectionsTest::leavesAConnectionTheAnswerEnds()
{
    QFETCH(QString, how);
    QFETCH(int, connections);
    ClientFixture f;
    ScriptedReply first = listingReply();
    if (how == u"close") {
        first.extraHeaders << qMakePair(QByteArray("Connection"), QByteArray("close"));
    } else if (how == u"until close") {
        first.framing = ScriptedReply::Framing::UntilClose;
    } else {
        // Chunks end with "0", a trailer line and an empty line; all of it belongs to this reply.
        first.framing = ScriptedReply::Framing::Chunked;
        first.extraHeaders << qMakePair(QByteArray("Trailer"), QByteArray("X-Check"));
        first.trailer = "X-Check: 1\r\n";
    }
    f.server.enqueue(first);
    f.server.setHandler([](const RecordedRequest &) { return listingReply(); });
    const auto one = runTask(f.client->listDirectory(folder));
    QVERIFY2(!one.error, qPrintable(one.errorText()));
    const auto two = runTask(f.client->listDirectory(folder));
    QVERIFY2(!two.error, qPrintable(two.errorText()));
    QCOMPARE(f.server.connections, connections);
}

void GatewayConnectionsTest::resendsOnceWhenTheGatewayClosedAWaitingConnection_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<bool>("hangUpOnRequest"); // else the gateway closes the idle connection first
    for (const char *op : {"list", "download", "upload"}) {
        QTest::addRow("%s, gateway hangs up on the request", op) << QString::fromLatin1(op) << true;
        QTest::addRow("%s, gateway closed the idle connection", op) << QString::fromLatin1(op) << false;
    }
}

void GatewayConnectionsTest::resendsOnceWhenTheGatewayClosedAWaitingConnection()
{
    QFETCH(QString, op);
    QFETCH(bool, hangUpOnRequest);
    ClientFixture f;
    const QString local = f.nodeDir.path() + QStringLiteral("/a.bin");
    const QByteArray bytes(2 * 1024 * 1024 + 5, 'q');
    writeBytes(local, bytes);
    f.server.enqueue(listingReply());
    QVERIFY(!runTask(f.client->listDirectory(folder)).error);

    if (hangUpOnRequest)
        f.server.enqueue(ScriptedReply::hungUp()); // the race: closed as the request arrived
    else
        f.server.closeIdleConnections();
    f.server.setHandler([](const RecordedRequest &r) {
        if (r.method == "PUT")
            return ScriptedReply::text(201, "URI:CHK:a:b");
        return r.rawPath.endsWith("?t=json") ? listingReply() : ScriptedReply::text(200, "bytes");
    });
    const auto out = runTask(operation(f.client.get(), op, local));
    QVERIFY2(out.finished && !out.error, qPrintable(out.errorText()));

    QCOMPARE(f.server.connections, 2);
    QCOMPARE(f.server.requestConnections.last(), 2);
    QCOMPARE(f.server.requests.size(), hangUpOnRequest ? 3 : 2);
    const RecordedRequest &last = f.server.requests.last();
    QCOMPARE(last.method, QByteArray(op == u"upload" ? "PUT" : "GET"));
    if (op == u"upload")
        QVERIFY(last.body == bytes); // read again from the file, whole
}

void GatewayConnectionsTest::failsWhenTheFreshConnectionFailsToo()
{
    ClientFixture f;
    f.server.enqueue(listingReply());
    QVERIFY(!runTask(f.client->listDirectory(folder)).error);
    f.server.enqueue(ScriptedReply::hungUp());
    f.server.enqueue(ScriptedReply::hungUp());
    f.server.setHandler([](const RecordedRequest &) { return listingReply(); });
    const auto out = runTask(f.client->listDirectory(folder));
    const auto e = failedWith<TransportError>(out);
    QVERIFY2(e, qPrintable(out.errorText()));
    QVERIFY2(e->text().contains(testRootCapShort), qPrintable(e->text()));
    QCOMPARE(f.server.requests.size(), 3); // sent twice, not more
}

void GatewayConnectionsTest::neverSendsADeleteOrMkdirTwice_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("method");
    QTest::newRow("delete") << "delete" << QByteArray("DELETE");
    QTest::newRow("mkdir") << "mkdir" << QByteArray("POST");
}

void GatewayConnectionsTest::neverSendsADeleteOrMkdirTwice()
{
    QFETCH(QString, op);
    QFETCH(QByteArray, method);
    ClientFixture f;
    f.server.enqueue(listingReply());
    QVERIFY(!runTask(f.client->listDirectory(folder)).error);
    if (op == u"mkdir") // the folder is missing, so ensureDirectory makes it
        f.server.enqueue(ScriptedReply::text(404, "No such child: Veltra"));
    f.server.setHandler([](const RecordedRequest &) { return ScriptedReply::hungUp(); });

    const auto out = runTask(operation(f.client.get(), op, {}));
    const auto e = failedWith<TransportError>(out);
    QVERIFY2(e, qPrintable(out.errorText()));
    int sent = 0;
    for (qsizetype i = 0; i < f.server.requests.size(); ++i) {
        if (f.server.requests[i].method != method)
            continue;
        ++sent;
        // Never on a connection that waited: only there could the gateway have closed it unseen.
        QVERIFY(f.server.requestConnections[i] > 1);
    }
    QCOMPARE(sent, 1);
}

QTEST_GUILESS_MAIN(GatewayConnectionsTest)
#include "tst_gateway_connections.moc"
