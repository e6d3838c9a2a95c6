// TahoeClient against a scripted gateway: URL forms, statuses, reply texts, logging of
// capabilities, transport failures and dispose.
#include "tahoe_test_helpers.h"

#include "core/capabilities.h"
#include "core/veltra_error.h"
#include "services/grid/tahoe_exception.h"

#include <QBuffer>
#include <QtTest>

using namespace veltra;

namespace {
const QByteArray emptyListing = R"(["dirnode", {"children": {}}])";

ScriptedReply listingReply(QByteArray body = emptyListing)
{
    return ScriptedReply::text(200, std::move(body));
}

ScriptedReply notFoundPage(const QByteArray &name)
{
    return ScriptedReply::text(404,
                                "<html>\n  <head><title>404 - No Such Resource</title></head>\n  <body>\n"
                                "    <h1>No Such Resource</h1>\n    <p>No such child: "
                                    + name + "</p>\n  </body>\n</html>\n",
                                "text/html; charset=utf-8");
}

// Runs one of the client's operations by name, with the same folder and key.
TaskOutcome<void> runOperation(TahoeClient &client, const QString &op, const QString &folder, const QString &key,
                               const QString &localFile = {})
{
    if (op == u"list") {
        auto out = runTask(client.listDirectory(folder, key));
        return TaskOutcome<void>{out.finished, out.error};
    }
    if (op == u"mkdir")
        return runTask(client.ensureDirectory(folder));
    if (op == u"upload") {
        auto out = runTask(client.uploadFile(folder, key, localFile));
        return TaskOutcome<void>{out.finished, out.error};
    }
    if (op == u"download") {
        QBuffer sink;
        sink.open(QIODevice::WriteOnly);
        auto out = runTask(client.downloadFile(folder, key, &sink));
        return TaskOutcome<void>{out.finished, out.error};
    }
    return runTask(client.deleteFile(folder, key));
}
} // namespace

class TahoeClientTest : public QObject {
    Q_OBJECT
private slots:
    void encodesKeysAsUriComponents_data();
    void encodesKeysAsUriComponents();
    void sendsEachUrlForm_data();
    void sendsEachUrlForm();
    void keepsATrailingSlashOfTheGateway();
    void parsesUrlsAsReferences_data();
    void parsesUrlsAsReferences();
    void judgesStatuses_data();
    void judgesStatuses();
    void ensureDirectorySendsMkdirOnlyWhenMissing();
    void decodesBodiesByCharset_data();
    void decodesBodiesByCharset();
    void readsListingsByCharset_data();
    void readsListingsByCharset();
    void turnsHtmlErrorPagesIntoText_data();
    void turnsHtmlErrorPagesIntoText();
    void logsListingExcerpts_data();
    void logsListingExcerpts();
    void logsRequestsWithTheCapShortened();
    void listingErrorsDoNotQuoteCapsWhole();
    void failsOnTransportErrorsWithoutCaps_data();
    void failsOnTransportErrorsWithoutCaps();
    void keepsOneConnectionAlive();
    void disposeFailsRequestsUnderWayAndLater();
    void destroyingTheClientEndsRequestsUnderWay();
    void exceptionTextForms();
};

void TahoeClientTest::encodesKeysAsUriComponents_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("encoded");
    QTest::newRow("space and hash in two pieces") << "my dir/a#b.txt" << "my%20dir/a%23b.txt";
    QTest::newRow("plus is not a space") << "p+q r.txt" << "p%2Bq%20r.txt";
    QTest::newRow("marks kept") << "-_.!~*'().txt" << "-_.!~*'().txt";
    QTest::newRow("reserved characters") << "a?b&c=d;e,f:g@h$i" << "a%3Fb%26c%3Dd%3Be%2Cf%3Ag%40h%24i";
    QTest::newRow("percent") << "100%.txt" << "100%25.txt";
    QTest::newRow("non-ASCII as UTF-8") << QStringLiteral("café/日本.txt") << "caf%C3%A9/%E6%97%A5%E6%9C%AC.txt";
    QTest::newRow("backslash and quotes") << "a\\b\"c" << "a%5Cb%22c";
}

