// The root alias: how requests find the root cap in the node's alias file, and how
// ensureRootAlias adds one.
#include "tahoe_test_helpers.h"

#include "core/veltra_error.h"
#include "services/grid/tahoe_exception.h"

#include <QFileInfo>
#include <QtTest>
#include <sys/stat.h>

using namespace veltra;

namespace {
const QByteArray listing = R"(["dirnode", {"children": {}}])";
const QString newCap = QStringLiteral("URI:DIR2:newrootcapabilityaaaa:bbbbbbbbbbbbbbbb");
} // namespace

class TahoeClientAliasTest : public QObject {
    Q_OBJECT
private slots:
    void resolvesTheRootCap_data();
    void resolvesTheRootCap();
    void failsWithoutAnAliasFileOrEntry();
    void cachesTheCapButNotAFailure();
    void ensureRootAliasFindsAnEntry_data();
    void ensureRootAliasFindsAnEntry();
    void ensureRootAliasAppends_data();
    void ensureRootAliasAppends();
    void ensureRootAliasKeepsPermissions();
    void ensureRootAliasCreatesAPrivateFile();
    void ensureRootAliasFailures();
    void ensureRootAliasCachesTheNewCap();
};

void TahoeClientAliasTest::resolvesTheRootCap_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("cap"); // empty: no entry found

    QTest::newRow("only line, final LF") << QByteArray("tahoe: URI:DIR2:a:b\n") << "URI:DIR2:a:b";
    QTest::newRow("only line, no LF") << QByteArray("tahoe: URI:DIR2:a:b") << "URI:DIR2:a:b";
    QTest::newRow("blanks around") << QByteArray("  \ttahoe: URI:DIR2:a:b   \n") << "URI:DIR2:a:b";
    QTest::newRow("among others, CR LF") << QByteArray("work: URI:DIR2:w:w\r\ntahoe: URI:DIR2:a:b\r\n") << "URI:DIR2:a:b";
    QTest::newRow("CR line ends") << QByteArray("work: URI:DIR2:w:w\rtahoe: URI:DIR2:a:b\r") << "URI:DIR2:a:b";
    QTest::newRow("first tahoe line wins") << QByteArray("tahoe: URI:DIR2:first:1\ntahoe: URI:DIR2:second:2\n")
                                           << "URI:DIR2:first:1";
    QTest::newRow("commented line skipped") << QByteArray("# tahoe: URI:DIR2:old:0\ntahoe: URI:DIR2:a:b\n")
                                            << "URI:DIR2:a:b";
    QTest::newRow("odd lines skipped") << QByteArray("\n   \nno separator here\n:: x\ntahoe: URI:DIR2:a:b\n")
                                       << "URI:DIR2:a:b";
    QTest::newRow("name in capitals") << QByteArray("TAHOE: URI:DIR2:a:b\n") << "";
    QTest::newRow("no space after the colon") << QByteArray("tahoe:URI:DIR2:a:b\n") << "";
    QTest::newRow("space before the colon") << QByteArray("tahoe : URI:DIR2:a:b\n") << "";
    QTest::newRow("only a comment") << QByteArray("#tahoe: URI:DIR2:a:b\n") << "";
    QTest::newRow("empty file") << QByteArray() << "";
}

void TahoeClientAliasTest::resolvesTheRootCap()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, cap);

    ClientFixture f(file);
    f.server.setHandler([](const RecordedRequest &) { return ScriptedReply::text(200, listing); });
    LogCapture log;
    const auto out = runTask(f.client->listDirectory(QStringLiteral("Veltra")));
    QVERIFY(out.finished);
    if (cap.isEmpty()) {
        const auto e = failedWith<TahoeException>(out);
        QVERIFY2(e, qPrintable(out.errorText()));
        QVERIFY(e->message().startsWith(QStringLiteral("No \"tahoe:\" alias found in ")));
        QVERIFY(f.server.requests.isEmpty());
        return;
    }
    QVERIFY2(!out.error, qPrintable(out.errorText()));
    QCOMPARE(f.server.requests.size(), 1);
    QCOMPARE(f.server.requests[0].rawPath, "/uri/" + cap.toUtf8() + "/Veltra?t=json");
    QCOMPARE(f.client->cachedRootCap(), std::optional<QString>(cap));
    // A cap shorter than 20 characters is logged whole, followed by "…".
    QVERIFY(log.lines.contains(QStringLiteral("[tahoe] resolved tahoe: → ") + cap + QStringLiteral("…")));
}

