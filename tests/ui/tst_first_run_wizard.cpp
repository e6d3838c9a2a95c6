#include "fake_folder_picker.h"
#include "folder_pairs.h"
#include "test_support.h"
#include "ui/first_run_wizard.h"
#include "ui/outlined_field.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPropertyAnimation>
#include <QRegularExpression>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace veltra;

namespace {

// A `tahoe` that records its arguments, fails with a message while a flag file exists,
// and otherwise makes the node folder with its tahoe.cfg.
const char *kFakeTahoe = R"(#!/bin/sh
printf '%s\n' "$@" >> "$VELTRA_TEST_TAHOE_ARGS"
if [ -f "$VELTRA_TEST_TAHOE_FAIL" ]; then
  printf '  Error: introducer unreachable  \n' >&2
  exit 1
fi
for last; do :; done
mkdir -p "$last" && touch "$last/tahoe.cfg"
)";

struct Wizard {
    QTemporaryDir tmp;
    FakeFolderPicker picker;
    QList<AppSettings> completed;
    QStringList statuses;
    AppSettings settings;
    std::unique_ptr<FirstRunWizard> w;

    Wizard()
        : settings(tmp.filePath("home/Veltra"), QStringLiteral("http://127.0.0.1:3456"), QStringLiteral("Veltra"),
                   tmp.filePath("node"), false, 45, QStringLiteral("pb://old@x:1/introducer"), 4, 5, 6)
    {
        make(settings);
        w->resize(520, 640);
        QObject::connect(w.get(), &FirstRunWizard::statusTextChanged, [this](const QString &t) { statuses << t; });
    }

    void make(const AppSettings &given)
    {
        w = std::make_unique<FirstRunWizard>(given, picker);
        QObject::connect(w.get(), &FirstRunWizard::completed, [this](const AppSettings &s) { completed << s; });
    }

    QWidget *page() const
    {
        return w->findChildren<QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly).first()->currentWidget();
    }
    QPushButton *button(const QString &text) const
    {
        for (auto *b : page()->findChildren<QPushButton *>())
            if (b->text() == text)
                return b;
        return nullptr;
    }
    void press(const QString &text) const
    {
        QPushButton *b = button(text);
        QVERIFY2(b, qPrintable(text));
        QVERIFY2(b->isEnabled(), qPrintable(text));
        b->click();
    }
    QLineEdit *field(const QString &name) const { return w->findChild<OutlinedField *>(name)->lineEdit(); }
    void toFolderPage(const QString &furl = QStringLiteral("pb://grid@h:1/introducer"))
    {
        press("Get Started");
        field("Introducer FURL")->setText(furl);
        press("Next");
    }
    QString errorShown() const
    {
        auto *l = w->findChild<QLabel *>("setupError");
        return l && l->isVisibleTo(w.get()) ? l->text() : QString();
    }
};

const QString sharedRoot = QStringLiteral("URI:DIR2:abcdefghijklmnopqrstuvwxyz:"
                                          "234567abcdefghijklmnopqrstuvwxyz234567abcdefghijklmn");

QStringList readLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
}

} // namespace

class TstFirstRunWizard : public QObject {
    Q_OBJECT
    QTemporaryDir _bin;
    QString _argsFile;
    QString _failFlag;
    QByteArray _path;

    // Puts the stand-in node first on PATH.
    void useStandin() { qputenv("PATH", (standinTahoeDir() + ":").toLocal8Bit() + _path); }

private slots:
    void initTestCase()
    {
        QFile script(_bin.filePath("tahoe"));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(kFakeTahoe);
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        _path = qgetenv("PATH");
        _argsFile = _bin.filePath("args");
        _failFlag = _bin.filePath("fail");
        qputenv("VELTRA_TEST_TAHOE_ARGS", _argsFile.toLocal8Bit());
        qputenv("VELTRA_TEST_TAHOE_FAIL", _failFlag.toLocal8Bit());
    }
    void init()
    {
        qputenv("PATH", (_bin.path() + ":").toLocal8Bit() + _path);
        QFile::remove(_argsFile);
        QFile::remove(_failFlag);
    }

