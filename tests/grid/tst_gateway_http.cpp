// The one HTTP path, run against a plain http and an https gateway stand-in alike: the same
// requests on the wire, the same bytes to and from files, the same error texts, and the same
// failures below HTTP. The https stand-in serves a certificate made for this run, which the
// test process alone trusts.
#include "tahoe_test_helpers.h"

#include "core/veltra_error.h"
#include "services/grid/tahoe_exception.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QtTest>
#include <condition_variable>
#include <httplib.h>
#include <mutex>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <thread>

using namespace veltra;

namespace {
const QString folder = QStringLiteral("Veltra");

QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(7);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// A key and a self-signed certificate for 127.0.0.1, made in memory for this run.
class ThrowawayCertificate {
public:
    ThrowawayCertificate()
    {
        _key = EVP_EC_gen("P-256");
        _cert = X509_new();
        X509_set_version(_cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(_cert), long(QRandomGenerator::global()->bounded(1, 1 << 30)));
        X509_gmtime_adj(X509_getm_notBefore(_cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(_cert), 24 * 3600);
        X509_set_pubkey(_cert, _key);
        X509_NAME *name = X509_get_subject_name(_cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("127.0.0.1"),
                                   -1, -1, 0);
        X509_set_issuer_name(_cert, name);
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, _cert, _cert, nullptr, nullptr, 0);
        X509_EXTENSION *altName = X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
        X509_add_ext(_cert, altName, -1);
        X509_EXTENSION_free(altName);
        X509_sign(_cert, _key, EVP_sha256());
    }
    ~ThrowawayCertificate()
    {
        X509_free(_cert);
        EVP_PKEY_free(_key);
    }
    ThrowawayCertificate(const ThrowawayCertificate &) = delete;
    ThrowawayCertificate &operator=(const ThrowawayCertificate &) = delete;

    X509 *cert() const { return _cert; }
    EVP_PKEY *key() const { return _key; }
    QSslCertificate forQt() const
    {
        BIO *bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, _cert);
        char *data = nullptr;
        const long size = BIO_get_mem_data(bio, &data);
        const QSslCertificate out(QByteArray(data, size), QSsl::Pem);
        BIO_free(bio);
        return out;
    }

private:
    X509 *_cert = nullptr;
    EVP_PKEY *_key = nullptr;
};

// What the stand-in answers every request with.
struct StandInReply {
    int status = 200;
    std::string contentType = "text/plain";
    std::string body;
    bool chunked = false;
    bool cutShort = false; // declares the whole body, sends half of it, hangs up
    bool stall = false;    // never answers while the test runs
};

struct SeenRequest {
    std::string method;
    std::string target;
    httplib::Headers headers;
    std::string body;

    QByteArray header(const char *name) const
    {
        const auto at = headers.find(name);
        return at == headers.end() ? QByteArray() : QByteArray::fromStdString(at->second);
    }
};

// A gateway stand-in on threads of its own, over http or (given a certificate) https.
class StandInGateway {
public:
    explicit StandInGateway(const ThrowawayCertificate *tls)
    {
        if (tls)
            _server = std::make_unique<httplib::SSLServer>(tls->cert(), tls->key());
        else
            _server = std::make_unique<httplib::Server>();
        _server->set_keep_alive_max_count(100000);
        const auto handle = [this](const httplib::Request &req, httplib::Response &res) { serve(req, res); };
        _server->Get(".*", handle);
        _server->Post(".*", handle);
        _server->Put(".*", handle);
        _server->Delete(".*", handle);
        _port = _server->bind_to_any_port("127.0.0.1");
        _serving = std::thread([this] { _server->listen_after_bind(); });
        // A stop() before the loop runs is lost, and the loop would then run for ever.
        QVERIFY(waitUntil([this] { return _server->is_running(); }, std::chrono::seconds(30)));
        _scheme = tls ? QStringLiteral("https") : QStringLiteral("http");
    }
    ~StandInGateway()
    {
        {
            std::lock_guard guard(_lock);
            _released = true;
        }
        _wake.notify_all();
        _server->stop();
        _serving.join();
    }

