// Uploads and downloads through the scripted gateway: bytes exact, the file read and
// written as a stream, error bodies kept out of the destination, local failures reported.
#include "tahoe_test_helpers.h"

#include "core/veltra_error.h"
#include "services/grid/tahoe_exception.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QtTest>

using namespace veltra;

namespace {
QByteArray randomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}
} // namespace

class TahoeClientStreamingTest : public QObject {
    Q_OBJECT
private slots:
    void movesAFileBothWaysByteExact();
    void downloadsAnEmptyFile();
    void keepsAnErrorBodyOutOfTheDestination();
    void failsADownloadThatCannotBeWritten();
    void failsADownloadCutShort();
    void failsAnUnreadableUploadBeforeSending_data();
    void failsAnUnreadableUploadBeforeSending();
    void readsUploadRepliesInEachFraming_data();
    void readsUploadRepliesInEachFraming();
    void failsUploadsOnTransportErrors_data();
    void failsUploadsOnTransportErrors();
    void readsDownloadRepliesInEachFraming_data();
    void readsDownloadRepliesInEachFraming();
    void failsDownloadsOnTransportErrors_data();
    void failsDownloadsOnTransportErrors();

private:
    void failsOnTransportErrors(bool download);
};

Q_DECLARE_METATYPE(ScriptedReply::Framing)

void TahoeClientStreamingTest::movesAFileBothWaysByteExact()
{
    ClientFixture f;
    const QByteArray bytes = randomBytes(5 * 1024 * 1024 + 3);
    const QString local = f.nodeDir.path() + QStringLiteral("/video.bin");
    writeBytes(local, bytes);
    f.server.setHandler([&](const RecordedRequest &r) {
        if (r.method == "PUT")
            return ScriptedReply::text(201, "URI:CHK:x:y:1:2:3");
        return ScriptedReply::text(200, bytes, "application/octet-stream");
    });
    LogCapture log;

    const auto up = runTask(f.client->uploadFile(QStringLiteral("Veltra"), QStringLiteral("clips/video.bin"), local));
    QVERIFY2(up.finished && !up.error, qPrintable(up.errorText()));
    const RecordedRequest &put = f.server.requests.last();
    QCOMPARE(put.method, QByteArray("PUT"));
    QCOMPARE(put.header("Content-Length").toLongLong(), qint64(bytes.size()));
    QCOMPARE(put.header("Content-Type"), QByteArray("application/octet-stream"));
    QVERIFY(put.body == bytes);
    QCOMPARE(*up.value, QStringLiteral("URI:CHK:x:y:1:2:3")); // the stored file's identity

    const QString target = f.nodeDir.path() + QStringLiteral("/copy.bin");
    QSaveFile destination(target);
    QVERIFY(destination.open(QIODevice::WriteOnly));
    const auto down = runTask(f.client->downloadFile(QStringLiteral("Veltra"), QStringLiteral("clips/video.bin"), &destination));
    QVERIFY2(down.finished && !down.error, qPrintable(down.errorText()));
    QCOMPARE(*down.value, qint64(bytes.size()));
    QVERIFY(destination.commit());
    QVERIFY(readBytes(target) == bytes);

    const QString base = f.server.url() + QStringLiteral("/uri/") + testRootCapShort + QStringLiteral("/Veltra/clips/video.bin");
    QVERIFY(log.lines.contains(QStringLiteral("[tahoe] PUT ") + base));
    QVERIFY(log.lines.contains(QStringLiteral("[tahoe] 201")));
    QVERIFY(log.lines.contains(QStringLiteral("[tahoe] GET ") + base));
    QVERIFY(log.lines.contains(QStringLiteral("[tahoe] 200 (%1 bytes)").arg(bytes.size())));
}

void TahoeClientStreamingTest::downloadsAnEmptyFile()
{
    ClientFixture f;
    f.server.enqueue(ScriptedReply::text(200, QByteArray(), "application/octet-stream"));
    QBuffer destination;
    destination.open(QIODevice::WriteOnly);
    LogCapture log;
    const auto out = runTask(f.client->downloadFile(QStringLiteral("Veltra"), QStringLiteral("empty"), &destination));
    QVERIFY2(out.finished && !out.error, qPrintable(out.errorText()));
    QCOMPARE(*out.value, qint64(0));
    QVERIFY(destination.data().isEmpty());
    QCOMPARE(log.lines.last(), QStringLiteral("[tahoe] 200 (0 bytes)"));
}