void TahoeClientTest::encodesKeysAsUriComponents()
{
    QFETCH(QString, key);
    QFETCH(QString, encoded);
    QCOMPARE(TahoeClient::encodePath(key), encoded);
}

void TahoeClientTest::sendsEachUrlForm_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("path"); // after the root cap

    QTest::newRow("list") << "list" << "Veltra" << "" << QByteArray("GET") << QByteArray("/Veltra?t=json");
    QTest::newRow("list a subdirectory") << "list" << "Veltra" << "photos/2026 trip" << QByteArray("GET")
                                         << QByteArray("/Veltra/photos/2026%20trip?t=json");
    QTest::newRow("list, space in folder") << "list" << "My Files" << "" << QByteArray("GET")
                                           << QByteArray("/My%20Files?t=json");
    QTest::newRow("list, ? in folder starts the query")
        << "list" << "a?b" << "" << QByteArray("GET") << QByteArray("/a?b?t=json");
    QTest::newRow("list, # in folder starts the fragment")
        << "list" << "a#b" << "" << QByteArray("GET") << QByteArray("/a");
    QTest::newRow("list, dot segments removed")
        << "list" << "F/./x/../a" << "" << QByteArray("GET") << QByteArray("/F/a?t=json");
    QTest::newRow("download") << "download" << "Veltra" << "my dir/a#b.txt" << QByteArray("GET")
                              << QByteArray("/Veltra/my%20dir/a%23b.txt");
    QTest::newRow("upload") << "upload" << "Veltra" << "p+q r.txt" << QByteArray("PUT")
                            << QByteArray("/Veltra/p%2Bq%20r.txt");
    QTest::newRow("delete") << "delete" << "Veltra" << "100%.txt" << QByteArray("DELETE")
                            << QByteArray("/Veltra/100%25.txt");
    QTest::newRow("delete, non-ASCII folder is escaped")
        << "delete" << QStringLiteral("Fotos é") << "a.txt" << QByteArray("DELETE")
        << QByteArray("/Fotos%20%C3%A9/a.txt");
    QTest::newRow("a '..' piece of a key is a dot segment too")
        << "download" << "Veltra" << "sub/../b.txt" << QByteArray("GET") << QByteArray("/Veltra/b.txt");
    QTest::newRow("mkdir after a missing listing")
        << "mkdir" << "New Folder" << "" << QByteArray("POST") << QByteArray("/New%20Folder?t=mkdir&replace=true");
}

void TahoeClientTest::sendsEachUrlForm()
{
    QFETCH(QString, op);
    QFETCH(QString, folder);
    QFETCH(QString, key);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, path);

    ClientFixture f;
    const QString local = f.nodeDir.path() + QStringLiteral("/local.bin");
    writeBytes(local, "bytes");
    if (op == u"mkdir")
        f.server.enqueue(notFoundPage(folder.toUtf8()));
    f.server.setHandler([op](const RecordedRequest &) {
        return op == u"list" ? listingReply() : ScriptedReply::text(200, "URI:DIR2:x:y");
    });

    const auto out = runOperation(*f.client, op, folder, key, local);
    QVERIFY2(out.finished && !out.error, qPrintable(out.errorText()));
    const RecordedRequest &r = f.server.requests.last();
    QCOMPARE(r.method, method);
    QCOMPARE(r.rawPath, f.capPath() + path);
    if (method == "PUT") {
        QCOMPARE(r.header("Content-Type"), QByteArray("application/octet-stream"));
        QCOMPARE(r.body, QByteArray("bytes"));
    } else {
        QVERIFY(r.body.isEmpty());
        QVERIFY(!r.hasHeader("Content-Type"));
    }
}