    QString url() const { return QStringLiteral("%1://127.0.0.1:%2").arg(_scheme).arg(_port); }
    void setReply(StandInReply reply)
    {
        std::lock_guard guard(_lock);
        _reply = std::move(reply);
    }
    std::vector<SeenRequest> seen()
    {
        std::lock_guard guard(_lock);
        return _seen;
    }

private:
    void serve(const httplib::Request &req, httplib::Response &res)
    {
        std::unique_lock guard(_lock);
        _seen.push_back(SeenRequest{req.method, req.target, req.headers, req.body});
        const StandInReply reply = _reply;
        if (reply.stall) {
            _wake.wait(guard, [this] { return _released; });
            return;
        }
        guard.unlock();
        res.status = reply.status;
        const auto body = std::make_shared<std::string>(reply.body);
        if (reply.cutShort) {
            res.set_content_provider(body->size(), reply.contentType,
                                     [body](size_t offset, size_t length, httplib::DataSink &sink) {
                                         const size_t half = body->size() / 2;
                                         if (offset >= half)
                                             return false; // hangs up
                                         return sink.write(body->data() + offset, std::min(length, half - offset));
                                     });
        } else if (reply.chunked) {
            res.set_chunked_content_provider(reply.contentType, [body](size_t offset, httplib::DataSink &sink) {
                if (offset >= body->size()) {
                    sink.done();
                    return true;
                }
                        return sink.write(body->data() + offset, std::min<size_t>(7000, body->size() - offset));
            });
        } else {
            res.set_content(reply.body, reply.contentType);
        }
    }

    std::unique_ptr<httplib::Server> _server;
    std::thread _serving;
    int _port = 0;
    QString _scheme;
    std::mutex _lock;
    std::condition_variable _wake;
    bool _released = false;
    StandInReply _reply;
    std::vector<SeenRequest> _seen;
};

// A node folder with the root alias, a stand-in of the asked transport and a client between.
struct Gateway {
    QTemporaryDir nodeDir;
    StandInGateway server;
    std::unique_ptr<TahoeClient> client;

    Gateway(const ThrowawayCertificate *tls, const QString &url = {}) : server(tls)
    {
        QDir(nodeDir.path()).mkpath(QStringLiteral("private"));
        writeBytes(nodeDir.path() + QStringLiteral("/private/aliases"), "tahoe: " + testRootCap.toUtf8() + "\n");
        client = std::make_unique<TahoeClient>(url.isEmpty() ? server.url() : url, nodeDir.path());
    }
    ~Gateway()
    {
        // The stand-in stops only once every connection to it has gone.
        client.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QString local(const QString &name) const { return nodeDir.path() + u'/' + name; }
    // A request's URL as logs and error texts show it.
    QString logged(const QString &rest) const
    {
        return client->gatewayUrl() + QStringLiteral("/uri/") + testRootCapShort + u'/' + folder + rest;
    }
};

// Runs one of the client's operations on "a.bin"; a download goes to `into`, an upload
// sends `local` and tells its progress to `sent`.
QCoro::Task<QString> operation(TahoeClient *client, QString op, QString local, QIODevice *into,
                               std::function<void(qint64)> sent)
{
    const QString key = QStringLiteral("a.bin");
    if (op == u"list") {
        const auto listed = co_await client->listDirectory(folder);
        co_return listed ? QStringLiteral("%1 entries").arg(listed->size()) : QStringLiteral("absent");
    }
    if (op == u"mkdir") {
        co_await client->ensureDirectory(folder);
        co_return QString();
    }
    if (op == u"upload")
        co_return co_await client->uploadFile(folder, key, local, std::move(sent));
    if (op == u"download")
        co_return QString::number(co_await client->downloadFile(folder, key, into));
    if (op == u"size") {
        const auto size = co_await client->fileSize(folder, key);
        co_return size ? QString::number(*size) : QStringLiteral("none");
    }
    co_await client->deleteFile(folder, key);
    co_return QString();
}

TaskOutcome<QString> run(Gateway &g, const QString &op, QIODevice *into = nullptr, QString local = {},
                         std::function<void(qint64)> sent = {})
{
    if (local.isEmpty())
        local = g.local(QStringLiteral("a.bin"));
    return runTask(operation(g.client.get(), op, local, into, std::move(sent)), std::chrono::seconds(60));
}
} // namespace

class GatewayHttpTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sendsEachRequest_data();
    void sendsEachRequest();
    void downloadsIntoAFile_data();
    void downloadsIntoAFile();
    void uploadsFromAFile_data();
    void uploadsFromAFile();
    void readsErrorRepliesAlike_data();
    void readsErrorRepliesAlike();
    void failsBelowHttpWithTheSameTexts_data();
    void failsBelowHttpWithTheSameTexts();
    void refusesAnUntrustedCertificate();

private:
    const ThrowawayCertificate *transport(bool tls) const { return tls ? &_trusted : nullptr; }
    // One row per transport for a case named `name`.
    template <typename... Values> void addBoth(const char *name, Values... values)
    {
        for (const bool tls : {false, true}) {
            QTestData &row = QTest::addRow("%s: %s", tls ? "https" : "http", name) << tls;
            ((row << values), ...);
        }
    }

    ThrowawayCertificate _trusted;
};

void GatewayHttpTest::initTestCase()
{
    // The test process alone trusts the stand-in's certificate; the program checks a gateway's
    // certificate the platform's way.
    QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
    const QSslCertificate certificate = _trusted.forQt();
    QVERIFY(!certificate.isNull());
    trusting.addCaCertificate(certificate);
    QSslConfiguration::setDefaultConfiguration(trusting);
}

void GatewayHttpTest::sendsEachRequest_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("target"); // after the root cap
    QTest::addColumn<QString>("result");
    addBoth("list", QStringLiteral("list"), QByteArray("GET"), QByteArray("/Veltra?t=json"),
            QStringLiteral("0 entries"));
    addBoth("mkdir", QStringLiteral("mkdir"), QByteArray("POST"), QByteArray("/Veltra?t=mkdir&replace=true"),
            QString());
    addBoth("upload", QStringLiteral("upload"), QByteArray("PUT"), QByteArray("/Veltra/a.bin"),
            QStringLiteral("URI:CHK:a:b"));
    addBoth("download", QStringLiteral("download"), QByteArray("GET"), QByteArray("/Veltra/a.bin"),
            QStringLiteral("11"));
    addBoth("file size", QStringLiteral("size"), QByteArray("GET"), QByteArray("/Veltra/a.bin?t=json"),
            QStringLiteral("8"));
    addBoth("delete", QStringLiteral("delete"), QByteArray("DELETE"), QByteArray("/Veltra/a.bin"), QString());
}