void TahoeClientAliasTest::failsWithoutAnAliasFileOrEntry()
{
    {
        ClientFixture f(std::nullopt);
        const auto out = runTask(f.client->deleteFile(QStringLiteral("Veltra"), QStringLiteral("a.txt")));
        const auto e = failedWith<TahoeException>(out);
        QVERIFY(e);
        QCOMPARE(e->message(), QStringLiteral("Aliases file not found at ") + f.aliasPath()
                                   + QStringLiteral(".\n\nMake sure the gateway data directory is correct in Settings."));
        QVERIFY(!e->statusCode());
        QVERIFY(f.server.requests.isEmpty());
    }
    {
        ClientFixture f(QByteArray("work: URI:DIR2:w:w\n"));
        const auto out = runTask(f.client->uploadFile(QStringLiteral("Veltra"), QStringLiteral("a"), f.aliasPath()));
        const auto e = failedWith<TahoeException>(out);
        QVERIFY(e);
        QCOMPARE(e->message(), QStringLiteral("No \"tahoe:\" alias found in ") + f.aliasPath()
                                   + QStringLiteral(".\n\nRun this in a terminal to create it:\n  tahoe --node-directory ")
                                   + f.nodeDir.path() + QStringLiteral(" create-alias tahoe"));
        QVERIFY(f.server.requests.isEmpty());
    }
    {
        ClientFixture f(QByteArray("work: URI:DIR2:w:w\ntahoe: URI:DIR2:caf\xe9\n"));
        const auto out = runTask(f.client->listDirectory(QStringLiteral("Veltra")));
        const auto e = failedWith<FileError>(out);
        QVERIFY2(e, qPrintable(out.errorText()));
        QVERIFY(e->message().contains(QStringLiteral("not valid UTF-8")));
        QCOMPARE(e->path(), f.aliasPath());
        QVERIFY(f.server.requests.isEmpty());
    }
}

void TahoeClientAliasTest::cachesTheCapButNotAFailure()
{
    ClientFixture f(QByteArray("work: URI:DIR2:w:w\n"));
    f.server.setHandler([](const RecordedRequest &) { return ScriptedReply::text(200, listing); });
    LogCapture log;
    QVERIFY(runTask(f.client->listDirectory(QStringLiteral("Veltra"))).error);
    QVERIFY(!f.client->cachedRootCap());

    // The next call reads the file afresh, then keeps what it found.
    writeBytes(f.aliasPath(), "tahoe: URI:DIR2:a:b\n");
    QVERIFY(!runTask(f.client->listDirectory(QStringLiteral("Veltra"))).error);
    writeBytes(f.aliasPath(), "tahoe: URI:DIR2:changed:c\n");
    QVERIFY(!runTask(f.client->listDirectory(QStringLiteral("Veltra"))).error);
    QCOMPARE(f.server.requests.last().rawPath, QByteArray("/uri/URI:DIR2:a:b/Veltra?t=json"));
    QCOMPARE(log.lines.filter(QStringLiteral("reading aliases")).size(), 2);
}