void TahoeClientTest::keepsATrailingSlashOfTheGateway()
{
    // The URL text keeps the "//"; Qt's HTTP stack merges it on the wire, and uploads do the same.
    ClientFixture f("tahoe: " + testRootCap.toUtf8() + "\n", QStringLiteral("/"));
    f.server.enqueue(listingReply());
    f.server.enqueue(ScriptedReply::text(201, "URI:CHK:a:b"));
    LogCapture log;
    QVERIFY(!runTask(f.client->listDirectory(QStringLiteral("Veltra"))).error);
    QVERIFY(!runTask(f.client->uploadFile(QStringLiteral("Veltra"), QStringLiteral("a b"), f.aliasPath())).error);
    QCOMPARE(f.server.requests[0].rawPath, f.capPath() + "/Veltra?t=json");
    QCOMPARE(f.server.requests[1].rawPath, f.capPath() + "/Veltra/a%20b");
    QVERIFY(log.lines.contains(QStringLiteral("[tahoe] PUT ") + f.server.url() + QStringLiteral("//uri/")
                               + testRootCapShort + QStringLiteral("/Veltra/a%20b")));
}

void TahoeClientTest::parsesUrlsAsReferences_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("parsed");
    QTest::newRow("dot segments") << "http://h:1/uri/C/F/./x/../a?t=json" << "http://h:1/uri/C/F/a?t=json";
    QTest::newRow("leading ..") << "http://h:1/uri/C/../../x" << "http://h:1/x";
    QTest::newRow("trailing slash of the gateway kept") << "http://h:1//uri/C/F" << "http://h:1//uri/C/F";
    QTest::newRow("space escaped, escapes kept") << "http://h:1/uri/C/a b/c%23d" << "http://h:1/uri/C/a%20b/c%23d";
    QTest::newRow("lone percent escaped") << "http://h:1/uri/C/100%" << "http://h:1/uri/C/100%25";
}

void TahoeClientTest::parsesUrlsAsReferences()
{
    QFETCH(QString, text);
    QFETCH(QString, parsed);
    QCOMPARE(TahoeClient::parseUrl(text).toString(QUrl::FullyEncoded), parsed);
}

void TahoeClientTest::judgesStatuses_data()
{
    QTest::addColumn<QString>("op");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("failure"); // 0: success; -1: absent listing

    QTest::newRow("delete 200") << "delete" << 200 << 0;
    QTest::newRow("delete 399 passes") << "delete" << 399 << 0;
    QTest::newRow("delete 400 raises") << "delete" << 400 << 400;
    QTest::newRow("delete 404 is success") << "delete" << 404 << 0;
    QTest::newRow("delete 403 raises") << "delete" << 403 << 403;
    QTest::newRow("upload 201") << "upload" << 201 << 0;
    QTest::newRow("upload 301 counts as success") << "upload" << 301 << 0;
    QTest::newRow("upload 404 raises") << "upload" << 404 << 404;
    QTest::newRow("upload 409") << "upload" << 409 << 409;
    QTest::newRow("download 410") << "download" << 410 << 410;
    QTest::newRow("download 404 raises") << "download" << 404 << 404;
    QTest::newRow("list 404 is absent") << "list" << 404 << -1;
    QTest::newRow("list 500") << "list" << 500 << 500;
    QTest::newRow("mkdir POST 400") << "mkdir" << 400 << 400;
}

void TahoeClientTest::judgesStatuses()
{
    QFETCH(QString, op);
    QFETCH(int, status);
    QFETCH(int, failure);

    ClientFixture f;
    const QString local = f.nodeDir.path() + QStringLiteral("/local.bin");
    writeBytes(local, "x");
    if (op == u"mkdir")
        f.server.enqueue(notFoundPage("Veltra"));
    const QByteArray body = status == 200 && op == u"list" ? emptyListing : QByteArray("  reason text\n");
    f.server.enqueue(ScriptedReply::text(status, body));

    if (op == u"list") {
        const auto out = runTask(f.client->listDirectory(QStringLiteral("Veltra")));
        QVERIFY(out.finished);
        if (failure == -1) {
            QVERIFY2(!out.error, qPrintable(out.errorText()));
            QVERIFY(!out.value->has_value());
            return;
        }
        const auto e = failedWith<TahoeException>(out);
        QVERIFY(e);
        QCOMPARE(e->statusCode(), std::optional<int>(failure));
        return;
    }
    const auto out = runOperation(*f.client, op, QStringLiteral("Veltra"), QStringLiteral("a.txt"), local);
    QVERIFY(out.finished);
    if (failure == 0) {
        QVERIFY2(!out.error, qPrintable(out.errorText()));
        return;
    }
    const auto e = failedWith<TahoeException>(out);
    QVERIFY2(e, qPrintable(out.errorText()));
    QCOMPARE(e->statusCode(), std::optional<int>(failure));
    QCOMPARE(e->message(), QStringLiteral("reason text"));
    QCOMPARE(e->text(), QStringLiteral("TahoeException(%1): reason text").arg(failure));
}

