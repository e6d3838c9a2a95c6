#include "services/sync/sync_manifest.h"
#include "core/veltra_error.h"
#include "test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace veltra;

namespace {
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}
void writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}
SyncManifest load(const QString &path, std::optional<SyncManifest::FolderPair> pair = std::nullopt)
{
    return SyncManifest::load(path, pair);
}
void save(SyncManifest &m)
{
    m.save();
}
} // namespace

class TestSyncManifest : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;
    QString path() const { return _dir.filePath(QStringLiteral("sync_manifest.json")); }

private slots:
    void init() { QFile::remove(path()); }

    void missingFileLoadsEmptyAndSaveCreatesIt()
    {
        auto m = load(path());
        QCOMPARE(m.size(), 0);
        QCOMPARE(m.path(), path());
        save(m);
        QCOMPARE(readAll(path()), QByteArray("{}"));
    }

    void compactFileRoundTripsByteForByte_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("one member") << QByteArray(R"({"a.txt":1797335195})");
        QTest::newRow("nested keys and order kept") << QByteArray(R"({"z":1,"photos/2026/a.jpg":2,"a":-3})");
        QTest::newRow("non-ASCII written as is") << QByteArray("{\"caf\xc3\xa9.txt\":5,\"\xe6\x97\xa5\xe6\x9c\xac/x\":6}");
        QTest::newRow("escapes") << QByteArray("{\"q\\\"uote\":1,\"back\\\\slash\":2,\"new\\nline\":3,\"ctl\\u0001\":4}");
        QTest::newRow("int64 limits") << QByteArray(R"({"max":9223372036854775807,"min":-9223372036854775808})");
        QTest::newRow("records of both sides") << QByteArray(R"({"a.txt":[1797335195,123456789,8,18446744073709551615,"9f86d081884c7d659a2feaa0c55ad015"]})");
        QTest::newRow("records beside first-shape members") << QByteArray(R"({"old":5,"new":[-3,0,0,7,""],"unknown":[9,0,-1,0,"ab"]})");
        QTest::newRow("records with non-ASCII keys")
            << QByteArray("{\"caf\xc3\xa9.txt\":[1,2,3,4,\"ab\"],\"\xf0\x9f\x98\x80/\xe6\x97\xa5\":[5,0,7,0,\"\"]}");
        QTest::newRow("records with escaped keys") << QByteArray("{\"q\\\"uote\":[1,2,3,4,\"ab\"],\"tab\\t\":[1,2,3,4,\"cd\"]}");
        QTest::newRow("records with negative times and sizes") << QByteArray(R"({"a":[-5,0,3,4,"ab"],"b":[6,0,-1,4,"cd"]})");
        QTest::newRow("records at the integer limits")
            << QByteArray(R"({"a":[9223372036854775807,999999999,9223372036854775807,18446744073709551615,"ab"]})");
    }
    void compactFileRoundTripsByteForByte()
    {
        QFETCH(QByteArray, text);
        writeAll(path(), text);
        auto m = load(path());
        QVERIFY(m.size() > 0);
        QFile::remove(path());
        save(m);
        QCOMPARE(readAll(path()), text);
    }

    void readsValuesAndSpacedText()
    {
        writeAll(path(), " { \"a\" : 1 ,\n \"b/c\" : 2 } \n");
        auto m = load(path());
        QCOMPARE(m.keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b/c")}));
        QCOMPARE(m.value(QStringLiteral("b/c")), std::optional<qint64>(2));
        QCOMPARE(m.value(QStringLiteral("x")), std::nullopt);
    }

    void damagedFileLoadsEmptyAndIsReplacedBySave_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("fraction") << QByteArray(R"({"a":1.5})");
        QTest::newRow("integral fraction") << QByteArray(R"({"a":3.0})");
        QTest::newRow("one good one bad") << QByteArray(R"({"a":1,"b":"2"})");
        QTest::newRow("null value") << QByteArray(R"({"a":null})");
        QTest::newRow("nested object") << QByteArray(R"({"a":{"b":1}})");
        QTest::newRow("top-level array") << QByteArray(R"([1,2])");
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("garbage");
        QTest::newRow("truncated") << QByteArray(R"({"a":1,"b")");
        QTest::newRow("trailing text") << QByteArray(R"({"a":1}x)");
        QTest::newRow("two objects") << QByteArray(R"({"a":1}{"b":2})");
        QTest::newRow("invalid UTF-8 key") << QByteArray("{\"\xff\":1}");
        QTest::newRow("beyond int64") << QByteArray(R"({"a":9223372036854775808})");
        QTest::newRow("record too short") << QByteArray(R"({"a":[1,0,8,7]})");
        QTest::newRow("record too long") << QByteArray(R"({"a":[1,0,8,7,"x","y"]})");
        QTest::newRow("record remote not a string") << QByteArray(R"({"a":[1,0,8,7,5]})");
        QTest::newRow("record nanos out of range") << QByteArray(R"({"a":[1,1000000000,8,7,"x"]})");
        QTest::newRow("record negative inode") << QByteArray(R"({"a":[1,0,8,-7,"x"]})");
        QTest::newRow("record nested") << QByteArray(R"({"a":[[1],0,8,7,"x"]})");
        // The compact shape Veltra writes, damaged in each way the fast reader must not let by.
        QTest::newRow("records cut short") << QByteArray(R"({"a":[1,0,8,7,"x"],"b":[1,0,8,7,"y"])");
        QTest::newRow("records then text") << QByteArray(R"({"a":[1,0,8,7,"x"]}x)");
        QTest::newRow("records then a comma") << QByteArray(R"({"a":[1,0,8,7,"x"],})");
        QTest::newRow("record leading zero") << QByteArray(R"({"a":[01,0,8,7,"x"]})");
        QTest::newRow("record fraction") << QByteArray(R"({"a":[1.5,0,8,7,"x"]})");
        QTest::newRow("record exponent") << QByteArray(R"({"a":[1,0,8e2,7,"x"]})");
        QTest::newRow("record seconds beyond int64") << QByteArray(R"({"a":[9223372036854775808,0,8,7,"x"]})");
        QTest::newRow("record inode beyond uint64") << QByteArray(R"({"a":[1,0,8,18446744073709551616,"x"]})");
        QTest::newRow("record key overlong UTF-8") << QByteArray("{\"\xc0\xaf\":[1,0,8,7,\"x\"]}");
        QTest::newRow("record key UTF-16 surrogate") << QByteArray("{\"\xed\xa0\x80\":[1,0,8,7,\"x\"]}");
        QTest::newRow("record key beyond U+10FFFF") << QByteArray("{\"\xf4\x90\x80\x80\":[1,0,8,7,\"x\"]}");
        QTest::newRow("record key cut in a character") << QByteArray("{\"\xe6\x97\":[1,0,8,7,\"x\"]}");
        QTest::newRow("record key control character") << QByteArray("{\"a\x01\":[1,0,8,7,\"x\"]}");
        QTest::newRow("record remote control character") << QByteArray("{\"a\":[1,0,8,7,\"x\x1f\"]}");
        QTest::newRow("record remote invalid UTF-8") << QByteArray("{\"a\":[1,0,8,7,\"\xff\"]}");
        QTest::newRow("record key without quotes") << QByteArray(R"({a:[1,0,8,7,"x"]})");
        QTest::newRow("records then a bad first-shape member") << QByteArray(R"({"a":[1,0,8,7,"x"],"b":1.5})");
    }
    void damagedFileLoadsEmptyAndIsReplacedBySave()
    {
        QFETCH(QByteArray, text);
        writeAll(path(), text);
        auto m = load(path());
        QCOMPARE(m.size(), 0);
        QCOMPARE(readAll(path()), text); // untouched until saved
        m.set(QStringLiteral("k"), 7);
        save(m);
        QCOMPARE(readAll(path()), QByteArray(R"({"k":7})"));
    }

    // A manifest of the first shape is read as records of both sides synced, which the
    // first cycle then replaces with versions.
    void firstShapeReadsAsMigratedRecords()
    {
        writeAll(path(), R"({"a.txt":1000,"b.txt":[2000,5,3,9,"ff"]})");
        SyncManifest m = SyncManifest::load(path());
        QVERIFY(m.find(QStringLiteral("a.txt"))->isMigrated());
        QCOMPARE(m.value(QStringLiteral("a.txt")), 1000);
        const SyncManifest::Record *b = m.find(QStringLiteral("b.txt"));
        QVERIFY(b && !b->isMigrated());
        QCOMPARE(*b->local, (LocalVersion{2000, 5, 3, 9}));
        QCOMPARE(b->remote, QByteArray("ff"));
        m.put(QStringLiteral("a.txt"), SyncManifest::Record{0, LocalVersion{1000, 1, 2, 3}, "ee"});
        QCOMPARE(m.encoded(), QByteArray(R"({"a.txt":[1000,1,2,3,"ee"],"b.txt":[2000,5,3,9,"ff"]})"));
    }

    // A name written twice keeps its first place and its last record, whichever reader reads it.
    void repeatedNameKeepsItsFirstPlaceAndLastRecord_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("compact") << QByteArray(R"({"a":[1,0,8,7,"x"],"b":[2,0,8,7,"y"],"a":[3,0,9,7,"z"]})");
        QTest::newRow("spaced") << QByteArray(R"({"a":[1,0,8,7,"x"], "b":[2,0,8,7,"y"], "a":[3,0,9,7,"z"]})");
    }
    void repeatedNameKeepsItsFirstPlaceAndLastRecord()
    {
        QFETCH(QByteArray, text);
        writeAll(path(), text);
        const SyncManifest m = SyncManifest::load(path());
        QCOMPARE(m.keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(*m.find(QStringLiteral("a")), (SyncManifest::Record{3, LocalVersion{3, 0, 9, 7}, "z"}));
        QVERIFY(!m.isDirty());
    }

    void setKeepsPlaceAndRemoveThenSetMovesToEnd()
    {
        SyncManifest m(path());
        m.set(QStringLiteral("a"), 1);
        m.set(QStringLiteral("b"), 2);
        m.set(QStringLiteral("c"), 3);
        m.set(QStringLiteral("a"), 10);
        QCOMPARE(m.encoded(), QByteArray(R"({"a":10,"b":2,"c":3})"));
        QVERIFY(m.remove(QStringLiteral("a")));
        QVERIFY(!m.remove(QStringLiteral("a")));
        m.set(QStringLiteral("a"), 11);
        QCOMPARE(m.encoded(), QByteArray(R"({"b":2,"c":3,"a":11})"));
        QCOMPARE(m.keys(), (QStringList{QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("a")}));
    }

    void manyRemovalsKeepOrderAndLookups()
    {
        SyncManifest m(path());
        for (int i = 0; i < 1000; ++i)
            m.set(QString::number(i), i);
        for (int i = 0; i < 1000; i += 3)
            m.remove(QString::number(i)); // crosses the compaction threshold
        for (int i = 0; i < 1000; ++i)
            QCOMPARE(m.value(QString::number(i)), i % 3 == 0 ? std::nullopt : std::optional<qint64>(i));
        const QStringList keys = m.keys();
        QCOMPARE(keys.first(), QStringLiteral("1"));
        QCOMPARE(keys.last(), QStringLiteral("998"));
        QCOMPARE(keys.size(), 666);
    }

    void dirtyOnlyAfterAChange()
    {
        writeAll(path(), R"({"a":1})");
        const SyncManifest::FolderPair pair{QStringLiteral("/l"), QStringLiteral("F")};
        {
            auto m = load(path()); // no pair involved
            QVERIFY(!m.isDirty());
            m.set(QStringLiteral("a"), 1);
            QVERIFY(!m.isDirty());
            m.set(QStringLiteral("a"), 2);
            QVERIFY(m.isDirty());
        }
        QVERIFY(load(QString(_dir.filePath(QStringLiteral("none.json")))).isDirty()); // a missing file is written
    }

    // The records of one (local folder, remote folder) pair are never used for another.
    void recordsBelongToTheirFolderPair()
    {
        const SyncManifest::FolderPair a{QStringLiteral("/home/u/Sync"), QStringLiteral("Veltra")};
        const SyncManifest::FolderPair b{QStringLiteral("/home/u/Other"), QStringLiteral("Veltra")};
        const SyncManifest::FolderPair c{QStringLiteral("/home/u/Sync"), QStringLiteral("Photos")};
        SyncManifest m(path(), a);
        m.set(QStringLiteral("x.txt"), 5);
        save(m);
        QCOMPARE(load(path(), a).value(QStringLiteral("x.txt")), std::optional<qint64>(5));
        QCOMPARE(load(path(), b).size(), 0);
        QCOMPARE(load(path(), c).size(), 0);
        QCOMPARE(readAll(path()), QByteArray(R"({"x.txt":5})")); // format unchanged

        // Saving for the new pair hands the file over to it; the old pair starts afresh.
        auto mb = load(path(), b);
        mb.set(QStringLiteral("y.txt"), 6);
        save(mb);
        QCOMPARE(load(path(), b).keys(), QStringList{QStringLiteral("y.txt")});
        QCOMPARE(load(path(), a).size(), 0);
    }

    void missingOrDamagedPairRecordMeansEmpty()
    {
        const SyncManifest::FolderPair a{QStringLiteral("/l"), QStringLiteral("F")};
        writeAll(path(), R"({"x":1})");
        QCOMPARE(load(path(), a).size(), 0); // no pair record at all
        SyncManifest m(path(), a);
        m.set(QStringLiteral("x"), 1);
        save(m);
        writeAll(m.pairPath(), "{not json");
        QCOMPARE(load(path(), a).size(), 0);
    }

    // They name the user's files and folders: only the user may read them, new or replaced.
    void manifestAndPairRecordAreOwnerOnly()
    {
        const mode_t mask = ::umask(022);
        writeAll(path(), R"({"old":1})");
        QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
        SyncManifest m(path(), SyncManifest::FolderPair{QStringLiteral("/home/u/Sync"), QStringLiteral("Veltra")});
        m.set(QStringLiteral("a"), 1);
        save(m);
        ::umask(mask);
        for (const QString &file : {path(), m.pairPath()}) {
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0600));
        }
    }

    void saveFailureRaisesAndLeavesNoFile()
    {
        SyncManifest m(_dir.filePath(QStringLiteral("missing/sync_manifest.json")));
        m.set(QStringLiteral("a"), 1);
        QVERIFY_THROWS_EXCEPTION(FileError, m.save());
    }

    void savingReplacesTheWholeFileAtomically()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("sync_manifest.json"));
        writeAll(file, QByteArray(5000, 'x'));
        // A reader that opened the old file keeps reading it whole: the new one is a new file put
        // in its place, not the old one truncated and written over.
        QFile reader(file);
        QVERIFY(reader.open(QIODevice::ReadOnly));
        SyncManifest m(file);
        m.set(QStringLiteral("a"), 1);
        save(m);
        QCOMPARE(readAll(file), QByteArray(R"({"a":1})"));
        QCOMPARE(reader.readAll(), QByteArray(5000, 'x'));
        const QStringList left = QDir(dir.path()).entryList(QDir::Files);
        QCOMPARE(left, QStringList{QStringLiteral("sync_manifest.json")}); // no temporary file left
    }
};

QTEST_GUILESS_MAIN(TestSyncManifest)
#include "tst_sync_manifest.moc"