    // Next waits for a text that can be a FURL; a one-line hint says what one looks like.
    void furlShapeGatesNext_data()
    {
        QTest::addColumn<QString>("furl");
        QTest::addColumn<bool>("fits");
        QTest::newRow("empty") << "" << false;
        QTest::newRow("words") << "not a furl" << false;
        QTest::newRow("one letter") << "p" << false;
        QTest::newRow("no location") << "pb://tubid@/introducer" << false;
        QTest::newRow("no port") << "pb://tubid@grid.example/introducer" << false;
        QTest::newRow("no name") << "pb://tubid@grid.example:5000/" << false;
        QTest::newRow("no tub id") << "pb://@grid.example:5000/introducer" << false;
        QTest::newRow("other scheme") << "http://tubid@grid.example:5000/introducer" << false;
        QTest::newRow("blank inside") << "pb://tub id@grid.example:5000/introducer" << false;
        QTest::newRow("one hint") << "pb://ifwpslh5f4jx2s3tzkkj4cyymrcxcunz@grid.example:44801/introducer" << true;
        QTest::newRow("blanks around") << "  pb://tubid@10.0.0.5:44801/swissnum \t" << true;
        QTest::newRow("several hints") << "pb://tubid@tcp:grid.example:5000,tor:abc.onion:80/swissnum" << true;
        QTest::newRow("empty hint") << "pb://tubid@grid.example:5000,/swissnum" << false;
    }
    void furlShapeGatesNext()
    {
        QFETCH(QString, furl);
        QFETCH(bool, fits);
        Wizard z;
        z.press("Get Started");
        z.field("Introducer FURL")->setText(furl);
        QCOMPARE(z.button("Next")->isEnabled(), fits);
        auto *hint = z.w->findChild<QLabel *>("furlHint");
        QCOMPARE(hint->isVisibleTo(z.w.get()), !fits && !furl.trimmed().isEmpty());
        QCOMPARE(hint->text(), QStringLiteral("A FURL looks like pb://<tub id>@<host>:<port>/<name>"));
        z.button("Next")->click();
        QCOMPARE(z.w->step(), fits ? 2 : 1);
    }

    // Focus lands in the page's first field, and Enter presses the page's main button.
    void focusAndEnterFollowThePages()
    {
        Wizard z;
        z.w->show();
        QTest::keyClick(z.w.get(), Qt::Key_Return);
        QCOMPARE(z.w->step(), 1);
        QCOMPARE(z.w->focusWidget(), z.field("Introducer FURL"));
        QTest::keyClick(z.field("Introducer FURL"), Qt::Key_Return); // not a FURL yet
        QCOMPARE(z.w->step(), 1);
        z.field("Introducer FURL")->setText(QStringLiteral("pb://grid@h:1/introducer"));
        QTest::keyClick(z.field("Introducer FURL"), Qt::Key_Return);
        QCOMPARE(z.w->step(), 2);
        QCOMPARE(z.w->focusWidget(), z.field("Sync folder"));
        z.picker.answer.reset();
        z.press("Browse…");
        QTRY_COMPARE(z.picker.startFolders, QStringList{z.settings.localDirectory()}); // opens at the field's folder
    }