void TahoeClientTest::ensureDirectorySendsMkdirOnlyWhenMissing()
{
    {
        ClientFixture f;
        f.server.enqueue(listingReply());
        const auto out = runTask(f.client->ensureDirectory(QStringLiteral("Veltra")));
        QVERIFY2(out.finished && !out.error, qPrintable(out.errorText()));
        QCOMPARE(f.server.requests.size(), 1);
        QCOMPARE(f.server.requests[0].method, QByteArray("GET"));
    }
    {
        ClientFixture f;
        LogCapture log;
        f.server.enqueue(notFoundPage("Veltra"));
        f.server.enqueue(ScriptedReply::text(200, "URI:DIR2:newdirectorycapabilityxyz:abc", "text/html"));
        const auto out = runTask(f.client->ensureDirectory(QStringLiteral("Veltra")));
        QVERIFY2(out.finished && !out.error, qPrintable(out.errorText()));
        QCOMPARE(f.server.requests.size(), 2);
        QCOMPARE(f.server.requests[1].method, QByteArray("POST"));
        QCOMPARE(f.server.requests[1].header("Content-Length").toInt(), 0);
        const QString url = f.server.url() + QStringLiteral("/uri/") + testRootCapShort;
        QVERIFY(log.lines.contains(QStringLiteral("[tahoe] POST ") + url + QStringLiteral("/Veltra?t=mkdir&replace=true (mkdir)")));
        QVERIFY(log.lines.contains(QStringLiteral("[tahoe] 200 URI:DIR2:newdirector…")));
    }
    {
        // A listing that fails is not taken for a missing folder.
        ClientFixture f;
        f.server.enqueue(ScriptedReply::text(200, R"(["filenode", {}])"));
        const auto out = runTask(f.client->ensureDirectory(QStringLiteral("Veltra")));
        const auto e = failedWith<TahoeException>(out);
        QVERIFY(e);
        QCOMPARE(e->message(), QStringLiteral("Expected dirnode for \"Veltra\", got \"filenode\""));
        QCOMPARE(f.server.requests.size(), 1);
    }
}

void TahoeClientTest::decodesBodiesByCharset_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message"); // empty: a decoding failure

    const QString cafe = QStringLiteral("café");
    QTest::newRow("utf-8") << QByteArray("text/plain; charset=utf-8") << QByteArray("caf\xc3\xa9") << cafe;
    QTest::newRow("quoted, capitals") << QByteArray("text/plain;Charset=\"UTF-8\"") << QByteArray("caf\xc3\xa9") << cafe;
    QTest::newRow("no charset is ISO-8859-1") << QByteArray("text/plain") << QByteArray("caf\xc3\xa9")
                                              << QStringLiteral("cafÃ©");
    QTest::newRow("no content type is ISO-8859-1") << QByteArray() << QByteArray("caf\xe9") << cafe;
    QTest::newRow("json without charset is utf-8") << QByteArray("application/json") << QByteArray("caf\xc3\xa9") << cafe;
    QTest::newRow("json names its charset") << QByteArray("application/json; charset=iso-8859-1")
                                            << QByteArray("caf\xe9") << cafe;
    QTest::newRow("unknown charset is ISO-8859-1") << QByteArray("text/plain; charset=x-klingon")
                                                   << QByteArray("caf\xe9") << cafe;
    QTest::newRow("utf-16le") << QByteArray("text/plain; charset=utf-16le") << QByteArray("c\0a\0f\0\xe9\0", 8) << cafe;
    QTest::newRow("bad utf-8 fails") << QByteArray("text/plain; charset=utf-8") << QByteArray("caf\xe9") << QString();
    QTest::newRow("bad utf-8 in json fails") << QByteArray("application/json") << QByteArray("\xff") << QString();
    QTest::newRow("overlong utf-8 fails") << QByteArray("text/plain; charset=utf-8") << QByteArray("\xc0\xaf") << QString();
    QTest::newRow("utf-8 surrogate fails") << QByteArray("text/plain; charset=utf-8") << QByteArray("\xed\xa0\x80")
                                           << QString();
    QTest::newRow("8-bit in us-ascii fails") << QByteArray("text/plain; charset=us-ascii") << QByteArray("caf\xe9")
                                             << QString();
}

