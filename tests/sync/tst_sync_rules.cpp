#include "services/sync/sync_manifest.h"
#include "services/sync/sync_rules.h"

#include <QTest>

using namespace veltra;

using Change = SyncRules::Change;
using Action = SyncRules::Action;
using Record = SyncManifest::Record;
Q_DECLARE_METATYPE(SyncRules::Change)
Q_DECLARE_METATYPE(SyncRules::Action)
Q_DECLARE_METATYPE(std::optional<LocalVersion>)
Q_DECLARE_METATYPE(std::optional<Record>)
Q_DECLARE_METATYPE(std::optional<qint64>)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(SyncRules::DeletionPlan)

class TestSyncRules : public QObject {
    Q_OBJECT
private slots:
    void decide_data()
    {
        QTest::addColumn<Change>("local");
        QTest::addColumn<Change>("remote");
        QTest::addColumn<bool>("shared");
        QTest::addColumn<bool>("deletionsAllowed");
        QTest::addColumn<Action>("action");
        const auto row = [](const char *name, Change l, Change r, Action a, bool shared = false, bool allowed = true) {
            QTest::newRow(name) << l << r << shared << allowed << a;
        };
        // Recorded keys: each side against its own record.
        row("same, same -> nothing", Change::same, Change::same, Action::nothing);
        row("local changed, remote same -> upload", Change::changed, Change::same, Action::upload);
        row("local same, remote changed -> download", Change::same, Change::changed, Action::download);
        row("both changed -> conflict", Change::changed, Change::changed, Action::conflict);
        row("both changed, shared -> conflict", Change::changed, Change::changed, Action::conflict, true);
        row("deleted locally, remote same -> delete remote", Change::absent, Change::same, Action::deleteRemote);
        row("deleted locally, folder looks missing -> download", Change::absent, Change::same, Action::download, false, false);
        row("deleted locally, remote changed -> download", Change::absent, Change::changed, Action::download);
        row("deleted on the grid, local same -> upload again", Change::same, Change::absent, Action::upload);
        row("deleted on the grid, local same, shared -> trash", Change::same, Change::absent, Action::trashLocal, true);
        row("deleted on the grid, local changed -> upload", Change::changed, Change::absent, Action::upload);
        row("deleted on the grid, local changed, shared -> upload", Change::changed, Change::absent, Action::upload, true);
        row("deleted on both sides -> forget", Change::absent, Change::absent, Action::forget);
        // Nothing recorded.
        row("new locally -> upload", Change::fresh, Change::absent, Action::upload);
        row("new locally, shared -> upload", Change::fresh, Change::absent, Action::upload, true);
        row("new remotely -> download", Change::absent, Change::fresh, Action::download);
        row("new remotely, folder looks missing -> download", Change::absent, Change::fresh, Action::download, false, false);
        row("new on both sides -> compare", Change::fresh, Change::fresh, Action::compare);
        row("new on both sides, shared -> compare", Change::fresh, Change::fresh, Action::compare, true);
    }
    void decide()
    {
        QFETCH(Change, local);
        QFETCH(Change, remote);
        QFETCH(bool, shared);
        QFETCH(bool, deletionsAllowed);
        QFETCH(Action, action);
        QCOMPARE(SyncRules::decide({local, remote, shared, deletionsAllowed}), action);
    }