    void pagesAndEnablingFollowTheTyping()
    {
        Wizard z;
        QCOMPARE(z.w->step(), 0);
        z.press("Get Started");
        QCOMPARE(z.w->step(), 1);
        // The FURL field starts empty, whatever the settings hold.
        QCOMPARE(z.field("Introducer FURL")->text(), QString());
        QVERIFY(!z.button("Next")->isEnabled());
        QTest::keyClicks(z.field("Introducer FURL"), "   ");
        QVERIFY(!z.button("Next")->isEnabled());
        QTest::keyClicks(z.field("Introducer FURL"), "pb://grid@h:1/introducer");
        QVERIFY(z.button("Next")->isEnabled());
        z.press("Back");
        QCOMPARE(z.w->step(), 0);
        z.press("Get Started");
        QCOMPARE(z.field("Introducer FURL")->text(), QStringLiteral("   pb://grid@h:1/introducer"));
        z.press("Next");
        QCOMPARE(z.w->step(), 2);

        QCOMPARE(z.field("Sync folder")->text(), z.settings.localDirectory());
        QVERIFY(z.button("Connect")->isEnabled());
        z.field("Sync folder")->clear();
        QVERIFY(!z.button("Connect")->isEnabled());
        QTest::keyClicks(z.field("Sync folder"), " \t");
        QVERIFY(!z.button("Connect")->isEnabled());

        z.picker.answer.reset();
        z.press("Browse…");
        QTest::qWait(5);
        QVERIFY(!z.button("Connect")->isEnabled());
        z.picker.answer = QStringLiteral("/Users/ann/Sync");
        z.press("Browse…");
        QVERIFY(waitUntil([&] { return z.button("Connect")->isEnabled(); }));
        QCOMPARE(z.field("Sync folder")->text(), QStringLiteral("/Users/ann/Sync"));
        QCOMPARE(z.picker.titles, (QStringList{QString(), QString()}));
        z.press("Back");
        QCOMPARE(z.w->step(), 1);
    }

    // The node folder holds the root write capability: the sync folder may neither hold it nor
    // lie inside it, however either path is spelt.
    void syncFolderStaysApartFromTheNodeFolder_data() { FolderPairs::addRows(); }
    void syncFolderStaysApartFromTheNodeFolder()
    {
        QFETCH(QString, syncFolder);
        QFETCH(QString, nodeFolder);
        QFETCH(bool, refused);
        Wizard z;
        QVERIFY(FolderPairs::prepare(z.tmp));
        z.make(z.settings.copyWith({.gatewayDataDir = FolderPairs::spell(z.tmp, nodeFolder)}));
        z.toFolderPage();
        z.field("Sync folder")->setText(FolderPairs::spell(z.tmp, syncFolder));
        auto *hint = z.w->findChild<QLabel *>("folderHint");
        QCOMPARE(hint->isVisibleTo(z.w.get()), refused);
        QCOMPARE(z.button("Connect")->isEnabled(), !refused);
        if (!refused)
            return;
        QCOMPARE(hint->text(), FolderPairs::message());
        QTest::keyClick(z.field("Sync folder"), Qt::Key_Return);
        QCOMPARE(z.w->step(), 2);
        QVERIFY(!QFile::exists(_argsFile));

        // Another folder clears the hint.
        z.field("Sync folder")->setText(z.tmp.filePath("elsewhere"));
        QVERIFY(!hint->isVisibleTo(z.w.get()));
        QVERIFY(z.button("Connect")->isEnabled());
    }