void TahoeClientTest::decodesBodiesByCharset()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);

    ClientFixture f;
    f.server.enqueue(ScriptedReply::text(400, body, contentType));
    const auto out = runTask(f.client->deleteFile(QStringLiteral("Veltra"), QStringLiteral("a.txt")));
    QVERIFY(out.finished);
    const auto e = failedWith<TahoeException>(out);
    QVERIFY2(e, qPrintable(out.errorText()));
    if (message.isEmpty()) {
        QVERIFY2(!e->statusCode(), qPrintable(e->text()));
        QVERIFY2(e->message().contains(QStringLiteral("not valid")), qPrintable(e->text()));
    } else {
        QCOMPARE(e->message(), message);
        QCOMPARE(e->statusCode(), std::optional<int>(400));
    }
}

// A listing in plain ASCII is read from its bytes; any other is read as its charset says.
void TahoeClientTest::readsListingsByCharset_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("name"); // as the body writes it
    QTest::addColumn<QString>("read");

    const QString cafe = QStringLiteral("café");
    QTest::newRow("escaped, no charset") << QByteArray("text/plain") << QByteArray("caf\\u00e9") << cafe;
    QTest::newRow("escaped, utf-16 is not ASCII") << QByteArray("text/plain; charset=utf-16le")
                                                  << QByteArray("caf\\u00e9") << cafe;
    QTest::newRow("utf-8") << QByteArray("text/plain; charset=utf-8") << QByteArray("caf\xc3\xa9") << cafe;
    QTest::newRow("8-bit, no charset is ISO-8859-1") << QByteArray("text/plain") << QByteArray("caf\xc3\xa9")
                                                     << QStringLiteral("cafÃ©");
}

void TahoeClientTest::readsListingsByCharset()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, name);
    QFETCH(QString, read);

    QByteArray body = R"(["dirnode", {"children": {")" + name + R"(": ["filenode", {"size": 3}]}}])";
    if (contentType.contains("utf-16le")) {
        const QString text = QString::fromLatin1(body);
        body = QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    }
    ClientFixture f;
    f.server.enqueue(ScriptedReply::text(200, body, contentType));
    const auto out = runTask(f.client->listDirectory(QStringLiteral("Veltra")));
    QVERIFY2(out.finished && !out.error, qPrintable(out.errorText()));
    QVERIFY(out.value && *out.value && (*out.value)->size() == 1);
    QCOMPARE((*out.value)->first().name, read);
}

