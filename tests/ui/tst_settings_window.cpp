#include "fake_folder_picker.h"
#include "fake_window.h"
#include "folder_pairs.h"
#include "services/settings/autostart_entry.h"
#include "test_support.h"
#include "ui/busy_indicator.h"
#include "ui/collapsible_panel.h"
#include "ui/elided_label.h"
#include "ui/outlined_field.h"
#include "ui/settings_window.h"
#include "ui/sharing_panel.h"
#include <QCheckBox>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMimeData>
#include <QSignalSpy>
#include <QCoroSignal>
#include <QFileDialog>
#include <QTemporaryDir>
#include "ui/qt_folder_picker.h"
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <memory>

using namespace veltra;

namespace {

AppSettings sample()
{
    return AppSettings(QStringLiteral("/home/ann/Veltra"), QStringLiteral("http://127.0.0.1:3456"),
                       QStringLiteral("Veltra"), QStringLiteral("/home/ann/node"), false, 30,
                       QStringLiteral("pb://abc@grid.example:5000/introducer"), 2, 2, 3);
}

// Holds a save open until the test lets it finish (or fail).
class Gate : public QObject {
    Q_OBJECT
public:
    bool open = true;
    bool fail = false;
    void release()
    {
        open = true;
        emit opened();
    }
signals:
    void opened();
};

QCoro::Task<> recordSave(QList<AppSettings> *saved, Gate *gate, AppSettings settings)
{
    saved->append(settings);
    if (!gate->open)
        co_await qCoro(gate, &Gate::opened);
    if (gate->fail)
        throw std::runtime_error("store failed");
}

QCoro::Task<> pickInto(FolderPicker &picker, QString title, std::optional<std::optional<QString>> *out)
{
    *out = co_await picker.pickFolder(title, QString());
}

struct Screen {
    FakeFolderPicker picker;
    FakeWindow window;
    Gate gate;
    QList<AppSettings> saved;
    std::unique_ptr<SettingsWindow> w;

    explicit Screen(QList<SyncEvent> events = {}, AppSettings settings = sample())
    {
        w = std::make_unique<SettingsWindow>(settings, events, onSaved(), picker, window);
        w->resize(520, 640);
    }
    SettingsWindow::OnSaved onSaved()
    {
        return [this](AppSettings s) { return recordSave(&saved, &gate, std::move(s)); };
    }
    OutlinedField *field(const QString &label) const { return w->findChild<OutlinedField *>(label); }
    QPushButton *button(const char *name) const { return w->findChild<QPushButton *>(QString::fromLatin1(name)); }
    void type(const QString &label, const QString &text) const { field(label)->lineEdit()->setText(text); }
    AppSettings save()
    {
        button("saveButton")->click();
        waitUntil([&] { return !saved.isEmpty() && !w->isSaving(); });
        return saved.isEmpty() ? sample() : saved.last();
    }
    QStringList column(const char *name) const
    {
        QStringList out;
        for (auto *tile : w->findChildren<QWidget *>(QStringLiteral("eventTile"))) {
            if (auto *l = tile->findChild<QLabel *>(QString::fromLatin1(name)))
                out << l->text();
            else if (auto *e = tile->findChild<ElidedLabel *>(QString::fromLatin1(name)))
                out << e->text();
        }
        return out;
    }
};

const QString rootCap = QStringLiteral("URI:DIR2:abcdefghijklmnopqrstuvwxyz:"
                                       "234567abcdefghijklmnopqrstuvwxyz234567abcdefghijklmn");

// A node folder whose alias file names `cap` as the root (none when cap is empty).
QString nodeWithRoot(const QTemporaryDir &tmp, const QString &cap)
{
    const QString node = tmp.path() + QStringLiteral("/node");
    QDir().mkpath(node + QStringLiteral("/private"));
    QFile aliases(node + QStringLiteral("/private/aliases"));
    if (!cap.isEmpty() && aliases.open(QIODevice::WriteOnly))
        aliases.write(("other: URI:DIR2:x\ntahoe: " + cap + "\n").toUtf8());
    return node;
}

// A local time of today, handed over in UTC (the zone is not UTC here): shown, it is local again.
QDateTime today(int h, int m)
{
    return QDateTime(QDate::currentDate(), QTime(h, m, 30)).toUTC();
}

} // namespace

class TstSettingsWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(useNonUtcTimeZone()); }

    void fieldsShowTheSettingsAndPanelsStartCollapsed()
    {
        Screen s;
        QCOMPARE(s.field("Local folder")->text(), QStringLiteral("/home/ann/Veltra"));
        QCOMPARE(s.field("Sync every (seconds)")->text(), QStringLiteral("30"));
        QCOMPARE(s.field("Shares total")->text(), QStringLiteral("3"));
        QCOMPARE(s.field("Introducer FURL")->lineEdit()->placeholderText(),
                 QStringLiteral("pb://…@hostname:port/introducer"));
        QCOMPARE(s.field("Gateway URL")->lineEdit()->placeholderText(), AppSettings::defaultGatewayUrl());
        QCOMPARE(s.field("Tahoe folder name")->lineEdit()->placeholderText(), QStringLiteral("Veltra"));
        QVERIFY(!s.w->findChild<CollapsiblePanel *>("gridPanel")->isExpanded());
        QVERIFY(!s.w->findChild<CollapsiblePanel *>("advancedPanel")->isExpanded());
        // Every field's text comes back unchanged when nothing was edited.
        QCOMPARE(s.save(), sample());
    }

    void sharingPanelShowsTheCodeOnlyWhenAsked()
    {
        QTemporaryDir tmp;
        Screen s({}, sample().copyWith({.gatewayDataDir = nodeWithRoot(tmp, rootCap)}));
        auto *panel = s.w->findChild<CollapsiblePanel *>("sharingPanel");
        QVERIFY(panel);
        QVERIFY(!panel->isExpanded());
        QCOMPARE(panel->header()->text(), QStringLiteral("Sharing"));
        QCOMPARE(s.w->findChild<QLabel *>("sharingExplanation")->text(),
                 QStringLiteral("Use this code on another computer to sync the same folder. Anyone with the code "
                                "can read and change your synced files."));
        auto *code = s.w->findChild<QLineEdit *>("folderCode");
        QVERIFY(!code->text().contains(QStringLiteral("URI")));
        QSignalSpy shared(s.w.get(), &SettingsWindow::folderShared);
        s.w->show();
        panel->setExpanded(true);

        s.button("showCodeButton")->click();
        QCOMPARE(code->text(), QStringLiteral("veltra-folder:") + rootCap);
        QCOMPARE(shared.count(), 1);
        QCOMPARE(s.button("showCodeButton")->text(), QStringLiteral("Hide"));
        s.button("showCodeButton")->click();
        QVERIFY(!code->text().contains(QStringLiteral("URI")));

        // Collapsing the panel, or hiding the window, hides the code again.
        s.button("showCodeButton")->click();
        panel->setExpanded(false);
        QVERIFY(!code->text().contains(QStringLiteral("URI")));
        panel->setExpanded(true);
        s.button("showCodeButton")->click();
        s.w->hide();
        QVERIFY(!code->text().contains(QStringLiteral("URI")));

        // The working copy knows it too: a later Save keeps the folder shared.
        QVERIFY(s.save().folderShared());
    }

    void sharingPanelCopiesTheCode()
    {
        QTemporaryDir tmp;
        Screen s({}, sample().copyWith({.gatewayDataDir = nodeWithRoot(tmp, rootCap)}));
        QSignalSpy shared(s.w.get(), &SettingsWindow::folderShared);
        s.button("copyCodeButton")->click();
        const QMimeData *copied = QGuiApplication::clipboard()->mimeData();
        QCOMPARE(copied->text(), QStringLiteral("veltra-folder:") + rootCap);
        QCOMPARE(copied->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
        QCOMPARE(shared.count(), 1);
        QCOMPARE(s.button("copyCodeButton")->text(), QStringLiteral("Copied"));
        QVERIFY(!s.w->findChild<QLineEdit *>("folderCode")->text().contains(QStringLiteral("URI")));
        QVERIFY(waitUntil([&] { return s.button("copyCodeButton")->text() == QStringLiteral("Copy"); }));
    }

    void sharingPanelWithoutARootGivesNothing_data()
    {
        QTest::addColumn<QString>("cap");
        QTest::newRow("no alias file") << QString();
        QTest::newRow("read-only root") << QStringLiteral("URI:DIR2-RO:abcdefghijklmnopqrstuvwxyz:"
                                                          "234567abcdefghijklmnopqrstuvwxyz234567abcdefghijklmn");
    }
    void sharingPanelWithoutARootGivesNothing()
    {
        QFETCH(QString, cap);
        QTemporaryDir tmp;
        Screen s({}, sample().copyWith({.gatewayDataDir = nodeWithRoot(tmp, cap)}));
        QSignalSpy shared(s.w.get(), &SettingsWindow::folderShared);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        s.w->show();
        s.w->findChild<CollapsiblePanel *>("sharingPanel")->setExpanded(true);
        s.button("showCodeButton")->click();
        s.button("copyCodeButton")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QCOMPARE(shared.count(), 0);
        QVERIFY(s.w->findChild<QLabel *>("codeUnavailable")->isVisible());
        QVERIFY(!s.save().folderShared());
    }

    void sharingPanelFollowsTheNodeInForce()
    {
        QTemporaryDir before, after;
        Screen s({}, sample().copyWith({.gatewayDataDir = nodeWithRoot(before, QString())}));
        const QString other = rootCap.left(rootCap.size() - 3) + QStringLiteral("xyz");
        s.w->setInputs(sample().copyWith({.gatewayDataDir = nodeWithRoot(after, other)}), {});
        s.button("copyCodeButton")->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("veltra-folder:") + other);
    }

    void collectReadsEachField_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("saved"); // the saved field, as text

        QTest::newRow("interval with blanks") << "Sync every (seconds)" << " 45 " << "45";
        QTest::newRow("interval letters") << "Sync every (seconds)" << "abc" << "30";
        QTest::newRow("interval empty") << "Sync every (seconds)" << "" << "30";
        QTest::newRow("interval fraction") << "Sync every (seconds)" << "1.5" << "30";
        QTest::newRow("interval zero") << "Sync every (seconds)" << "0" << "0";
        QTest::newRow("interval negative") << "Sync every (seconds)" << "-5" << "-5";
        QTest::newRow("interval plus sign") << "Sync every (seconds)" << "+12" << "12";
        QTest::newRow("happy empty") << "Shares happy" << "" << "2";
        QTest::newRow("needed 7") << "Shares needed" << "7" << "7";
        QTest::newRow("needed letters") << "Shares needed" << "x" << "2";
        QTest::newRow("total letters") << "Shares total" << "three" << "3";
        QTest::newRow("local folder trimmed") << "Local folder" << "  /data/My Files  " << "/data/My Files";
        QTest::newRow("local folder emptied") << "Local folder" << "   " << "";
        QTest::newRow("furl trimmed") << "Introducer FURL" << "\tpb://x@y:1/introducer \n" << "pb://x@y:1/introducer";
        QTest::newRow("tahoe folder") << "Tahoe folder name" << " Photos " << "Photos";
        QTest::newRow("gateway url") << "Gateway URL" << " http://127.0.0.1:9999 " << "http://127.0.0.1:9999";
        QTest::newRow("node dir") << "Gateway data directory" << " /srv/node " << "/srv/node";
    }
    void collectReadsEachField()
    {
        QFETCH(QString, label);
        QFETCH(QString, typed);
        QFETCH(QString, saved);
        Screen s;
        s.type(label, typed);
        const AppSettings out = s.save();
        const QHash<QString, QString> got{
            {"Local folder", out.localDirectory()},
            {"Tahoe folder name", out.tahoeFolder()},
            {"Sync every (seconds)", QString::number(out.syncIntervalSeconds())},
            {"Introducer FURL", out.introducerFurl()},
            {"Shares needed", QString::number(out.sharesNeeded())},
            {"Shares happy", QString::number(out.sharesHappy())},
            {"Shares total", QString::number(out.sharesTotal())},
            {"Gateway URL", out.gatewayUrl()},
            {"Gateway data directory", out.gatewayDataDir()},
        };
        QCOMPARE(got.value(label), saved);
        // Only that field changed.
        for (auto it = got.cbegin(); it != got.cend(); ++it)
            if (it.key() != label)
                QCOMPARE(it.value(), Screen().field(it.key())->text());
    }

    void sharesNeedNoRelation()
    {
        Screen s;
        s.type("Shares needed", "7");
        s.type("Shares total", "3");
        const AppSettings out = s.save();
        QCOMPARE(out.sharesNeeded(), 7);
        QCOMPARE(out.sharesTotal(), 3);
    }

    void saveIsDisabledWhileSavingAndRunsOnce()
    {
        Screen s;
        s.gate.open = false;
        QPushButton *save = s.button("saveButton");
        save->click();
        QVERIFY(s.w->isSaving());
        QVERIFY(!save->isEnabled());
        QVERIFY(save->text().isEmpty());
        QVERIFY(!s.w->findChild<BusyIndicator *>("saveBusy")->isHidden());
        QVERIFY(s.button("cancelButton")->isEnabled());
        save->click();
        QTest::mouseClick(save, Qt::LeftButton);
        QCOMPARE(s.saved.size(), 1);

        s.gate.release();
        QVERIFY(waitUntil([&] { return !s.w->isSaving(); }));
        QVERIFY(save->isEnabled());
        QCOMPARE(save->text(), QStringLiteral("Save"));
        QVERIFY(s.w->findChild<BusyIndicator *>("saveBusy")->isHidden());
        QCOMPARE(s.saved.size(), 1);
    }

    void failedSaveReenablesSave()
    {
        Screen s;
        s.gate.fail = true;
        s.type("Tahoe folder name", "Kept");
        s.save();
        QCOMPARE(s.saved.size(), 1);
        QVERIFY(!s.w->isSaving());
        QVERIFY(s.button("saveButton")->isEnabled());
        QCOMPARE(s.field("Tahoe folder name")->text(), QStringLiteral("Kept"));
        s.gate.fail = false;
        s.save();
        QCOMPARE(s.saved.size(), 2);
    }

    void screenDestroyedDuringSave()
    {
        Screen s;
        s.gate.open = false;
        s.button("saveButton")->click();
        s.w.reset();
        s.gate.release();
        QTest::qWait(10);
        QCOMPARE(s.saved.size(), 1);
    }

    // Cancel (or Esc) puts every field and the switch back to the settings in force, so a
    // later Save cannot commit edits the user walked away from.
    void cancelPutsTheFieldsBack_data()
    {
        QTest::addColumn<bool>("byEscape");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Esc") << true;
    }
    void cancelPutsTheFieldsBack()
    {
        QFETCH(bool, byEscape);
        Screen s;
        s.w->show();
        auto *sw = s.w->findChild<QCheckBox *>("autoStartSwitch");
        QVERIFY(!sw->isChecked());
        sw->click();
        s.type("Tahoe folder name", "Typed then dropped");
        s.type("Shares total", "9");
        if (byEscape) {
            s.field("Shares total")->lineEdit()->setFocus();
            QTest::keyClick(s.field("Shares total")->lineEdit(), Qt::Key_Escape);
        } else {
            s.button("cancelButton")->click();
        }
        QCOMPARE(s.window.hides, 1);
        QVERIFY(s.saved.isEmpty());
        QVERIFY(!sw->isChecked());
        QCOMPARE(s.field("Tahoe folder name")->text(), QStringLiteral("Veltra"));
        QCOMPARE(s.field("Shares total")->text(), QStringLiteral("3"));
        QCOMPARE(s.save(), sample());

        // Back to what the shell holds now, not to what the screen was made with.
        const AppSettings newer = sample().copyWith({.tahoeFolder = QStringLiteral("Saved since")});
        s.w->setInputs(newer, {});
        s.type("Tahoe folder name", "again");
        s.button("cancelButton")->click();
        QCOMPARE(s.field("Tahoe folder name")->text(), QStringLiteral("Saved since"));
    }

    // Enter in a field presses Save.
    void enterSaves()
    {
        Screen s;
        s.w->show();
        s.type("Sync every (seconds)", "45");
        QTest::keyClick(s.field("Sync every (seconds)")->lineEdit(), Qt::Key_Return);
        QVERIFY(waitUntil([&] { return !s.saved.isEmpty() && !s.w->isSaving(); }));
        QCOMPARE(s.saved.last().syncIntervalSeconds(), 45);
    }

    // The state at the top, as the tray words it; the whole text as its tool tip.
    void statusShowsAtTheTop()
    {
        Screen s;
        auto *line = s.w->findChild<ElidedLabel *>("statusLine");
        QCOMPARE(line->text(), QStringLiteral("Idle"));
        const QString full = QStringLiteral("Connection refused (GET http://127.0.0.1:3456/uri/URI:DIR2:abc…/Veltra?t=json)");
        s.w->setStatus(SyncState(SyncStatus::error, full));
        QCOMPARE(line->text(), QStringLiteral("Can't reach the Tahoe gateway"));
        QCOMPARE(line->toolTip(), full);
    }

    // While a cycle runs, its progress stands above the activity too; after it, the line goes.
    void progressShowsAboveTheActivityWhileACycleRuns()
    {
        Screen s;
        auto *progress = s.w->findChild<ElidedLabel *>("progressLine");
        QVERIFY(progress && progress->isHidden());
        s.w->setStatus(SyncState(SyncStatus::syncing, std::nullopt, std::nullopt,
                                 SyncProgress{11, 340, QStringLiteral("Photos/beach.jpg")}));
        QVERIFY(!progress->isHidden());
        QCOMPARE(progress->text(), QStringLiteral("Syncing 12 of 340 — Photos/beach.jpg"));
        QCOMPARE(s.w->findChild<ElidedLabel *>("statusLine")->text(), progress->text());
        s.w->setStatus(SyncState::pausedState());
        QVERIFY(progress->isHidden());
        QCOMPARE(s.w->findChild<ElidedLabel *>("statusLine")->text(), QStringLiteral("Paused"));
    }

    // The start-at-login switch shows what the desktop holds, changes it at once, and follows
    // a change made elsewhere; Cancel does not undo it.
    void loginSwitchShowsTheTruth()
    {
        QTemporaryDir tmp;
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", tmp.path().toUtf8());
        AutostartEntry entry(QStringLiteral("/usr/bin/veltra"));
        Screen s;
        auto *box = s.w->findChild<QCheckBox *>("loginSwitch");
        QVERIFY(box && box->parentWidget()->isHidden()); // no login item given: no switch
        s.w->setLoginItem(&entry);
        QVERIFY(!box->parentWidget()->isHidden());
        QVERIFY(!box->isChecked());
        box->click();
        QVERIFY(box->isChecked());
#ifndef __APPLE__
        QVERIFY(QFile::exists(tmp.path() + QStringLiteral("/autostart/veltra.desktop")));
#endif
        s.button("cancelButton")->click();
        QVERIFY(entry.isEnabled());
        QVERIFY(QFile::remove(AutostartEntry::path())); // turned off elsewhere
        s.w->show();
        QVERIFY(!box->isChecked());
        s.w->hide();

        // A change the system refuses leaves the switch as the system has it.
        QFile blocker(tmp.path() + QStringLiteral("/autostart"));
        QVERIFY(QDir(tmp.path() + QStringLiteral("/autostart")).removeRecursively());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        box->click();
        QVERIFY(!box->isChecked());
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }

    // A transfer followed by the error that names its file reads as one failed row.
    void failedTransferReadsAsFailed()
    {
        const QList<SyncEvent> events{
            {SyncEventType::upload, "a.txt", today(9, 5)},
            {SyncEventType::error, "a.txt: TahoeException(500): refused", today(9, 5)},
            {SyncEventType::upload, "b.txt", today(9, 6)},
            {SyncEventType::download, "c.txt", today(9, 7)},
            {SyncEventType::error, "c.txt: TahoeException(410): gone", today(9, 7)},
        };
        Screen s(events);
        QCOMPARE(s.column("eventMessage"), (QStringList{"Download failed: c.txt: TahoeException(410): gone", "b.txt",
                                                        "Upload failed: a.txt: TahoeException(500): refused"}));
        QCOMPARE(s.column("eventSymbol"), (QStringList{"!", "↑", "!"}));
    }

    // The activity has a tab of its own: at the smallest window size at least three rows show.
    void activityShowsThreeRowsAtTheMinimumSize()
    {
        QList<SyncEvent> events;
        for (int i = 0; i < 10; ++i)
            events << SyncEvent(SyncEventType::upload, QStringLiteral("file %1.txt").arg(i), today(9, i));
        Screen s(events);
        s.w->resize(420, 500);
        s.w->show();
        auto *tabs = s.w->findChild<QTabWidget *>("tabs");
        QCOMPARE(tabs->tabText(0), QStringLiteral("Settings"));
        QCOMPARE(tabs->tabText(1), QStringLiteral("Activity"));
        tabs->setCurrentIndex(1);
        auto *view = s.w->findChild<QScrollArea *>("activityBody")->viewport();
        QVERIFY(waitUntil([&] { return view->height() > 0; }));
        int shown = 0;
        for (auto *tile : s.w->findChildren<QWidget *>(QStringLiteral("eventTile"))) {
            const QRect r(tile->mapTo(view, QPoint(0, 0)), tile->size());
            if (view->rect().contains(r))
                ++shown;
        }
        QVERIFY2(shown >= 3, qPrintable(QString::number(shown)));
    }

    // The two folders must stay apart; Save (and Enter) waits until they do.
    void syncFolderStaysApartFromTheNodeFolder_data() { FolderPairs::addRows(); }
    void syncFolderStaysApartFromTheNodeFolder()
    {
        QFETCH(QString, syncFolder);
        QFETCH(QString, nodeFolder);
        QFETCH(bool, refused);
        QTemporaryDir tmp;
        QVERIFY(FolderPairs::prepare(tmp));
        Screen s;
        s.w->show();
        s.type("Local folder", FolderPairs::spell(tmp, syncFolder));
        s.type("Gateway data directory", FolderPairs::spell(tmp, nodeFolder));
        auto *problem = s.w->findChild<QLabel *>("folderProblem");
        QCOMPARE(problem->isVisible(), refused);
        QCOMPARE(s.button("saveButton")->isEnabled(), !refused);
        if (!refused) {
            QCOMPARE(s.save().gatewayDataDir(), FolderPairs::spell(tmp, nodeFolder).trimmed());
            return;
        }
        QCOMPARE(problem->text(), FolderPairs::message());
        QTest::keyClick(s.field("Local folder")->lineEdit(), Qt::Key_Return);
        QVERIFY(s.saved.isEmpty());

        // Cancel puts the folders in force back, and with them a Save that works.
        s.button("cancelButton")->click();
        QVERIFY(!problem->isVisibleTo(s.w.get()));
        QVERIFY(s.button("saveButton")->isEnabled());
    }

    // Held deletions: a banner above the tabs gives the count and the first keys and asks; each
    // button hands its choice over once, and the banner goes until a new hold comes.
    void heldDeletionsBannerAsksForAChoice_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("choice");
        QTest::newRow("Delete on the grid") << "deleteHeldButton" << int(DeletionChoice::deleteOnGrid);
        QTest::newRow("Restore here") << "restoreHeldButton" << int(DeletionChoice::restoreHere);
    }
    void heldDeletionsBannerAsksForAChoice()
    {
        QFETCH(QString, button);
        QFETCH(int, choice);
        Screen s;
        s.w->show();
        QList<DeletionChoice> chosen;
        connect(s.w.get(), &SettingsWindow::deletionChoiceMade, [&](DeletionChoice c) { chosen << c; });
        auto *banner = s.w->findChild<QWidget *>("heldBanner");
        QVERIFY(!banner->isVisible());

        QStringList keys;
        for (int i = 0; i < 150; ++i)
            keys << QStringLiteral("photos/f%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        s.w->setHeldDeletions(HeldDeletions(keys));
        QVERIFY(banner->isVisible());
        QVERIFY(banner->geometry().bottom() < s.w->findChild<QTabWidget *>("tabs")->geometry().top());
        QCOMPARE(s.w->findChild<QLabel *>("heldTitle")->text(), QStringLiteral("Holding 150 deletions on the grid"));
        QStringList shown;
        for (auto *key : banner->findChildren<ElidedLabel *>("heldKey"))
            shown << key->text();
        QCOMPARE(shown, keys.mid(0, 5));
        QCOMPARE(s.w->findChild<QLabel *>("heldMore")->text(), QStringLiteral("and 145 more"));
        const QString deleteText = QStringLiteral("Delete on the grid");
        QCOMPARE(s.button("deleteHeldButton")->text(), deleteText);
        QCOMPARE(s.button("restoreHeldButton")->text(), QStringLiteral("Restore here"));
        QVERIFY(!s.button("deleteHeldButton")->isDefault() && !s.button("restoreHeldButton")->isDefault());

        // Rows added to a shown banner appear once the event loop has run.
        QVERIFY(waitUntil([&] { return s.w->findChild<QLabel *>("heldMore")->isVisible(); }));
        for (auto *key : banner->findChildren<ElidedLabel *>("heldKey"))
            QVERIFY(key->isVisible() && key->height() > 0);
        s.button(button.toLatin1().constData())->click();
        QCOMPARE(chosen, QList<DeletionChoice>{DeletionChoice(choice)});
        QVERIFY(!banner->isVisible());
        QVERIFY(s.saved.isEmpty());
        // The engine's hold, now with the choice made, does not ask again; a new hold does.
        s.w->setHeldDeletions(HeldDeletions(keys, DeletionChoice(choice)));
        QVERIFY(!banner->isVisible());
        s.w->setHeldDeletions(HeldDeletions({QStringLiteral("a.txt")}));
        QVERIFY(banner->isVisible());
        QCOMPARE(s.w->findChild<QLabel *>("heldTitle")->text(), QStringLiteral("Holding 1 deletion on the grid"));
        QVERIFY(!s.w->findChild<QLabel *>("heldMore"));
        s.w->setHeldDeletions({});
        QVERIFY(!banner->isVisible());
        QCOMPARE(chosen.size(), 1);
    }

    void browseReplacesOnlyItsField()
    {
        Screen s;
        s.picker.answer = QStringLiteral("/Volumes/Grid Node");
        s.button("browse:Gateway data directory")->click();
        QVERIFY(waitUntil([&] { return s.field("Gateway data directory")->text() == "/Volumes/Grid Node"; }));
        QCOMPARE(s.picker.titles, QStringList{"Select Gateway data directory"});
        QCOMPARE(s.picker.startFolders, QStringList{"/home/ann/node"}); // opens at the field's folder
        QCOMPARE(s.field("Local folder")->text(), QStringLiteral("/home/ann/Veltra"));

        s.picker.answer.reset();
        s.button("browse:Local folder")->click();
        QTest::qWait(10);
        QCOMPARE(s.picker.titles.last(), QStringLiteral("Select Local folder"));
        QCOMPARE(s.field("Local folder")->text(), QStringLiteral("/home/ann/Veltra"));
    }

    void noActivity()
    {
        Screen s;
        auto *none = s.w->findChild<QLabel *>("noActivity");
        QVERIFY(none);
        QCOMPARE(none->text(), QStringLiteral("No activity yet."));
        QVERIFY(s.w->findChildren<QWidget *>("eventTile").isEmpty());
    }

    void eventsNewestFirstWithSymbolsAndTimes()
    {
        const QList<SyncEvent> events{
            {SyncEventType::upload, "a.txt", today(9, 5)},
            {SyncEventType::download, "b/c.txt", today(0, 0)},
            {SyncEventType::delete_, "old.txt", today(17, 42)},
            {SyncEventType::error, "Gateway not reachable", today(23, 59)},
            {SyncEventType::info, "Created local directory: /x", today(12, 0)},
        };
        Screen s(events);
        QVERIFY(!s.w->findChild<QLabel *>("noActivity"));
        QCOMPARE(s.column("eventMessage"),
                 (QStringList{"Created local directory: /x", "Gateway not reachable", "old.txt", "b/c.txt", "a.txt"}));
        QCOMPARE(s.column("eventSymbol"), (QStringList{"i", "!", "✕", "↓", "↑"}));
        QCOMPARE(s.column("eventTime"), (QStringList{"12:00", "23:59", "17:42", "00:00", "09:05"}));
    }

    void redrawTakesNewEventsButKeepsFields()
    {
        Screen s;
        s.type("Tahoe folder name", "Edited");
        const AppSettings other = sample().copyWith({.tahoeFolder = QStringLiteral("FromShell")});
        s.w->setInputs(other, {SyncEvent(SyncEventType::upload, "new.txt")});
        QCOMPARE(s.column("eventMessage"), QStringList{"new.txt"});
        QCOMPARE(s.field("Tahoe folder name")->text(), QStringLiteral("Edited"));
        s.w->setInputs(other, {});
        QVERIFY(s.w->findChild<QLabel *>("noActivity"));
    }

    // The real picker: a non-blocking dialog whose answer (or cancel) resumes the caller.
    void qtFolderPickerAnswersAndCancels()
    {
        QTemporaryDir dir;
        QtFolderPicker picker;
        auto findDialog = [] {
            for (auto *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                    return d;
            return static_cast<QFileDialog *>(nullptr);
        };

        std::optional<std::optional<QString>> chosen;
        auto task = pickInto(picker, QStringLiteral("Select Local folder"), &chosen);
        QVERIFY(waitUntil([&] { return findDialog() != nullptr; }));
        QFileDialog *dialog = findDialog();
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Select Local folder"));
        dialog->setDirectory(dir.path());
        dialog->selectFile(dir.path());
        QMetaObject::invokeMethod(dialog, "accept");
        QVERIFY(waitUntil([&] { return chosen.has_value(); }));
        QCOMPARE(chosen->value_or(QString()), dir.path());

        chosen.reset();
        auto again = pickInto(picker, QString(), &chosen);
        QVERIFY(waitUntil([&] { return findDialog() != nullptr; }));
        findDialog()->reject();
        QVERIFY(waitUntil([&] { return chosen.has_value(); }));
        QCOMPARE(*chosen, std::nullopt);
    }

    // A gateway's error page can span lines; the row shows the first one only, marked as cut.
    void messageWithLineBreaksShowsItsFirstLine()
    {
        const QString page = QStringLiteral("TahoeException(500): Exception\nTraceback (most recent call last):\n"
                                            "  File \"defer.py\", line 857");
        Screen s({SyncEvent(SyncEventType::error, page)});
        s.w->show();
        s.w->findChild<QTabWidget *>("tabs")->setCurrentIndex(1);
        auto *message = s.w->findChild<ElidedLabel *>("eventMessage");
        QVERIFY(waitUntil([&] { return message->width() > 0; }));
        const QString shown = message->shownText();
        QVERIFY2(!shown.contains(QLatin1Char('\n')), qPrintable(shown));
        QVERIFY2(shown.startsWith(QStringLiteral("TahoeException(500): Exception")), qPrintable(shown));
        QVERIFY(shown.endsWith(QStringLiteral("…")));
        QCOMPARE(message->sizeHint().height(), message->fontMetrics().height());
        QCOMPARE(message->toolTip(), page);
    }

    void longMessageIsCutWithEllipsis()
    {
        const QString longName = QString(200, QLatin1Char('x')) + QStringLiteral(".txt");
        Screen s({SyncEvent(SyncEventType::upload, longName)});
        s.w->show();
        s.w->findChild<QTabWidget *>("tabs")->setCurrentIndex(1);
        auto *message = s.w->findChild<ElidedLabel *>("eventMessage");
        QVERIFY(waitUntil([&] { return message->width() > 0; }));
        QVERIFY(message->width() < message->fontMetrics().horizontalAdvance(longName));
        QVERIFY(message->shownText().endsWith(QStringLiteral("…")));
    }
};

QTEST_MAIN(TstSettingsWindow)
#include "tst_settings_window.moc"