void GatewayHttpTest::sendsEachRequest()
{
    QFETCH(bool, tls);
    QFETCH(QString, op);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, target);
    QFETCH(QString, result);

    Gateway g(transport(tls));
    writeBytes(g.local(QStringLiteral("a.bin")), "local bytes");
    StandInReply reply;
    if (op == u"list")
        reply.body = R"(["dirnode", {"children": {}}])";
    else if (op == u"size")
        reply.body = R"(["filenode", {"mutable": false, "size": 8}])";
    else if (op == u"upload")
        reply.body = "URI:CHK:a:b";
    else
        reply.body = "remote data";
    if (op == u"mkdir") // the folder is missing: a 404 listing, then the mkdir
        reply.status = 404;
    g.server.setReply(reply);
    QBuffer into;
    into.open(QIODevice::WriteOnly);

    const auto out = run(g, op, &into);
    QVERIFY(out.finished);
    if (op == u"mkdir") { // the stand-in answers the POST 404 too
        QVERIFY2(failedWith<TahoeException>(out), qPrintable(out.errorText()));
    } else {
        QVERIFY2(!out.error, qPrintable(out.errorText()));
        QCOMPARE(*out.value, result);
    }
    const SeenRequest r = g.server.seen().back();
    QCOMPARE(QByteArray::fromStdString(r.method), method);
    QCOMPARE(QByteArray::fromStdString(r.target), "/uri/" + testRootCap.toUtf8() + target);
    QCOMPARE(r.header("Host"), g.server.url().section(u'/', 2).toLatin1());
    if (method == "PUT") {
        QCOMPARE(r.header("Content-Type"), QByteArray("application/octet-stream"));
        QCOMPARE(r.header("Content-Length"), QByteArray("11"));
        QCOMPARE(QByteArray::fromStdString(r.body), QByteArray("local bytes"));
    } else {
        QVERIFY(r.body.empty());
        QVERIFY(r.header("Content-Type").isEmpty());
        if (method == "POST")
            QCOMPARE(r.header("Content-Length"), QByteArray("0"));
    }
    if (op == u"download")
        QCOMPARE(into.data(), QByteArray("remote data"));
}

void GatewayHttpTest::downloadsIntoAFile_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("chunked");
    addBoth("5 MiB and a bit, length given", 5 * 1024 * 1024 + 3, false);
    addBoth("300 kB in chunks", 300000, true);
    addBoth("empty", 0, false);
}

void GatewayHttpTest::downloadsIntoAFile()
{
    QFETCH(bool, tls);
    QFETCH(int, size);
    QFETCH(bool, chunked);

    Gateway g(transport(tls));
    const QByteArray bytes = randomBytes(size);
    StandInReply reply;
    reply.body = bytes.toStdString();
    reply.contentType = "application/octet-stream";
    reply.chunked = chunked;
    g.server.setReply(reply);
    QFile into(g.local(QStringLiteral("copy.bin")));
    QVERIFY(into.open(QIODevice::WriteOnly));
    LogCapture log;

    const auto out = run(g, QStringLiteral("download"), &into);
    QVERIFY2(out.finished && !out.error, qPrintable(out.errorText()));
    QCOMPARE(*out.value, QString::number(size));
    into.close();
    QVERIFY(readBytes(into.fileName()) == bytes);
    QCOMPARE(log.lines.last(), QStringLiteral("[tahoe] 200 (%1 bytes)").arg(size));
}

void GatewayHttpTest::uploadsFromAFile_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("size");
    addBoth("3 MiB and a bit", 3 * 1024 * 1024 + 1);
    addBoth("empty", 0);
}

void GatewayHttpTest::uploadsFromAFile()
{
    QFETCH(bool, tls);
    QFETCH(int, size);

    Gateway g(transport(tls));
    const QByteArray bytes = randomBytes(size);
    writeBytes(g.local(QStringLiteral("a.bin")), bytes);
    StandInReply reply;
    reply.status = 201;
    reply.body = "URI:CHK:stored:file\n";
    g.server.setReply(reply);
    QList<qint64> told;

    const auto out = run(g, QStringLiteral("upload"), nullptr, {}, [&told](qint64 sent) { told << sent; });
    QVERIFY2(out.finished && !out.error, qPrintable(out.errorText()));
    QCOMPARE(*out.value, QStringLiteral("URI:CHK:stored:file"));
    const SeenRequest r = g.server.seen().back();
    QCOMPARE(r.header("Content-Length"), QByteArray::number(size));
    QVERIFY(QByteArray::fromStdString(r.body) == bytes);
    // The progress rises to the whole file (an empty one has none to tell).
    if (size > 0)
        QVERIFY2(!told.isEmpty() && told.last() == size, qPrintable(QString::number(told.value(told.size() - 1))));
    QVERIFY(std::is_sorted(told.begin(), told.end()));
}