void TahoeClientTest::turnsHtmlErrorPagesIntoText_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message");

    QTest::newRow("twisted error page") << 404 << QByteArray("text/html; charset=utf-8")
                                        << notFoundPage("a.txt").body << QStringLiteral("No such child: a.txt");
    QTest::newRow("generic heading, entities")
        << 404 << QByteArray("text/html")
        << QByteArray("<html><head><title>404 - Error</title></head><body><h1>Error</h1>"
                      "<p>No such child: a&amp;b &lt;c&gt; &#233;&#x20AC;</p></body></html>")
        << QStringLiteral("No such child: a&b <c> é€");
    QTest::newRow("gone, with markup inside the text")
        << 410 << QByteArray("text/html; charset=utf-8")
        << QByteArray("<!DOCTYPE html>\n<html><head><style>p {color: red}</style></head><body>\n"
                      "<h1>Gone</h1><p><b>UnrecoverableFileError</b>: the   file\ncould not be <i>retrieved</i></p>"
                      "<script>var x = '<p>';</script></body></html>")
        << QStringLiteral("UnrecoverableFileError: the file could not be retrieved");
    QTest::newRow("a heading that says something stays")
        << 500 << QByteArray("text/html")
        << QByteArray("<html><body><h1>NotEnoughServersError</h1><pre>Traceback:\n  line 1</pre></body></html>")
        << QStringLiteral("NotEnoughServersError Traceback: line 1");
    QTest::newRow("a page that is only its heading keeps it")
        << 410 << QByteArray("text/html") << QByteArray("<html><body><h1>Gone</h1></body></html>")
        << QStringLiteral("Gone");
    QTest::newRow("plain text stays as it is, trimmed")
        << 409 << QByteArray("text/plain; charset=utf-8") << QByteArray("\n  <b>kept</b> &amp;  as is \n")
        << QStringLiteral("<b>kept</b> &amp;  as is");
    QTest::newRow("caps quoted in a failure are shortened")
        << 500 << QByteArray("text/html")
        << QByteArray("<html><body><p>Failed GET /uri/") + testRootCap.toUtf8() + "/x</p></body></html>"
        << QStringLiteral("Failed GET /uri/") + testRootCapShort + QStringLiteral("/x");
}

void TahoeClientTest::turnsHtmlErrorPagesIntoText()
{
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);

    ClientFixture f;
    f.server.enqueue(ScriptedReply::text(status, body, contentType));
    const auto out = runTask(f.client->uploadFile(QStringLiteral("Veltra"), QStringLiteral("a.txt"), f.aliasPath()));
    const auto e = failedWith<TahoeException>(out);
    QVERIFY2(e, qPrintable(out.errorText()));
    QCOMPARE(e->message(), message);
    QCOMPARE(e->statusCode(), std::optional<int>(status));
}

void TahoeClientTest::logsListingExcerpts_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("logged");

    const QByteArray exactly200 = QByteArray(R"(["dirnode", {"children": {}, "x": ")") + QByteArray(200 - 38, 'a') + "\"}]";
    QTest::newRow("200 characters whole") << exactly200 << QString::fromLatin1(exactly200);
    const QByteArray of201 = QByteArray(R"(["dirnode", {"children": {}, "x": ")") + QByteArray(201 - 38, 'a') + "\"}]";
    QTest::newRow("201 characters cut") << of201 << QString::fromLatin1(of201.left(200)) + QStringLiteral("…");
    const QByteArray withCaps = R"(["dirnode", {"children": {}, "rw_uri": ")" + testRootCap.toUtf8()
        + R"(", "ro_uri": "URI:DIR2-RO:zzzzzzzzzzzzzzzzzzzzzzzz:yyyyyyyyyyyyyyyyyyyy"}])";
    QTest::newRow("caps shortened") << withCaps
                                    << QStringLiteral(R"(["dirnode", {"children": {}, "rw_uri": ")") + testRootCapShort
                                           + QStringLiteral(R"(", "ro_uri": "URI:DIR2-RO:zzzzzzzz…"}])");
    // Cut first, then shortened: a cap cut by the 200 limit is still shortened, with one "…".
    const QByteArray prefix = R"(["dirnode", {"children": {}, "pad": ")" + QByteArray(140, 'p') + R"(", "ro_uri": ")";
    const QByteArray cut = prefix + testRootCap.toUtf8() + "\"}]";
    QTest::newRow("cap at the cut") << cut
                                    << QString::fromLatin1(prefix) + QString(testRootCap).left(200 - prefix.size()).left(20)
                                           + QStringLiteral("…");
}