    void localChange_data()
    {
        QTest::addColumn<std::optional<LocalVersion>>("now");
        QTest::addColumn<std::optional<Record>>("record");
        QTest::addColumn<Change>("change");
        const LocalVersion v{1000, 500, 8, 42};
        const auto with = [v](auto edit) { LocalVersion w = v; edit(w); return std::optional<LocalVersion>(w); };
        const auto recorded = [](LocalVersion r) { return std::optional<Record>(Record{r.seconds, r, "cap"}); };
        QTest::newRow("no file") << std::optional<LocalVersion>() << recorded(v) << Change::absent;
        QTest::newRow("no record -> fresh") << std::optional<LocalVersion>(v) << std::optional<Record>() << Change::fresh;
        QTest::newRow("as recorded -> same") << std::optional<LocalVersion>(v) << recorded(v) << Change::same;
        QTest::newRow("an edit in the same second -> changed")
            << with([](LocalVersion &w) { w.nanos = 700; }) << recorded(v) << Change::changed;
        QTest::newRow("another size -> changed") << with([](LocalVersion &w) { w.size = 9; }) << recorded(v) << Change::changed;
        QTest::newRow("replaced by another file -> changed")
            << with([](LocalVersion &w) { w.inode = 43; }) << recorded(v) << Change::changed;
        QTest::newRow("record of an unknown version -> changed")
            << std::optional<LocalVersion>(v) << recorded(LocalVersion::unknown()) << Change::changed;
        QTest::newRow("first-shape record, same seconds -> same")
            << with([](LocalVersion &w) { w.nanos = 999; }) << std::optional<Record>(SyncManifest::migrated(1000)) << Change::same;
        QTest::newRow("first-shape record, other seconds -> changed")
            << with([](LocalVersion &w) { w.seconds = 1001; }) << std::optional<Record>(SyncManifest::migrated(1000))
            << Change::changed;
    }
    void localChange()
    {
        QFETCH(std::optional<LocalVersion>, now);
        QFETCH(std::optional<Record>, record);
        QFETCH(Change, change);
        QCOMPARE(SyncRules::localChange(now, record ? &*record : nullptr), change);
    }

    void remoteChange_data()
    {
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<std::optional<qint64>>("linkModTime");
        QTest::addColumn<std::optional<Record>>("record");
        QTest::addColumn<std::optional<qint64>>("currentSize");
        QTest::addColumn<Change>("change");
        const auto recorded = [](QByteArray remote) { return std::optional<Record>(Record{1000, LocalVersion{1000, 0, 1, 1}, remote}); };
        const std::optional<qint64> none;
        QTest::newRow("mutable, same cap, size asked and as recorded -> same")
            << true << QByteArray("a") << std::optional<qint64>(1000) << recorded("a") << std::optional<qint64>(1) << Change::same;
        QTest::newRow("mutable, same cap, another size -> changed")
            << true << QByteArray("a") << std::optional<qint64>(1000) << recorded("a") << std::optional<qint64>(2) << Change::changed;
        QTest::newRow("size asked, first shape record -> by link time")
            << true << QByteArray("a") << std::optional<qint64>(1000) << std::optional<Record>(SyncManifest::migrated(1000))
            << std::optional<qint64>(7) << Change::same;
        QTest::newRow("size asked, local side unknown -> same")
            << true << QByteArray("a") << none << std::optional<Record>(Record{1000, LocalVersion::unknown(), "a"})
            << std::optional<qint64>(7) << Change::same;
        QTest::newRow("no file") << false << QByteArray() << none << recorded("a") << none << Change::absent;
        QTest::newRow("no record -> fresh") << true << QByteArray("a") << none << std::optional<Record>() << none << Change::fresh;
        QTest::newRow("same capability -> same") << true << QByteArray("a") << std::optional<qint64>(9999) << recorded("a") << none << Change::same;
        QTest::newRow("another capability -> changed") << true << QByteArray("b") << std::optional<qint64>(10) << recorded("a") << none << Change::changed;
        QTest::newRow("nothing recorded to tell by -> same") << true << QByteArray("b") << none << recorded("") << none << Change::same;
        QTest::newRow("first shape, link time not later -> same")
            << true << QByteArray("b") << std::optional<qint64>(1000) << std::optional<Record>(SyncManifest::migrated(1000)) << none << Change::same;
        QTest::newRow("first shape, no link time -> same")
            << true << QByteArray("b") << none << std::optional<Record>(SyncManifest::migrated(1000)) << none << Change::same;
        QTest::newRow("first shape, link time later -> changed")
            << true << QByteArray("b") << std::optional<qint64>(1001) << std::optional<Record>(SyncManifest::migrated(1000))
            << none << Change::changed;
    }
    void remoteChange()
    {
        QFETCH(bool, present);
        QFETCH(QByteArray, version);
        QFETCH(std::optional<qint64>, linkModTime);
        QFETCH(std::optional<Record>, record);
        QFETCH(std::optional<qint64>, currentSize);
        QFETCH(Change, change);
        QCOMPARE(SyncRules::remoteChange(present, version, linkModTime, record ? &*record : nullptr, currentSize), change);
    }