    void shareFieldKeepsOnlyCountsOfAtLeastOne_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<qint64>("stored");
        QTest::newRow("zero") << "0" << qint64(2);
        QTest::newRow("negative") << "-1" << qint64(2);
        QTest::newRow("letters") << "abc" << qint64(2);
        QTest::newRow("empty") << "" << qint64(2);
        QTest::newRow("fraction") << "2.5" << qint64(2);
        QTest::newRow("five") << "5" << qint64(5);
        QTest::newRow("blanks around") << " 7 " << qint64(7);
        QTest::newRow("plus sign") << "+3" << qint64(3);
        QTest::newRow("large") << "120" << qint64(120);
    }
    void shareFieldKeepsOnlyCountsOfAtLeastOne()
    {
        QFETCH(QString, typed);
        QFETCH(qint64, stored);
        Wizard z;
        z.press("Get Started");
        // The counts start at 2, 2, 3 whatever the settings hold.
        QCOMPARE(z.field("Needed")->text(), QStringLiteral("2"));
        QCOMPARE(z.field("Happy")->text(), QStringLiteral("2"));
        QCOMPARE(z.field("Total")->text(), QStringLiteral("3"));
        z.field("Needed")->setText(typed);
        QCOMPARE(z.w->sharesNeeded(), stored);
        QCOMPARE(z.w->sharesHappy(), 2);
        // The next redraw (a keystroke in the FURL field) shows the stored count.
        QTest::keyClicks(z.field("Introducer FURL"), "x");
        QCOMPARE(z.field("Needed")->text(), QString::number(stored));
        QCOMPARE(z.field("Needed")->cursorPosition(), QString::number(stored).size());
    }

    void setupCreatesFolderAndNodeAndCompletes()
    {
        Wizard z;
        z.press("Get Started");
        z.field("Introducer FURL")->setText(QStringLiteral("  pb://grid@h:1/introducer \t"));
        z.field("Needed")->setText("12");
        z.field("Total")->setText("10");
        z.press("Next");
        const QString folder = z.tmp.filePath("My Sync");
        z.field("Sync folder")->setText("  " + folder + "  ");
        z.press("Connect");
        QCOMPARE(z.w->step(), 3);
        QVERIFY(waitUntil([&] { return !z.completed.isEmpty() || z.w->error(); }, std::chrono::seconds(30)));
        QCOMPARE(z.w->error(), std::nullopt);
        QCOMPARE(z.completed.size(), 1);
        QCOMPARE(z.statuses, (QStringList{"Creating sync folder…", "Setting up Tahoe node…"}));

        const AppSettings &s = z.completed.first();
        QCOMPARE(s.autoStartGateway(), true);
        QCOMPARE(s.introducerFurl(), QStringLiteral("pb://grid@h:1/introducer"));
        QCOMPARE(s.localDirectory(), folder);
        QCOMPARE(s.sharesNeeded(), 12);
        QCOMPARE(s.sharesHappy(), 2);
        QCOMPARE(s.sharesTotal(), 10);
        QCOMPARE(s.gatewayDataDir(), z.settings.gatewayDataDir());
        QCOMPARE(s.syncIntervalSeconds(), 45);
        QCOMPARE(s.gatewayUrl(), z.settings.gatewayUrl());
        QCOMPARE(s.tahoeFolder(), z.settings.tahoeFolder());
        QCOMPARE(s.folderShared(), false);
        QVERIFY(QFileInfo(folder).isDir());
        QCOMPARE(readLines(_argsFile),
                 (QStringList{"create-client", "--introducer=pb://grid@h:1/introducer", "--shares-needed=12",
                              "--shares-happy=2", "--shares-total=10", "--webport=tcp:3456:interface=127.0.0.1",
                              z.settings.gatewayDataDir()}));
    }

    void folderCodeIsCheckedOnTheGridPage_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("next");
        QTest::addColumn<QString>("problem");
        QTest::newRow("empty: a new folder") << QString() << true << QString();
        QTest::newRow("blanks: a new folder") << QStringLiteral("  \n") << true << QString();
        QTest::newRow("good code") << " veltra-folder:" + sharedRoot + "\n" << true << QString();
        QTest::newRow("read-only code") << "veltra-folder:" + QString(sharedRoot).replace("DIR2:", "DIR2-RO:") << false
                                        << QStringLiteral("only lets you read");
        QTest::newRow("not a code") << QStringLiteral("hello") << false << QStringLiteral("not a Veltra folder code");
    }
    void folderCodeIsCheckedOnTheGridPage()
    {
        QFETCH(QString, code);
        QFETCH(bool, next);
        QFETCH(QString, problem);
        Wizard z;
        z.w->show();
        z.press("Get Started");
        z.field("Introducer FURL")->setText(QStringLiteral("pb://grid@h:1/introducer"));
        QLineEdit *field = z.field("Folder code from another computer");
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        field->setText(code);
        QCOMPARE(z.button("Next")->isEnabled(), next);
        auto *shown = z.w->findChild<QLabel *>("folderCodeProblem");
        QCOMPARE(shown->isVisible(), !problem.isEmpty());
        if (!problem.isEmpty())
            QVERIFY2(shown->text().contains(problem), qPrintable(shown->text()));
        // A refused code leaves no way forward; nothing has been created.
        z.button("Next")->click();
        QCOMPARE(z.w->step(), next ? 2 : 1);
        QVERIFY(!QFile::exists(_argsFile));
    }

    void joiningWritesTheSharedRootInPlaceOfANewOne()
    {
        useStandin();
        Wizard z;
        z.press("Get Started");
        z.field("Introducer FURL")->setText(QStringLiteral("pb://tubid@127.0.0.1:1/introducer"));
        z.field("Folder code from another computer")->setText("veltra-folder:" + sharedRoot);
        z.press("Next");
        z.press("Connect");
        QVERIFY(waitUntil([&] { return !z.completed.isEmpty() || z.w->error(); }, std::chrono::seconds(60)));
        QCOMPARE(z.w->error(), std::nullopt);
        QVERIFY(z.completed.first().folderShared());
        const QString aliases = z.settings.gatewayDataDir() + "/private/aliases";
        QFile f(aliases);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), "tahoe: " + sharedRoot.toUtf8() + "\n");
        QCOMPARE(f.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        for (const QString &status : z.statuses)
            QVERIFY(!status.contains(QStringLiteral("URI")));
    }

    void existingNodeIsLeftAlone()
    {
        Wizard z;
        QDir().mkpath(z.settings.gatewayDataDir());
        QFile cfg(z.settings.gatewayDataDir() + "/tahoe.cfg");
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        cfg.close();
        z.toFolderPage();
        z.press("Connect");
        QVERIFY(waitUntil([&] { return !z.completed.isEmpty() || z.w->error(); }));
        QCOMPARE(z.completed.size(), 1);
        QVERIFY(!QFile::exists(_argsFile));
        QCOMPARE(z.statuses.last(), QStringLiteral("Setting up Tahoe node…"));
    }

    void failedCreateShowsMessageThenRetryRunsAgain()
    {
        Wizard z;
        QFile flag(_failFlag);
        QVERIFY(flag.open(QIODevice::WriteOnly));
        flag.close();
        z.toFolderPage();
        z.press("Connect");
        QVERIFY(waitUntil([&] { return bool(z.w->error()); }, std::chrono::seconds(30)));
        const QString expected = QStringLiteral("tahoe create-client failed:\nError: introducer unreachable");
        QCOMPARE(*z.w->error(), expected);
        QCOMPARE(z.errorShown(), expected);
        QVERIFY(z.button("Change settings"));
        QVERIFY(z.button("Retry"));
        bool headingShown = false;
        for (auto *l : z.page()->findChildren<QLabel *>())
            headingShown |= l->text() == QStringLiteral("Setup failed") && l->isVisibleTo(z.w.get());
        QVERIFY(headingShown);
        QVERIFY(z.completed.isEmpty());

        QFile::remove(_failFlag);
        z.statuses.clear();
        z.press("Retry");
        QVERIFY(!z.w->error());
        QVERIFY(waitUntil([&] { return !z.completed.isEmpty() || z.w->error(); }, std::chrono::seconds(30)));
        QCOMPARE(z.statuses, (QStringList{"Creating sync folder…", "Setting up Tahoe node…"}));
        QCOMPARE(z.completed.size(), 1);
        QCOMPARE(readLines(_argsFile).count("create-client"), 2);
    }

    void changeSettingsGoesBackWithEverythingKept()
    {
        Wizard z;
        QFile flag(_failFlag);
        QVERIFY(flag.open(QIODevice::WriteOnly));
        flag.close();
        z.press("Get Started");
        z.field("Introducer FURL")->setText("pb://kept@h:1/introducer");
        z.field("Happy")->setText("4");
        z.press("Next");
        z.field("Sync folder")->setText(z.tmp.filePath("kept"));
        z.press("Connect");
        QVERIFY(waitUntil([&] { return bool(z.w->error()); }, std::chrono::seconds(30)));
        z.press("Change settings");
        QCOMPARE(z.w->step(), 1);
        QVERIFY(z.w->error()); // cleared only by the next run
        QCOMPARE(z.field("Introducer FURL")->text(), QStringLiteral("pb://kept@h:1/introducer"));
        QCOMPARE(z.field("Happy")->text(), QStringLiteral("4"));
        QCOMPARE(z.field("Sync folder")->text(), z.tmp.filePath("kept"));
    }

    void folderThatCannotBeMadeIsAFailure()
    {
        Wizard z;
        QFile blocker(z.tmp.filePath("file"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        z.toFolderPage();
        z.field("Sync folder")->setText(z.tmp.filePath("file/sub"));
        z.press("Connect");
        QVERIFY(waitUntil([&] { return bool(z.w->error()); }));
        QVERIFY2(z.w->error()->startsWith("Could not create the folder"), qPrintable(*z.w->error()));
        QVERIFY(z.completed.isEmpty());
        QVERIFY(!QFile::exists(_argsFile));
    }

    void stepChangeCrossFadesOver180ms()
    {
        Wizard z;
        z.w->show();
        QVERIFY(QTest::qWaitForWindowExposed(z.w.get()));
        z.press("Get Started");
        QCOMPARE(z.w->step(), 1);
        const auto fades = z.w->findChildren<QPropertyAnimation *>();
        QCOMPARE(fades.size(), 1);
        QCOMPARE(fades.first()->duration(), 180);
        QCOMPARE(fades.first()->propertyName(), QByteArray("opacity"));
        // The old page's picture is gone once the fade has run.
        QVERIFY(waitUntil([&] { return z.w->findChildren<QPropertyAnimation *>().isEmpty(); }));
    }

    void standinSetupCreatesTheNode()
    {
        useStandin();
        Wizard z;
        z.press("Get Started");
        z.field("Introducer FURL")->setText(QStringLiteral("pb://tubid@127.0.0.1:1/introducer"));
        z.field("Needed")->setText("12");
        z.field("Total")->setText("10");
        z.press("Next");
        z.press("Connect");
        QVERIFY(waitUntil([&] { return !z.completed.isEmpty() || z.w->error(); }, std::chrono::seconds(60)));
        QCOMPARE(z.w->error(), std::nullopt);
        QCOMPARE(z.completed.first().autoStartGateway(), true);
        QFile cfg(z.settings.gatewayDataDir() + "/tahoe.cfg");
        QVERIFY(cfg.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(cfg.readAll());
        QVERIFY2(text.contains(QRegularExpression("shares\\.needed\\s*=\\s*12")), qPrintable(text));
        QVERIFY2(text.contains(QRegularExpression("shares\\.total\\s*=\\s*10")), qPrintable(text));
    }

    // A real node refuses a node folder that holds anything; once it is emptied, Retry succeeds.
    void standinRefusesBusyFolderThenRetrySucceeds()
    {
        useStandin();
        Wizard z;
        QDir().mkpath(z.settings.gatewayDataDir());
        QFile stray(z.settings.gatewayDataDir() + "/stray.txt");
        QVERIFY(stray.open(QIODevice::WriteOnly));
        stray.close();
        z.toFolderPage();
        z.press("Connect");
        QVERIFY(waitUntil([&] { return z.w->error() || !z.completed.isEmpty(); }, std::chrono::seconds(60)));
        QVERIFY(z.w->error());
        const QString error = *z.w->error();
        QCOMPARE(error, QStringLiteral("tahoe create-client failed:\nThe base directory '%1' is not empty.\n"
                                       "To avoid clobbering anything, I am going to quit now.\n"
                                       "Please use a different directory, or empty this one.")
                            .arg(z.settings.gatewayDataDir()));
        QCOMPARE(z.errorShown(), error);

        QVERIFY(QFile::remove(stray.fileName()));
        z.statuses.clear();
        z.press("Retry");
        QVERIFY(waitUntil([&] { return !z.completed.isEmpty() || z.w->error(); }, std::chrono::seconds(60)));
        QCOMPARE(z.statuses.first(), QStringLiteral("Creating sync folder…"));
        QCOMPARE(z.completed.size(), 1);
        QVERIFY(QFile::exists(z.settings.gatewayDataDir() + "/tahoe.cfg"));
    }

    void wizardDestroyedDuringSetupStaysQuiet()
    {
        auto z = std::make_unique<Wizard>();
        z->toFolderPage();
        z->press("Connect");
        z->w.reset();
        QTest::qWait(300);
        QVERIFY(z->completed.isEmpty());
    }
};

QTEST_MAIN(TstFirstRunWizard)
#include "tst_first_run_wizard.moc"