void TahoeClientAliasTest::ensureRootAliasFindsAnEntry_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("only line") << QByteArray("tahoe: URI:DIR2:a:b");
    QTest::newRow("blanks around") << QByteArray("   tahoe: URI:DIR2:a:b  \n");
    // Counts as present here although requests will not match it.
    QTest::newRow("space before the colon") << QByteArray("tahoe : URI:DIR2:a:b\n");
    QTest::newRow("after other lines, CR LF") << QByteArray("work: x\r\ntahoe: URI:DIR2:a:b\r\n");
}

void TahoeClientAliasTest::ensureRootAliasFindsAnEntry()
{
    QFETCH(QByteArray, file);
    ClientFixture f(file);
    LogCapture log;
    const auto out = runTask(f.client->ensureRootAlias());
    QVERIFY2(out.finished && !out.error, qPrintable(out.errorText()));
    QVERIFY(f.server.requests.isEmpty());
    QCOMPARE(log.lines, QStringList{QStringLiteral("[tahoe] tahoe: alias already present")});
    QCOMPARE(readBytes(f.aliasPath()), file);
    QVERIFY(!f.client->cachedRootCap());
}

void TahoeClientAliasTest::ensureRootAliasAppends_data()
{
    QTest::addColumn<std::optional<QByteArray>>("file");
    QTest::addColumn<QByteArray>("mkdirAnswer");
    QTest::addColumn<QByteArray>("result");

    const QByteArray line = "tahoe: " + newCap.toUtf8() + "\n";
    QTest::newRow("no file") << std::optional<QByteArray>() << newCap.toUtf8() << line;
    QTest::newRow("empty file") << std::optional<QByteArray>("") << newCap.toUtf8() << line;
    QTest::newRow("last line without LF") << std::optional<QByteArray>("work: URI:DIR2:w:w") << newCap.toUtf8()
                                          << "work: URI:DIR2:w:w\n" + line;
    QTest::newRow("ending in LF") << std::optional<QByteArray>("work: URI:DIR2:w:w\n") << newCap.toUtf8()
                                  << "work: URI:DIR2:w:w\n" + line;
    QTest::newRow("ending in CR LF") << std::optional<QByteArray>("work: x\r\n") << newCap.toUtf8()
                                     << "work: x\r\n" + line;
    QTest::newRow("commented entry does not count") << std::optional<QByteArray>("# tahoe: URI:DIR2:old\n")
                                                    << newCap.toUtf8() << "# tahoe: URI:DIR2:old\n" + line;
    QTest::newRow("capitals do not count") << std::optional<QByteArray>("TAHOE: URI:DIR2:old\n") << newCap.toUtf8()
                                           << "TAHOE: URI:DIR2:old\n" + line;
    QTest::newRow("reply trimmed") << std::optional<QByteArray>() << "  " + newCap.toUtf8() + "\r\n" << line;
}

void TahoeClientAliasTest::ensureRootAliasAppends()
{
    QFETCH(std::optional<QByteArray>, file);
    QFETCH(QByteArray, mkdirAnswer);
    QFETCH(QByteArray, result);

    ClientFixture f(file);
    f.server.enqueue(ScriptedReply::text(200, mkdirAnswer, "text/html"));
    LogCapture log;
    const auto out = runTask(f.client->ensureRootAlias());
    QVERIFY2(out.finished && !out.error, qPrintable(out.errorText()));
    QCOMPARE(f.server.requests.size(), 1);
    QCOMPARE(f.server.requests[0].method, QByteArray("POST"));
    QCOMPARE(f.server.requests[0].rawPath, QByteArray("/uri?t=mkdir"));
    QVERIFY(f.server.requests[0].body.isEmpty());
    QVERIFY(!f.server.requests[0].hasHeader("Content-Type"));
    QCOMPARE(readBytes(f.aliasPath()), result);
    QCOMPARE(log.lines, (QStringList{QStringLiteral("[tahoe] creating tahoe: root alias…"),
                                     QStringLiteral("[tahoe] tahoe: alias created → URI:DIR2:newrootcapa…")}));
}