    void remoteVersionNeverHoldsTheCapability()
    {
        const QString cap = QStringLiteral("URI:CHK:abcdefghijklmnop:qrstuvwxyz:1:2:8");
        const QByteArray version = SyncRules::remoteVersion(cap, 100);
        QCOMPARE(version.size(), 16);
        QVERIFY(!version.contains("abcdefghijklmnop"));
        QCOMPARE(SyncRules::remoteVersion(cap, 200), version); // a new link time alone is no new version
        QVERIFY(SyncRules::remoteVersion(cap + u'9', 100) != version);
        QCOMPARE(SyncRules::remoteVersion(QString(), 100), QByteArray("t100"));
        QCOMPARE(SyncRules::remoteVersion(QString(), std::nullopt), QByteArray());
    }

    void conflictKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("attempt");
        QTest::addColumn<QString>("copy");
        QTest::newRow("extension kept") << "a.txt" << 1 << "a (conflict 2026-03-04 050607).txt";
        QTest::newRow("in a folder") << "dir.d/notes.md" << 1 << "dir.d/notes (conflict 2026-03-04 050607).md";
        QTest::newRow("last extension only") << "b.tar.gz" << 1 << "b.tar (conflict 2026-03-04 050607).gz";
        QTest::newRow("no extension") << "README" << 1 << "README (conflict 2026-03-04 050607)";
        QTest::newRow("dot file") << ".bashrc" << 1 << ".bashrc (conflict 2026-03-04 050607)";
        QTest::newRow("second in the same second") << "a.txt" << 2 << "a (conflict 2026-03-04 050607 2).txt";
    }
    void conflictKey()
    {
        QFETCH(QString, key);
        QFETCH(int, attempt);
        QFETCH(QString, copy);
        const QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7));
        QCOMPARE(SyncRules::conflictKey(key, when, attempt), copy);
    }

    void remoteDeletionsAllowed_data()
    {
        QTest::addColumn<bool>("created");
        QTest::addColumn<int>("localFiles");
        QTest::addColumn<int>("manifestSize");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("folder created this cycle -> none") << true << 0 << 3 << false;
        QTest::newRow("folder created, empty manifest -> none") << true << 0 << 0 << false;
        QTest::newRow("emptied folder with records -> none") << false << 0 << 3 << false;
        QTest::newRow("empty folder, nothing recorded -> allowed") << false << 0 << 0 << true;
        QTest::newRow("one file left -> allowed") << false << 1 << 3 << true;
    }
    void remoteDeletionsAllowed()
    {
        QFETCH(bool, created);
        QFETCH(int, localFiles);
        QFETCH(int, manifestSize);
        QFETCH(bool, allowed);
        QCOMPARE(SyncRules::remoteDeletionsAllowed(created, localFiles, manifestSize), allowed);
    }

    // More than 100 files and more than a quarter of the recorded ones are held; a hold
    // waiting for the user holds everything; a choice applies to the keys it was made for.
    void planDeletions_data()
    {
        QTest::addColumn<QStringList>("candidates");
        QTest::addColumn<int>("recorded");
        QTest::addColumn<HeldDeletions>("held");
        QTest::addColumn<SyncRules::DeletionPlan>("plan");
        const auto keys = [](int n, const char *prefix = "k") {
            QStringList out;
            for (int i = 0; i < n; ++i)
                out << QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(i);
            return out;
        };
        using Plan = SyncRules::DeletionPlan;
        const HeldDeletions none;
        QTest::newRow("nothing to delete -> nothing") << QStringList() << 500 << none << Plan{};
        QTest::newRow("100 of 100 recorded -> deleted (not more than 100)") << keys(100) << 100 << none << Plan{keys(100), {}, {}};
        QTest::newRow("101 of 101 recorded -> held") << keys(101) << 101 << none << Plan{{}, {}, keys(101)};
        QTest::newRow("101 of 404 recorded -> deleted (exactly a quarter)") << keys(101) << 404 << none << Plan{keys(101), {}, {}};
        QTest::newRow("101 of 403 recorded -> held (more than a quarter)") << keys(101) << 403 << none << Plan{{}, {}, keys(101)};
        QTest::newRow("1,000 of 10,000 -> deleted (a tenth)") << keys(1000) << 10000 << none << Plan{keys(1000), {}, {}};
        QTest::newRow("10,000 of 10,000 -> held") << keys(10000) << 10000 << none << Plan{{}, {}, keys(10000)};
        QTest::newRow("waiting hold, 3 left to delete -> still held")
            << keys(3) << 200 << HeldDeletions(keys(150)) << Plan{{}, {}, keys(3)};
        QTest::newRow("waiting hold, one new deletion -> held with it")
            << (keys(2) << "new") << 200 << HeldDeletions(keys(150)) << Plan{{}, {}, keys(2) << "new"};
        QTest::newRow("waiting hold, nothing left to delete -> nothing held")
            << QStringList() << 200 << HeldDeletions(keys(150)) << Plan{};
        QTest::newRow("chosen delete -> held keys deleted, a new one too")
            << (keys(150) << "new") << 200 << HeldDeletions(keys(150), DeletionChoice::deleteOnGrid)
            << Plan{keys(150) << "new", {}, {}};
        QTest::newRow("chosen restore -> held keys restored, a new one deleted")
            << (keys(150) << "new") << 200 << HeldDeletions(keys(150), DeletionChoice::restoreHere)
            << Plan{{"new"}, keys(150), {}};
        QTest::newRow("chosen delete, 120 new of 300 -> chosen deleted, new ones held")
            << (keys(150) + keys(120, "n")) << 300 << HeldDeletions(keys(150), DeletionChoice::deleteOnGrid)
            << Plan{keys(150), {}, keys(120, "n")};
        QTest::newRow("chosen delete, some came back -> only those still gone deleted")
            << keys(40) << 200 << HeldDeletions(keys(150), DeletionChoice::deleteOnGrid) << Plan{keys(40), {}, {}};
    }
    void planDeletions()
    {
        QFETCH(QStringList, candidates);
        QFETCH(int, recorded);
        QFETCH(HeldDeletions, held);
        QFETCH(SyncRules::DeletionPlan, plan);
        const auto out = SyncRules::planDeletions(candidates, recorded, held);
        QCOMPARE(out.remove, plan.remove);
        QCOMPARE(out.restore, plan.restore);
        QCOMPARE(out.hold, plan.hold);
    }

    void failsOnlyTheFile_data()
    {
        QTest::addColumn<std::optional<int>>("status");
        QTest::addColumn<bool>("onlyTheFile");
        QTest::newRow("400 bad request -> the file") << std::optional<int>(400) << true;
        QTest::newRow("409 something in the way -> the file") << std::optional<int>(409) << true;
        QTest::newRow("410 gone -> the file") << std::optional<int>(410) << true;
        QTest::newRow("499 -> the file") << std::optional<int>(499) << true;
        QTest::newRow("500 internal error -> the file") << std::optional<int>(500) << true;
        QTest::newRow("501 -> the cycle") << std::optional<int>(501) << false;
        QTest::newRow("502 bad gateway -> the cycle") << std::optional<int>(502) << false;
        QTest::newRow("503 unavailable -> the cycle") << std::optional<int>(503) << false;
        QTest::newRow("504 gateway timeout -> the cycle") << std::optional<int>(504) << false;
        QTest::newRow("no status (alias file) -> the cycle") << std::optional<int>() << false;
    }
    void failsOnlyTheFile()
    {
        QFETCH(std::optional<int>, status);
        QFETCH(bool, onlyTheFile);
        QCOMPARE(SyncRules::failsOnlyTheFile(status), onlyTheFile);
    }

    void pruneKeepsPresentKeysInOrder()
    {
        SyncManifest m;
        for (const char *k : {"a", "gone", "b", "dir", "gone/too"})
            m.set(QString::fromLatin1(k), 1);
        const QSet<QString> present{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("dir")};
        SyncRules::prune(m, [&](const QString &k) { return present.contains(k); });
        QCOMPARE(m.keys(), (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("dir")}));
    }

    // A name that cannot be one piece of a key is passed by when listed; one that can (a
    // backslash) is only refused as a local file name.
    void nameProblem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("badPiece");
        QTest::addColumn<bool>("badFileName");
        QTest::newRow("plain") << QStringLiteral("a.txt") << false << false;
        QTest::newRow("hidden") << QStringLiteral(".profile") << false << false;
        QTest::newRow("three dots") << QStringLiteral("...") << false << false;
        QTest::newRow("space hash percent plus") << QStringLiteral("a b#c%d+e") << false << false;
        QTest::newRow("non-ASCII") << QStringLiteral("café 日本") << false << false;
        QTest::newRow("empty") << QString() << true << true;
        QTest::newRow("dot") << QStringLiteral(".") << true << true;
        QTest::newRow("dot dot") << QStringLiteral("..") << true << true;
        QTest::newRow("slash") << QStringLiteral("sl/ash") << true << true;
        QTest::newRow("backslash") << QStringLiteral("back\\slash") << false << true;
        QTest::newRow("NUL") << (QStringLiteral("a") + QChar(0) + QStringLiteral("b")) << true << true;
    }
    void nameProblem()
    {
        QFETCH(QString, name);
        QFETCH(bool, badPiece);
        QFETCH(bool, badFileName);
        QCOMPARE(SyncRules::keyPieceProblem(name).has_value(), badPiece);
        QCOMPARE(SyncRules::nameProblem(name).has_value(), badFileName);
    }

    void isClutter_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("clutter");
        QTest::newRow("Finder's view settings") << QStringLiteral(".DS_Store") << true;
        QTest::newRow("resource fork") << QStringLiteral("._report.pdf") << true;
        QTest::newRow("Windows thumbnails") << QStringLiteral("Thumbs.db") << true;
        QTest::newRow("Windows thumbnails, any case") << QStringLiteral("thumbs.DB") << true;
        QTest::newRow("Windows folder settings") << QStringLiteral("desktop.ini") << true;
        QTest::newRow("Windows folder settings, any case") << QStringLiteral("Desktop.ini") << true;
        QTest::newRow("plain file") << QStringLiteral("report.pdf") << false;
        QTest::newRow("other hidden file") << QStringLiteral(".profile") << false;
        QTest::newRow("dot underscore alone") << QStringLiteral("._") << false;
        QTest::newRow(".DS_Store in another case is the user's") << QStringLiteral(".ds_store") << false;
        QTest::newRow("longer name") << QStringLiteral("Thumbs.db.bak") << false;
        QTest::newRow("underscore dot") << QStringLiteral("_.txt") << false;
    }
    void isClutter()
    {
        QFETCH(QString, name);
        QFETCH(bool, clutter);
        QCOMPARE(SyncRules::isClutter(name), clutter);
    }

    void foldingClashes_data()
    {
        using Clashes = QHash<QString, QString>;
        QTest::addColumn<QStringList>("remote");
        QTest::addColumn<QStringList>("local");
        QTest::addColumn<Clashes>("clashes");
        QTest::newRow("same names -> none") << QStringList{"a.txt", "B.txt"} << QStringList{"a.txt", "B.txt"} << Clashes{};
        QTest::newRow("remote differs in case from local -> remote kept off")
            << QStringList{"notes.txt"} << QStringList{"Notes.txt"} << Clashes{{"notes.txt", "Notes.txt"}};
        QTest::newRow("two remote, local holds the second -> first kept off")
            << QStringList{"Notes.txt", "notes.txt"} << QStringList{"notes.txt"} << Clashes{{"Notes.txt", "notes.txt"}};
        QTest::newRow("two remote, none local -> first in code-point order stays")
            << QStringList{"pair.txt", "Pair.txt"} << QStringList{} << Clashes{{"pair.txt", "Pair.txt"}};
        QTest::newRow("folder in another case -> folder and all below")
            << QStringList{"Docs", "Docs/a.txt", "Docs/sub", "Docs/sub/b.txt"} << QStringList{"docs"}
            << Clashes{{"Docs", "docs"}, {"Docs/a.txt", ""}, {"Docs/sub", ""}, {"Docs/sub/b.txt", ""}};
        QTest::newRow("non-ASCII case -> folded too") << QStringList{"ÉTÉ.txt"} << QStringList{"été.txt"}
                                                      << Clashes{{"ÉTÉ.txt", "été.txt"}};
        QTest::newRow("same name in two folders -> none") << QStringList{"a/x.txt", "b/X.txt"} << QStringList{} << Clashes{};
    }
    void foldingClashes()
    {
        using Clashes = QHash<QString, QString>;
        QFETCH(QStringList, remote);
        QFETCH(QStringList, local);
        QFETCH(Clashes, clashes);
        QCOMPARE(SyncRules::foldingClashes(remote, local), clashes);
    }

    void keysCompareComposed()
    {
        const QString nfd = QStringLiteral("cafe\u0301.txt");
        const QString nfc = QStringLiteral("caf\u00e9.txt");
        QVERIFY(nfd != nfc);
        QCOMPARE(SyncRules::normalizedKey(nfd), nfc);
        QCOMPARE(SyncRules::normalizedKey(nfc), nfc);
        QCOMPARE(SyncRules::normalizedKey(QStringLiteral("plain/a.txt")), QStringLiteral("plain/a.txt"));
    }

    void secondsOf_data()
    {
        QTest::addColumn<qint64>("nanoseconds");
        QTest::addColumn<qint64>("seconds");
        QTest::newRow("100.9 s counts as 100") << qint64(100'900'000'000) << qint64(100);
        QTest::newRow("whole second") << qint64(100'000'000'000) << qint64(100);
        QTest::newRow("just under a second") << qint64(999'999'999) << qint64(0);
        QTest::newRow("-1.5 s truncates toward zero") << qint64(-1'500'000'000) << qint64(-1);
        QTest::newRow("-0.5 ms floors to -1 ms, then 0 s") << qint64(-500'000) << qint64(0);
    }
    void secondsOf()
    {
        QFETCH(qint64, nanoseconds);
        QFETCH(qint64, seconds);
        const std::chrono::system_clock::time_point t{
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(nanoseconds))};
        QCOMPARE(SyncRules::secondsOf(t), seconds);
        // The same instant as a file system gives it: whole seconds (floored) and nanoseconds.
        const qint64 whole = nanoseconds >= 0 ? nanoseconds / 1'000'000'000 : -((-nanoseconds + 999'999'999) / 1'000'000'000);
        QCOMPARE(SyncRules::secondsOf(whole, nanoseconds - whole * 1'000'000'000), seconds);
    }

    void handledTimes_data()
    {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<bool>("handled");
        QTest::newRow("now") << qint64(1'797'335'195) << true;
        QTest::newRow("before 1970") << qint64(-86'400) << true;
        QTest::newRow("2262-04-11, last whole second") << SyncRules::latestSeconds << true;
        QTest::newRow("one second later") << SyncRules::latestSeconds + 1 << false;
        QTest::newRow("year 2300") << qint64(10'413'792'000) << false;
        QTest::newRow("1e15") << qint64(1'000'000'000'000'000) << false;
        QTest::newRow("1677-09-21, first whole second") << SyncRules::earliestSeconds << true;
        QTest::newRow("one second earlier") << SyncRules::earliestSeconds - 1 << false;
    }
    void handledTimes()
    {
        QFETCH(qint64, seconds);
        QFETCH(bool, handled);
        QCOMPARE(SyncRules::isHandledTime(seconds), handled);
        // Whatever is handled converts to nanoseconds without overflow.
        if (handled)
            QVERIFY(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)).time_since_epoch().count() != 0
                    || seconds == 0);
    }

    // A timer counts int milliseconds: 2,147,483,647 ms is the longest wait it holds.
    void intervalStaysWithinWhatATimerHolds_data()
    {
        QTest::addColumn<qint64>("given");
        QTest::addColumn<qint64>("used");
        QTest::newRow("zero -> 1 s") << qint64(0) << qint64(1);
        QTest::newRow("negative -> 1 s") << qint64(-5) << qint64(1);
        QTest::newRow("one second kept") << qint64(1) << qint64(1);
        QTest::newRow("30 s kept") << qint64(30) << qint64(30);
        QTest::newRow("2,147,483 s kept (largest that fits)") << qint64(2'147'483) << qint64(2'147'483);
        QTest::newRow("2,147,484 s -> 2,147,483 s") << qint64(2'147'484) << qint64(2'147'483);
        QTest::newRow("4,294,968 s (wraps to 704 ms) -> 2,147,483 s") << qint64(4'294'968) << qint64(2'147'483);
        QTest::newRow("largest 64-bit -> 2,147,483 s") << std::numeric_limits<qint64>::max() << qint64(2'147'483);
    }
    void intervalStaysWithinWhatATimerHolds()
    {
        QFETCH(qint64, given);
        QFETCH(qint64, used);
        const auto interval = SyncRules::effectiveInterval(std::chrono::seconds(given));
        QCOMPARE(interval.count(), used);
        QVERIFY(std::chrono::milliseconds(interval).count() <= std::numeric_limits<int>::max());
    }
};

QTEST_GUILESS_MAIN(TestSyncRules)
#include "tst_sync_rules.moc"
