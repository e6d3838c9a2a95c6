// TahoeClient against the stand-in node: real requests, real bytes, end to end.
#include "standin_node.h"
#include "test_support.h"

#include "services/grid/tahoe_client.h"
#include "services/grid/tahoe_entry.h"

#include <QBuffer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <chrono>

using namespace veltra;

namespace {

QStringList namesOf(const QList<TahoeEntry> &entries)
{
    QStringList names;
    for (const auto &e : entries)
        names << e.name;
    return names;
}

const TahoeEntry *find(const QList<TahoeEntry> &entries, const QString &name)
{
    auto it = std::find_if(entries.begin(), entries.end(), [&](const TahoeEntry &e) { return e.name == name; });
    return it == entries.end() ? nullptr : &*it;
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return {};
    return path;
}

} // namespace

class TahoeIntegrationTest : public QObject {
    Q_OBJECT
private slots:
    void movesRealBytesThroughTheNode()
    {
        StandinNode node;
        QVERIFY(node.created());
        QVERIFY(node.start());
        QTemporaryDir local;

        TahoeClient client(node.gatewayUrl(), node.nodeDir());
        auto alias = runTask(client.ensureRootAlias());
        QVERIFY2(alias.finished && !alias.error, qPrintable(alias.errorText()));
        QVERIFY(client.cachedRootCap() && client.cachedRootCap()->startsWith(QStringLiteral("URI:DIR2:")));
        QFile aliases(node.nodeDir() + QStringLiteral("/private/aliases"));
        QVERIFY(aliases.open(QIODevice::ReadOnly));
        QCOMPARE(aliases.readAll(), QByteArray("tahoe: " + client.cachedRootCap()->toLatin1() + "\n"));

        const QString folder = QStringLiteral("Veltra Sync");
        auto missing = runTask(client.listDirectory(folder));
        QVERIFY2(missing.finished && !missing.error, qPrintable(missing.errorText()));
        QVERIFY(!missing.value->has_value());
        auto ensured = runTask(client.ensureDirectory(folder));
        QVERIFY2(ensured.finished && !ensured.error, qPrintable(ensured.errorText()));
        auto empty = runTask(client.listDirectory(folder));
        QVERIFY(empty.value && empty.value->has_value());
        QVERIFY((*empty.value)->isEmpty());

        // A nested key with a space, "#", "%", "+" and non-ASCII; a small file (LIT cap)
        // and a larger one (CHK, several MiB of arbitrary bytes).
        QByteArray big(5 * 1024 * 1024 + 17, '\0');
        QRandomGenerator rng(42);
        for (auto &c : big)
            c = char(rng.generate() & 0xFF);
        const QString nestedKey = QStringLiteral("sub dir/a #1 100% c+d é.bin");
        const QString smallKey = QStringLiteral("notes ü.txt");
        const QString bigFile = writeFile(local, QStringLiteral("big"), big);
        const QString smallFile = writeFile(local, QStringLiteral("small"), "hello, grid");
        QVERIFY(!bigFile.isEmpty() && !smallFile.isEmpty());
        const auto started = std::chrono::system_clock::now();
        auto upBig = runTask(client.uploadFile(folder, nestedKey, bigFile), std::chrono::seconds(120));
        QVERIFY2(upBig.finished && !upBig.error, qPrintable(upBig.errorText()));
        auto upSmall = runTask(client.uploadFile(folder, smallKey, smallFile));
        QVERIFY2(upSmall.finished && !upSmall.error, qPrintable(upSmall.errorText()));

        auto top = runTask(client.listDirectory(folder));
        QVERIFY2(top.finished && !top.error, qPrintable(top.errorText()));
        QCOMPARE(namesOf(**top.value), QStringList({smallKey, QStringLiteral("sub dir")}));
        QVERIFY(find(**top.value, QStringLiteral("sub dir"))->isDirectory);
        const TahoeEntry *notes = find(**top.value, smallKey);
        QVERIFY(!notes->isDirectory);
        const qint64 startedSeconds =
            std::chrono::duration_cast<std::chrono::seconds>(started.time_since_epoch()).count();
        QVERIFY(notes->linkModTime && *notes->linkModTime >= startedSeconds - 1);

        auto sub = runTask(client.listDirectory(folder, QStringLiteral("sub dir")));
        QVERIFY2(sub.finished && !sub.error, qPrintable(sub.errorText()));
        QCOMPARE(namesOf(**sub.value), QStringList({QStringLiteral("a #1 100% c+d é.bin")}));

        QBuffer bigCopy;
        bigCopy.open(QIODevice::WriteOnly);
        auto down = runTask(client.downloadFile(folder, nestedKey, &bigCopy), std::chrono::seconds(120));
        QVERIFY2(down.finished && !down.error, qPrintable(down.errorText()));
        QCOMPARE(*down.value, qint64(big.size()));
        QVERIFY(bigCopy.data() == big);
        QBuffer smallCopy;
        smallCopy.open(QIODevice::WriteOnly);
        auto downSmall = runTask(client.downloadFile(folder, smallKey, &smallCopy));
        QVERIFY2(downSmall.finished && !downSmall.error, qPrintable(downSmall.errorText()));
        QCOMPARE(smallCopy.data(), QByteArray("hello, grid"));

        for (int round = 0; round < 2; ++round) {
            auto del = runTask(client.deleteFile(folder, nestedKey));
            QVERIFY2(del.finished && !del.error, qPrintable(del.errorText()));
        }
        auto afterDelete = runTask(client.listDirectory(folder, QStringLiteral("sub dir")));
        QVERIFY(afterDelete.value && afterDelete.value->has_value());
        QVERIFY((*afterDelete.value)->isEmpty());

        // A new client finds the root through the alias file alone.
        TahoeClient second(node.gatewayUrl(), node.nodeDir());
        auto again = runTask(second.listDirectory(folder));
        QVERIFY2(again.finished && !again.error, qPrintable(again.errorText()));
        QCOMPARE(namesOf(**again.value), QStringList({smallKey, QStringLiteral("sub dir")}));
        client.dispose();
        second.dispose();
        QCOMPARE(node.stop(), 0);
    }

    void namesComeBackComposed()
    {
        // A name sent decomposed (as macOS hands them out) is listed composed,
        // and either form reaches the same file.
        StandinNode node;
        QVERIFY(node.start());
        QTemporaryDir local;
        TahoeClient client(node.gatewayUrl(), node.nodeDir());
        QVERIFY(!runTask(client.ensureRootAlias()).error);
        const QString decomposed = QStringLiteral("Cafe\u0301.txt");
        const QString composed = QStringLiteral("Caf\u00e9.txt");
        const QString file = writeFile(local, QStringLiteral("f"), "crema");
        QVERIFY(!runTask(client.uploadFile(QStringLiteral("F"), decomposed, file)).error);
        auto listed = runTask(client.listDirectory(QStringLiteral("F")));
        QVERIFY2(listed.finished && !listed.error, qPrintable(listed.errorText()));
        QCOMPARE(namesOf(**listed.value), QStringList({composed}));
        QBuffer copy;
        copy.open(QIODevice::WriteOnly);
        QVERIFY(!runTask(client.downloadFile(QStringLiteral("F"), composed, &copy)).error);
        QCOMPARE(copy.data(), QByteArray("crema"));
        client.dispose();
    }
};

QTEST_GUILESS_MAIN(TahoeIntegrationTest)
#include "tst_tahoe_integration.moc"