void TahoeClientAliasTest::ensureRootAliasKeepsPermissions()
{
    ClientFixture f(QByteArray("work: URI:DIR2:w:w\n"));
    QVERIFY(::chmod(QFile::encodeName(f.aliasPath()).constData(), 0640) == 0);
    f.server.enqueue(ScriptedReply::text(200, newCap.toUtf8()));
    QVERIFY(!runTask(f.client->ensureRootAlias()).error);
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(f.aliasPath()).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    QCOMPARE(readBytes(f.aliasPath()), "work: URI:DIR2:w:w\ntahoe: " + newCap.toUtf8() + "\n");
}

void TahoeClientAliasTest::ensureRootAliasCreatesAPrivateFile()
{
    ClientFixture f(std::nullopt);
    f.server.enqueue(ScriptedReply::text(200, newCap.toUtf8()));
    QVERIFY(!runTask(f.client->ensureRootAlias()).error);
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(f.aliasPath()).constData(), &st) == 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
}

void TahoeClientAliasTest::ensureRootAliasFailures()
{
    {
        // The gateway refuses: nothing is written.
        ClientFixture f(QByteArray("work: x\n"));
        f.server.enqueue(ScriptedReply::text(500, "<html><body><h1>Internal Server Error</h1>"
                                                   "<p>NotEnoughServersError: no servers</p></body></html>",
                                              "text/html"));
        const auto out = runTask(f.client->ensureRootAlias());
        const auto e = failedWith<TahoeException>(out);
        QVERIFY2(e, qPrintable(out.errorText()));
        QCOMPARE(e->statusCode(), std::optional<int>(500));
        QCOMPARE(e->message(), QStringLiteral("NotEnoughServersError: no servers"));
        QCOMPARE(readBytes(f.aliasPath()), QByteArray("work: x\n"));
        QVERIFY(!f.client->cachedRootCap());
    }
    {
        // No "private" directory: the write fails and nothing is cached.
        ClientFixture f(std::nullopt);
        QDir(f.nodeDir.path() + QStringLiteral("/private")).removeRecursively();
        f.server.enqueue(ScriptedReply::text(200, newCap.toUtf8()));
        const auto out = runTask(f.client->ensureRootAlias());
        const auto e = failedWith<FileError>(out);
        QVERIFY2(e, qPrintable(out.errorText()));
        QCOMPARE(e->path(), f.aliasPath());
        QVERIFY(!f.client->cachedRootCap());
        QVERIFY(!QFileInfo::exists(f.nodeDir.path() + QStringLiteral("/private")));
    }
    {
        // An alias file that is not UTF-8 fails before anything is sent.
        ClientFixture f(QByteArray("work: \xff\xfe\n"));
        const auto out = runTask(f.client->ensureRootAlias());
        QVERIFY2(failedWith<FileError>(out), qPrintable(out.errorText()));
        QVERIFY(f.server.requests.isEmpty());
        QCOMPARE(readBytes(f.aliasPath()), QByteArray("work: \xff\xfe\n"));
    }
}

void TahoeClientAliasTest::ensureRootAliasCachesTheNewCap()
{
    ClientFixture f(std::nullopt);
    f.server.enqueue(ScriptedReply::text(200, newCap.toUtf8()));
    f.server.enqueue(ScriptedReply::text(200, listing));
    LogCapture log;
    QVERIFY(!runTask(f.client->ensureRootAlias()).error);
    QCOMPARE(f.client->cachedRootCap(), std::optional<QString>(newCap));
    QVERIFY(!runTask(f.client->listDirectory(QStringLiteral("Veltra"))).error);
    QCOMPARE(f.server.requests.last().rawPath, "/uri/" + newCap.toUtf8() + "/Veltra?t=json");
    QVERIFY(!log.contains(QStringLiteral("reading aliases")));
}

QTEST_GUILESS_MAIN(TahoeClientAliasTest)
#include "tst_tahoe_client_alias.moc"