void TahoeClientTest::logsListingExcerpts()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, logged);

    ClientFixture f;
    f.server.enqueue(listingReply(body));
    LogCapture log;
    const auto out = runTask(f.client->listDirectory(QStringLiteral("Veltra")));
    QVERIFY2(out.finished && !out.error, qPrintable(out.errorText()));
    QCOMPARE(log.lines.last(), QStringLiteral("[tahoe] 200 ") + logged);
}

void TahoeClientTest::logsRequestsWithTheCapShortened()
{
    ClientFixture f;
    f.server.setHandler([](const RecordedRequest &r) {
        return r.method == "GET" && r.rawPath.endsWith("?t=json") ? listingReply()
                                                                   : ScriptedReply::text(200, "URI:CHK:aaaa:bbbb");
    });
    LogCapture log;
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QVERIFY(!runTask(f.client->listDirectory(QStringLiteral("Veltra"))).error);
    QVERIFY(!runTask(f.client->uploadFile(QStringLiteral("Veltra"), QStringLiteral("a b.txt"), f.aliasPath())).error);
    QVERIFY(!runTask(f.client->downloadFile(QStringLiteral("Veltra"), QStringLiteral("a b.txt"), &sink)).error);
    QVERIFY(!runTask(f.client->deleteFile(QStringLiteral("Veltra"), QStringLiteral("a b.txt"))).error);

    const QString base = f.server.url() + QStringLiteral("/uri/") + testRootCapShort + QStringLiteral("/Veltra");
    const QStringList expected = {
        QStringLiteral("[tahoe] reading aliases from ") + f.aliasPath(),
        QStringLiteral("[tahoe] resolved tahoe: → ") + testRootCapShort,
        QStringLiteral("[tahoe] GET ") + base + QStringLiteral("?t=json"),
        QStringLiteral("[tahoe] 200 ") + QString::fromLatin1(emptyListing),
        QStringLiteral("[tahoe] PUT ") + base + QStringLiteral("/a%20b.txt"),
        QStringLiteral("[tahoe] 200"),
        QStringLiteral("[tahoe] GET ") + base + QStringLiteral("/a%20b.txt"),
        QStringLiteral("[tahoe] 200 (17 bytes)"),
        QStringLiteral("[tahoe] DELETE ") + base + QStringLiteral("/a%20b.txt"),
        QStringLiteral("[tahoe] 200"),
    };
    QCOMPARE(log.lines, expected);
}

void TahoeClientTest::listingErrorsDoNotQuoteCapsWhole()
{
    ClientFixture f;
    const QByteArray body = R"({"rw_uri": ")" + testRootCap.toUtf8() + "\"}";
    f.server.enqueue(listingReply(body));
    const auto out = runTask(f.client->listDirectory(QStringLiteral("Veltra")));
    const auto e = failedWith<TahoeException>(out);
    QVERIFY(e);
    QCOMPARE(e->message(), QStringLiteral(R"(Unexpected response shape: {"rw_uri": ")") + testRootCapShort
                               + QStringLiteral("\"}"));
    QVERIFY(!e->statusCode());
}

void TahoeClientTest::failsOnTransportErrorsWithoutCaps_data()
{
    QTest::addColumn<QString>("gateway"); // "server": the scripted one
    QTest::addColumn<bool>("closeMidBody");
    QTest::newRow("connection refused") << QStringLiteral("http://127.0.0.1:%1").arg(freeLocalPort()) << false;
    QTest::newRow("closed mid-body") << "server" << true;
    QTest::newRow("scheme not served") << "ftp://127.0.0.1:1" << false;
    QTest::newRow("not a URL") << "http://exa mple:99999" << false;
}