void TahoeClientStreamingTest::keepsAnErrorBodyOutOfTheDestination()
{
    ClientFixture f;
    const QByteArray page = "<html><head><title>404 - No Such Resource</title></head><body><h1>No Such Resource</h1>"
                            "<p>No such child: a.txt</p></body></html>";
    f.server.enqueue(ScriptedReply::text(404, page, "text/html; charset=utf-8"));
    QBuffer destination;
    destination.open(QIODevice::WriteOnly);
    LogCapture log;
    const auto out = runTask(f.client->downloadFile(QStringLiteral("Veltra"), QStringLiteral("a.txt"), &destination));
    const auto e = failedWith<TahoeException>(out);
    QVERIFY2(e, qPrintable(out.errorText()));
    QCOMPARE(e->statusCode(), std::optional<int>(404));
    QCOMPARE(e->message(), QStringLiteral("No such child: a.txt"));
    QVERIFY(destination.data().isEmpty());
    QCOMPARE(log.lines.last(), QStringLiteral("[tahoe] 404 (%1 bytes)").arg(page.size()));
}

void TahoeClientStreamingTest::failsADownloadThatCannotBeWritten()
{
    ClientFixture f;
    f.server.enqueue(ScriptedReply::text(200, randomBytes(1024 * 1024), "application/octet-stream"));
    // /dev/full takes no bytes: every write fails with "No space left on device".
    QFile destination(QStringLiteral("/dev/full"));
    QVERIFY(destination.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const auto out = runTask(f.client->downloadFile(QStringLiteral("Veltra"), QStringLiteral("a.bin"), &destination));
    const auto e = failedWith<FileError>(out);
    QVERIFY2(e, qPrintable(out.errorText()));
    QCOMPARE(e->path(), QStringLiteral("/dev/full"));
}

void TahoeClientStreamingTest::failsADownloadCutShort()
{
    ClientFixture f;
    ScriptedReply reply = ScriptedReply::text(200, randomBytes(2 * 1024 * 1024), "application/octet-stream");
    reply.closeMidBody = true;
    f.server.enqueue(reply);
    QBuffer destination;
    destination.open(QIODevice::WriteOnly);
    const auto out = runTask(f.client->downloadFile(QStringLiteral("Veltra"), QStringLiteral("a.bin"), &destination));
    QVERIFY2(failedWith<TransportError>(out), qPrintable(out.errorText()));
}

void TahoeClientStreamingTest::failsAnUnreadableUploadBeforeSending_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing") << "missing";
    QTest::newRow("a directory") << "directory";
    if (::geteuid() != 0)
        QTest::newRow("no read permission") << "unreadable";
}

void TahoeClientStreamingTest::failsAnUnreadableUploadBeforeSending()
{
    QFETCH(QString, kind);
    ClientFixture f;
    QString local = f.nodeDir.path() + QStringLiteral("/local");
    if (kind == u"directory") {
        QDir().mkpath(local);
    } else if (kind == u"unreadable") {
        writeBytes(local, "secret");
        QFile::setPermissions(local, QFileDevice::WriteOwner);
    }
    const auto out = runTask(f.client->uploadFile(QStringLiteral("Veltra"), QStringLiteral("local"), local));
    const auto e = failedWith<FileError>(out);
    QVERIFY2(e, qPrintable(out.errorText()));
    QCOMPARE(e->path(), local);
    QVERIFY(f.server.requests.isEmpty());
}

void TahoeClientStreamingTest::readsUploadRepliesInEachFraming_data()
{
    QTest::addColumn<ScriptedReply::Framing>("framing");
    QTest::addColumn<int>("status");
    using F = ScriptedReply::Framing;
    QTest::newRow("length, 201") << F::ContentLength << 201;
    QTest::newRow("length, 409") << F::ContentLength << 409;
    QTest::newRow("chunked, 200") << F::Chunked << 200;
    QTest::newRow("chunked, 409") << F::Chunked << 409;
    QTest::newRow("until close, 201") << F::UntilClose << 201;
    QTest::newRow("until close, 409") << F::UntilClose << 409;
}

void TahoeClientStreamingTest::readsUploadRepliesInEachFraming()
{
    QFETCH(ScriptedReply::Framing, framing);
    QFETCH(int, status);

    ClientFixture f;
    const QString local = f.nodeDir.path() + QStringLiteral("/a.bin");
    const QByteArray bytes = randomBytes(300000);
    writeBytes(local, bytes);
    // A long reply, so chunked framing takes several chunks.
    const QByteArray text = status >= 400 ? "There was already a child by that name. " + QByteArray(2500, 'x')
                                          : "URI:CHK:abc:def:1:2:3";
    ScriptedReply reply = ScriptedReply::text(status, text, "text/plain; charset=utf-8");
    reply.framing = framing;
    f.server.enqueue(reply);

    const auto out = runTask(f.client->uploadFile(QStringLiteral("Veltra"), QStringLiteral("a.bin"), local));
    QVERIFY(out.finished);
    const RecordedRequest &r = f.server.requests.last();
    QCOMPARE(r.header("Host"), QStringLiteral("127.0.0.1:%1").arg(f.server.port()).toLatin1());
    QVERIFY(r.body == bytes);
    if (status < 400) {
        QVERIFY2(!out.error, qPrintable(out.errorText()));
        return;
    }
    const auto e = failedWith<TahoeException>(out);
    QVERIFY2(e, qPrintable(out.errorText()));
    QCOMPARE(e->statusCode(), std::optional<int>(status));
    QCOMPARE(e->message(), QString::fromLatin1(text));
}