void GatewayHttpTest::readsErrorRepliesAlike_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("message"); // empty: no failure
    const QString page = QStringLiteral("<html><head><title>404 - No Such Resource</title></head><body>"
                                        "<h1>No Such Resource</h1><p>No such child: a.bin</p></body></html>");
    addBoth("download 404 page", QStringLiteral("download"), 404, QStringLiteral("text/html; charset=utf-8"), page,
            QStringLiteral("No such child: a.bin"));
    addBoth("upload 409 text", QStringLiteral("upload"), 409, QStringLiteral("text/plain; charset=utf-8"),
            QStringLiteral("  There was already a child by that name.\n"),
            QStringLiteral("There was already a child by that name."));
    addBoth("listing 410 in Latin-1", QStringLiteral("list"), 410, QStringLiteral("text/plain"),
            QStringLiteral("UnrecoverableFileError: café"), QStringLiteral("UnrecoverableFileError: cafÃ©"));
    addBoth("listing 404 is absent", QStringLiteral("list"), 404, QStringLiteral("text/html"), page, QString());
    addBoth("delete 404 is done", QStringLiteral("delete"), 404, QStringLiteral("text/html"), page, QString());
    addBoth("delete 500 page", QStringLiteral("delete"), 500, QStringLiteral("text/html"),
            QStringLiteral("<html><body><h1>NotEnoughServersError</h1></body></html>"),
            QStringLiteral("NotEnoughServersError"));
}

void GatewayHttpTest::readsErrorRepliesAlike()
{
    QFETCH(bool, tls);
    QFETCH(QString, op);
    QFETCH(int, status);
    QFETCH(QString, contentType);
    QFETCH(QString, body);
    QFETCH(QString, message);

    Gateway g(transport(tls));
    writeBytes(g.local(QStringLiteral("a.bin")), "x");
    StandInReply reply;
    reply.status = status;
    reply.contentType = contentType.toStdString();
    reply.body = body.toUtf8().toStdString();
    g.server.setReply(reply);
    QBuffer into;
    into.open(QIODevice::WriteOnly);

    const auto out = run(g, op, &into);
    QVERIFY(out.finished);
    QVERIFY(into.data().isEmpty()); // an error's body never reaches the destination
    if (message.isEmpty()) {
        QVERIFY2(!out.error, qPrintable(out.errorText()));
        return;
    }
    const auto e = failedWith<TahoeException>(out);
    QVERIFY2(e, qPrintable(out.errorText()));
    QCOMPARE(e->statusCode(), std::optional<int>(status));
    QCOMPARE(e->message(), message);
}

void GatewayHttpTest::failsBelowHttpWithTheSameTexts_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("text"); // a pattern; URL stands for the request's logged URL
    addBoth("connection refused", QStringLiteral("refused"), QStringLiteral("download"),
            QStringLiteral("Connection refused \\(GET URL\\)"));
    addBoth("download cut short", QStringLiteral("cut"), QStringLiteral("download"),
            QStringLiteral("The gateway's answer ended after \\d+ of 2097152 bytes \\(GET URL\\)"));
    addBoth("listing cut short", QStringLiteral("cut"), QStringLiteral("list"),
            QStringLiteral("The gateway's answer ended after \\d+ of 2097152 bytes \\(GET URL\\)"));
    addBoth("closed while waiting", QStringLiteral("close"), QStringLiteral("download"),
            QStringLiteral("The connection to the gateway is closed \\(GET URL\\)"));
    addBoth("closed before", QStringLiteral("closed"), QStringLiteral("delete"),
            QStringLiteral("The connection to the gateway is closed \\(DELETE URL\\)"));
    if (QFile::exists(QStringLiteral("/dev/full"))) // Linux only
        addBoth("destination full", QStringLiteral("full"), QStringLiteral("download"),
                QStringLiteral("Cannot write /dev/full: No space left on device"));
    addBoth("body file a directory", QStringLiteral("directory"), QStringLiteral("upload"),
            QStringLiteral("Cannot read FILE: it is a directory"));
    addBoth("body file missing", QStringLiteral("missing"), QStringLiteral("upload"),
            QStringLiteral("Cannot read FILE: No such file or directory"));
}