void TahoeClientTest::failsOnTransportErrorsWithoutCaps()
{
    QFETCH(QString, gateway);
    QFETCH(bool, closeMidBody);

    ClientFixture f;
    if (gateway != u"server")
        f.client = std::make_unique<TahoeClient>(gateway, f.nodeDir.path());
    ScriptedReply reply = listingReply();
    reply.closeMidBody = closeMidBody;
    f.server.enqueue(reply);

    LogCapture log;
    const auto out = runTask(f.client->listDirectory(QStringLiteral("Veltra")));
    QVERIFY(out.finished);
    const auto e = failedWith<TransportError>(out);
    QVERIFY2(e, qPrintable(out.errorText()));
    QVERIFY2(!e->text().contains(testRootCap), qPrintable(e->text()));
    QVERIFY2(!e->text().contains(QUrl::toPercentEncoding(testRootCap)), qPrintable(e->text()));
    for (const QString &line : log.lines)
        QVERIFY2(!line.contains(testRootCap), qPrintable(line));
    // The engine shortens the text again where it leaves the program: the cap keeps one "…".
    const QString shown = Capabilities::shortenAll(e->text());
    QCOMPARE(shown, e->text());
    QVERIFY2(!shown.contains(QStringLiteral("……")), qPrintable(shown));
    if (!gateway.contains(u' '))
        QVERIFY2(shown.contains(testRootCapShort), qPrintable(shown));
}

void TahoeClientTest::keepsOneConnectionAlive()
{
    ClientFixture f;
    f.server.setHandler([](const RecordedRequest &) { return listingReply(); });
    for (int i = 0; i < 5; ++i)
        QVERIFY(!runTask(f.client->listDirectory(QStringLiteral("Veltra"))).error);
    QCOMPARE(f.server.requests.size(), 5);
    QCOMPARE(f.server.connections, 1);
}

void TahoeClientTest::disposeFailsRequestsUnderWayAndLater()
{
    ClientFixture f;
    f.server.enqueue(ScriptedReply::stalled());

    TaskOutcome<std::optional<QList<TahoeEntry>>> underWay;
    auto driver = [](TahoeClient *client, TaskOutcome<std::optional<QList<TahoeEntry>>> *out) -> QCoro::Task<> {
        try {
            out->value.emplace(co_await client->listDirectory(QStringLiteral("Veltra")));
        } catch (...) {
            out->error = std::current_exception();
        }
        out->finished = true;
    }(f.client.get(), &underWay);
    QVERIFY(waitUntil([&] { return f.server.requests.size() == 1; }));

    f.client->dispose();
    QVERIFY(waitUntil([&] { return underWay.finished; }));
    QVERIFY2(failedWith<TransportError>(underWay), qPrintable(underWay.errorText()));

    const auto later = runTask(f.client->deleteFile(QStringLiteral("Veltra"), QStringLiteral("a.txt")));
    QVERIFY2(failedWith<TransportError>(later), qPrintable(later.errorText()));
    QCOMPARE(f.server.requests.size(), 1);
}

void TahoeClientTest::destroyingTheClientEndsRequestsUnderWay()
{
    ClientFixture f;
    f.server.enqueue(ScriptedReply::stalled());
    TaskOutcome<void> underWay;
    auto driver = [](TahoeClient *client, TaskOutcome<void> *out) -> QCoro::Task<> {
        try {
            co_await client->ensureDirectory(QStringLiteral("Veltra"));
        } catch (...) {
            out->error = std::current_exception();
        }
        out->finished = true;
    }(f.client.get(), &underWay);
    QVERIFY(waitUntil([&] { return f.server.requests.size() == 1; }));
    f.client.reset();
    QVERIFY(waitUntil([&] { return underWay.finished; }));
    QVERIFY2(failedWith<TransportError>(underWay), qPrintable(underWay.errorText()));
}

void TahoeClientTest::exceptionTextForms()
{
    QCOMPARE(TahoeException(QStringLiteral("boom")).text(), QStringLiteral("TahoeException: boom"));
    QCOMPARE(TahoeException(QStringLiteral("gone"), 410).text(), QStringLiteral("TahoeException(410): gone"));
}

QTEST_GUILESS_MAIN(TahoeClientTest)
#include "tst_tahoe_client.moc"