void TahoeClientStreamingTest::failsUploadsOnTransportErrors_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("connection refused") << "refused";
    QTest::newRow("reply cut short") << "cut";
    QTest::newRow("disposed while waiting") << "dispose";
    QTest::newRow("client destroyed while waiting") << "destroy";
}

void TahoeClientStreamingTest::failsUploadsOnTransportErrors()
{
    failsOnTransportErrors(false);
}

void TahoeClientStreamingTest::failsOnTransportErrors(bool download)
{
    QFETCH(QString, fault);

    ClientFixture f;
    const QString local = f.nodeDir.path() + QStringLiteral("/a.bin");
    writeBytes(local, randomBytes(100000));
    if (fault == u"refused")
        f.client = std::make_unique<TahoeClient>(QStringLiteral("http://127.0.0.1:%1").arg(freeLocalPort()),
                                                 f.nodeDir.path());
    if (fault == u"cut") {
        ScriptedReply reply = ScriptedReply::text(download ? 200 : 201, QByteArray(5000, 'u'));
        reply.closeMidBody = true;
        f.server.enqueue(reply);
    } else {
        f.server.enqueue(ScriptedReply::stalled());
    }

    QBuffer destination;
    destination.open(QIODevice::WriteOnly);
    TaskOutcome<void> out;
    auto driver = [](TahoeClient *client, QString file, QIODevice *into, TaskOutcome<void> *result) -> QCoro::Task<> {
        try {
            if (into)
                co_await client->downloadFile(QStringLiteral("Veltra"), QStringLiteral("a.bin"), into);
            else
                co_await client->uploadFile(QStringLiteral("Veltra"), QStringLiteral("a.bin"), file);
        } catch (...) {
            result->error = std::current_exception();
        }
        result->finished = true;
    }(f.client.get(), local, download ? &destination : nullptr, &out);

    if (fault == u"dispose" || fault == u"destroy") {
        QVERIFY(waitUntil([&] { return f.server.requests.size() == 1; }));
        if (fault == u"dispose")
            f.client->dispose();
        else
            f.client.reset();
    }
    QVERIFY(waitUntil([&] { return out.finished; }));
    const auto e = failedWith<TransportError>(out);
    QVERIFY2(e, qPrintable(out.errorText()));
    QVERIFY2(!e->text().contains(testRootCap), qPrintable(e->text()));
    QVERIFY2(e->text().contains(testRootCapShort), qPrintable(e->text()));
    QCOMPARE(f.server.requests.size(), fault == u"refused" ? 0 : 1);
}

void TahoeClientStreamingTest::readsDownloadRepliesInEachFraming_data()
{
    readsUploadRepliesInEachFraming_data();
}

void TahoeClientStreamingTest::readsDownloadRepliesInEachFraming()
{
    QFETCH(ScriptedReply::Framing, framing);
    QFETCH(int, status);

    ClientFixture f;
    const QByteArray bytes = status >= 400 ? "No such child: a.bin " + QByteArray(2500, 'x') : randomBytes(300000);
    ScriptedReply reply = ScriptedReply::text(status, bytes, "text/plain; charset=utf-8");
    reply.framing = framing;
    f.server.enqueue(reply);
    QBuffer destination;
    destination.open(QIODevice::WriteOnly);

    const auto out = runTask(f.client->downloadFile(QStringLiteral("Veltra"), QStringLiteral("a.bin"), &destination));
    QVERIFY(out.finished);
    const RecordedRequest &r = f.server.requests.last();
    QCOMPARE(r.method, QByteArray("GET"));
    QCOMPARE(r.rawPath, f.capPath() + "/Veltra/a.bin");
    QCOMPARE(r.header("Host"), QStringLiteral("127.0.0.1:%1").arg(f.server.port()).toLatin1());
    if (status < 400) {
        QVERIFY2(!out.error, qPrintable(out.errorText()));
        QCOMPARE(*out.value, qint64(bytes.size()));
        QVERIFY(destination.data() == bytes);
        return;
    }
    const auto e = failedWith<TahoeException>(out);
    QVERIFY2(e, qPrintable(out.errorText()));
    QCOMPARE(e->statusCode(), std::optional<int>(status));
    QCOMPARE(e->message(), QString::fromLatin1(bytes));
    QVERIFY(destination.data().isEmpty());
}

void TahoeClientStreamingTest::failsDownloadsOnTransportErrors_data()
{
    failsUploadsOnTransportErrors_data();
}

void TahoeClientStreamingTest::failsDownloadsOnTransportErrors()
{
    failsOnTransportErrors(true);
}

QTEST_GUILESS_MAIN(TahoeClientStreamingTest)
#include "tst_tahoe_client_streaming.moc"