void GatewayHttpTest::failsBelowHttpWithTheSameTexts()
{
    QFETCH(bool, tls);
    QFETCH(QString, fault);
    QFETCH(QString, op);
    QFETCH(QString, text);

    const QString refused = QStringLiteral("%1://127.0.0.1:%2").arg(tls ? "https" : "http").arg(freeLocalPort());
    Gateway g(transport(tls), fault == u"refused" ? refused : QString());
    StandInReply reply;
    reply.body = randomBytes(2 * 1024 * 1024).toStdString();
    reply.cutShort = fault == u"cut";
    reply.stall = fault == u"close";
    g.server.setReply(reply);
    QString local = g.local(QStringLiteral("a.bin"));
    if (fault == u"directory")
        QDir().mkpath(local);
    else if (fault != u"missing")
        writeBytes(local, "x");
    if (fault == u"closed")
        g.client->dispose();
    QFile full(QStringLiteral("/dev/full")); // takes no bytes: every write fails
    QBuffer into;
    QIODevice *destination = &into;
    if (fault == u"full") {
        QVERIFY(full.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        destination = &full;
    } else {
        into.open(QIODevice::WriteOnly);
    }

    TaskOutcome<QString> out;
    auto driver = [](TahoeClient *client, QString op, QString local, QIODevice *into,
                     TaskOutcome<QString> *result) -> QCoro::Task<> {
        try {
            result->value = co_await operation(client, op, local, into, {});
        } catch (...) {
            result->error = std::current_exception();
        }
        result->finished = true;
    }(g.client.get(), op, local, destination, &out);
    if (fault == u"close") {
        QVERIFY(waitUntil([&] { return g.server.seen().size() == 1; }, std::chrono::seconds(30)));
        g.client->dispose();
    }
    QVERIFY(waitUntil([&] { return out.finished; }, std::chrono::seconds(60)));

    QVERIFY2(out.error, qPrintable(out.value.value_or(QString())));
    const QString rest = op == u"list" ? QStringLiteral("?t=json") : QStringLiteral("/a.bin");
    const QString pattern = QString(text)
                                .replace(QStringLiteral("URL"), QRegularExpression::escape(g.logged(rest)))
                                .replace(QStringLiteral("FILE"), QRegularExpression::escape(local));
    const QRegularExpression expected(QRegularExpression::anchoredPattern(pattern));
    QVERIFY2(expected.match(out.errorText()).hasMatch(), qPrintable(out.errorText() + QStringLiteral(" ≠ ") + pattern));
    const bool isLocal = fault == u"full" || fault == u"directory" || fault == u"missing";
    QVERIFY(isLocal ? bool(failedWith<FileError>(out)) : bool(failedWith<TransportError>(out)));
}

void GatewayHttpTest::refusesAnUntrustedCertificate()
{
    // A gateway whose certificate nothing vouches for is not talked to: the program keeps the
    // platform's verification and offers no way around it.
    const ThrowawayCertificate untrusted;
    Gateway g(&untrusted);
    const auto out = run(g, QStringLiteral("list"));
    const auto e = failedWith<TransportError>(out);
    QVERIFY2(e, qPrintable(out.errorText()));
    QVERIFY2(e->message().startsWith(QStringLiteral("SSL handshake failed")), qPrintable(e->message()));
    QVERIFY2(e->message().endsWith(QStringLiteral("(GET ") + g.logged(QStringLiteral("?t=json")) + u')'),
             qPrintable(e->message()));
    QVERIFY(g.server.seen().empty());
}

QTEST_GUILESS_MAIN(GatewayHttpTest)
#include "tst_gateway_http.moc"
