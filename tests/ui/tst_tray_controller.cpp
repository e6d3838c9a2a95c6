#include "fake_tray_icon.h"
#include "test_support.h"
#include "tray/qt_tray_icon.h"
#include "tray/tray_manager.h"

#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTest>

using namespace veltra;

Q_DECLARE_METATYPE(SyncStatus)
Q_DECLARE_METATYPE(SyncProgress)
Q_DECLARE_METATYPE(std::optional<QString>)

class TstTrayController : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(useNonUtcTimeZone()); }

    void initShowsIdleIconTooltipAndMenu()
    {
        FakeTrayIcon icon;
        TrayController tray(icon);
        tray.init();
        QCOMPARE(icon.icon, QStringLiteral("assets/tray_idle.png"));
        QCOMPARE(icon.toolTip, QStringLiteral("Veltra"));
        const QList<TrayMenuEntry> expected{
            TrayMenuEntry::item("status", QStringLiteral("Veltra — Idle"), false),
            TrayMenuEntry::separator(),
            TrayMenuEntry::item("sync_now", "Sync now"),
            TrayMenuEntry::item("pause", "Pause syncing"),
            TrayMenuEntry::separator(),
            TrayMenuEntry::item("open_folder", "Open Sync Folder"),
            TrayMenuEntry::item("settings", QStringLiteral("Settings…")),
            TrayMenuEntry::separator(),
            TrayMenuEntry::item("quit", "Quit"),
        };
        QCOMPARE(icon.menu, expected);
    }

    void stateShowsIconAndStatusLine_data()
    {
        QTest::addColumn<SyncStatus>("status");
        QTest::addColumn<std::optional<QString>>("message");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("line");
        const QString syncingIcon = "assets/tray_syncing.png";
        QTest::newRow("starting, no message") << SyncStatus::startingGateway << std::optional<QString>()
                                              << syncingIcon << QStringLiteral("Veltra — Starting gateway…");
        QTest::newRow("starting with progress") << SyncStatus::startingGateway
                                                << std::optional<QString>(QStringLiteral("Creating root directory…"))
                                                << syncingIcon << QStringLiteral("Veltra — Creating root directory…");
        QTest::newRow("idle") << SyncStatus::idle << std::optional<QString>() << "assets/tray_idle.png"
                              << QStringLiteral("Veltra — Idle");
        QTest::newRow("idle with a note from the cycle")
            << SyncStatus::idle << std::optional<QString>("Kept both versions of a.txt") << "assets/tray_idle.png"
            << QStringLiteral("Veltra — Kept both versions of a.txt");
        QTest::newRow("syncing, no message") << SyncStatus::syncing << std::optional<QString>() << syncingIcon
                                             << QStringLiteral("Veltra — Syncing…");
        QTest::newRow("syncing with message") << SyncStatus::syncing << std::optional<QString>("3 files")
                                              << syncingIcon << QStringLiteral("Veltra — 3 files");
        QTest::newRow("error with message") << SyncStatus::error << std::optional<QString>("Gateway not reachable")
                                            << "assets/tray_error.png" << QStringLiteral("Veltra — Gateway not reachable");
        QTest::newRow("error, no message") << SyncStatus::error << std::optional<QString>() << "assets/tray_error.png"
                                           << QStringLiteral("Veltra — Error");
        QTest::newRow("error, empty message") << SyncStatus::error << std::optional<QString>(QString())
                                              << "assets/tray_error.png" << QStringLiteral("Veltra — Error");
        QTest::newRow("paused") << SyncStatus::paused << std::optional<QString>() << "assets/tray_paused.png"
                                << QStringLiteral("Veltra — Paused");
        QTest::newRow("progress on two lines") << SyncStatus::startingGateway
                                               << std::optional<QString>(QStringLiteral("Starting gateway…\nattempt 2"))
                                               << syncingIcon << QStringLiteral("Veltra — Starting gateway… …");
    }
    void stateShowsIconAndStatusLine()
    {
        QFETCH(SyncStatus, status);
        QFETCH(std::optional<QString>, message);
        QFETCH(QString, icon);
        QFETCH(QString, line);
        FakeTrayIcon fake;
        TrayController tray(fake);
        tray.init();
        tray.updateState(SyncState(status, message));
        QCOMPARE(fake.icon, icon);
        QCOMPARE(fake.statusLine(), line);
        QCOMPARE(fake.menu.size(), 9);
        QVERIFY(!fake.menu.first().enabled);
    }

    // The status line says in words what went wrong and when the next try is, within about
    // 50 characters; the whole text is for the activity and the debug log.
    void errorLineIsShortAndSaysWhenTheNextTryIs_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QDateTime>("retryAt");
        QTest::addColumn<QString>("line");
        // Handed over in UTC, shown in local time (the zone is not UTC here).
        const QDateTime at1405 = QDateTime(QDate::currentDate(), QTime(14, 5, 30)).toUTC();
        QTest::newRow("refused, retry armed")
            << QStringLiteral("Connection refused (GET http://127.0.0.1:3456/uri/URI:DIR2:6vz4abcdefghijkl…/Veltra?t=json)")
            << at1405 << QStringLiteral("Can't reach the Tahoe gateway — retrying at 14:05");
        QTest::newRow("external gateway down, no retry")
            << QStringLiteral("Gateway is not responding at http://127.0.0.1:3456.\nPlease start your Tahoe gateway "
                              "manually, or enable \"Auto-start gateway\" in Settings.")
            << QDateTime() << QStringLiteral("Can't reach the Tahoe gateway");
        QTest::newRow("grid without servers")
            << QStringLiteral("TahoeException(410): UnrecoverableFileError: the directory could not be read") << at1405
            << QStringLiteral("No storage servers reachable — retrying at 14:05");
        QTest::newRow("root directory refused keeps its words")
            << QStringLiteral("The grid has no storage servers reachable — check the introducer FURL and your connection")
            << QDateTime() << QStringLiteral("The grid has no storage servers reachable — check the introducer FURL and your connection");
        QTest::newRow("disk full")
            << QStringLiteral("Cannot write Photos/beach.jpg: No space left on device") << at1405
            << QStringLiteral("The disk is full — retrying at 14:05");
        QTest::newRow("anything else: first line, cut")
            << QStringLiteral("TahoeException(500): The folder Photos/2024/holiday/beach could not be listed\npage")
            << at1405 << QStringLiteral("The folder Photos/2024/holida… — retrying at 14:05");
        QTest::newRow("short text as it is") << QStringLiteral("Holding 12 deletions — open Settings to confirm")
                                             << QDateTime() << QStringLiteral("Holding 12 deletions — open Settings to confirm");
    }
    void errorLineIsShortAndSaysWhenTheNextTryIs()
    {
        QFETCH(QString, message);
        QFETCH(QDateTime, retryAt);
        QFETCH(QString, line);
        FakeTrayIcon fake;
        TrayController tray(fake);
        tray.init();
        const auto retry = retryAt.isValid() ? std::optional<QDateTime>(retryAt) : std::nullopt;
        tray.updateState(SyncState(SyncStatus::error, message, retry));
        QCOMPARE(fake.statusLine(), QStringLiteral("Veltra — ") + line);
        if (!line.contains(QStringLiteral("introducer")))
            QVERIFY(line.size() <= 50);
    }

    void quickUpdatesEndOnTheLatest()
    {
        FakeTrayIcon fake;
        TrayController tray(fake);
        tray.init();
        tray.updateState(SyncState::syncingState());
        tray.updateState(SyncState(SyncStatus::error, QStringLiteral("boom")));
        tray.updateState(SyncState::idleState());
        QVERIFY(waitUntil([&] { return fake.statusLine() == QStringLiteral("Veltra — Idle"); }));
        QCOMPARE(fake.icon, QStringLiteral("assets/tray_idle.png"));
    }

    // The menu is built once: a state change edits the status line (and the icon) in place,
    // and repeating a state sends nothing.
    void stateChangesEditTheMenuInPlace()
    {
        FakeTrayIcon fake;
        TrayController tray(fake);
        tray.init();
        QCOMPARE(fake.menusSet, 1);
        QCOMPARE(fake.iconsSet, 1);
        tray.updateState(SyncState::syncingState());
        tray.updateState(SyncState::idleState());
        tray.updateState(SyncState::idleState());
        tray.updateState(SyncState(SyncStatus::error, QStringLiteral("Error")));
        QCOMPARE(fake.menusSet, 1);
        QCOMPARE(fake.itemUpdates, 3);
        QCOMPARE(fake.iconsSet, 4);
        QCOMPARE(fake.statusLines, (QStringList{QStringLiteral("Veltra — Idle"), QStringLiteral("Veltra — Syncing…"),
                                                QStringLiteral("Veltra — Idle"), QStringLiteral("Veltra — Error")}));
        QCOMPARE(fake.menu.size(), 9);
        fake.click("quit"); // the items still answer
    }

    // A real QMenu, open on screen, across two state changes: it stays open, keeps its items
    // (and so the one under the pointer) and shows the new status.
    void openMenuStaysOpenAcrossStateChanges()
    {
        QtTrayIcon qtIcon;
        TrayController tray(qtIcon);
        tray.init();
        QMenu *menu = qtIcon.menu();
        menu->popup(QPoint(40, 40));
        QVERIFY(waitUntil([&] { return menu->isVisible(); }));
        const QList<QAction *> before = menu->actions();
        menu->setActiveAction(before.at(6)); // "Settings…", on the way to it
        QPointer<QAction> settings(before.at(6));

        tray.updateState(SyncState::syncingState());
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Veltra — Syncing…"));
        tray.updateState(SyncState::idleState());
        QTest::qWait(50);
        QVERIFY(menu->isVisible());
        QCOMPARE(menu->actions(), before);
        QVERIFY(settings);
        QCOMPARE(menu->activeAction(), settings.data());
        QCOMPARE(menu->actions().at(0)->text(), QStringLiteral("Veltra — Idle"));

        int opened = 0;
        tray.onOpenSettings = [&] { ++opened; };
        settings->trigger();
        QCOMPARE(opened, 1);
        menu->hide();
        tray.dispose();
    }

    // Opened by a tray at the screen's right edge, the menu stays on screen when its status line
    // grows while it is open.
    void openMenuStaysOnScreenWhenItsLineGrows()
    {
        QtTrayIcon qtIcon;
        TrayController tray(qtIcon);
        tray.init();
        QMenu *menu = qtIcon.menu();
        const QRect screen = menu->screen()->availableGeometry();
        menu->popup(QPoint(screen.right() - menu->sizeHint().width() - 2, screen.top() + 40));
        QVERIFY(waitUntil([&] { return menu->isVisible(); }));
        const SyncState failing(SyncStatus::error, QStringLiteral("Connection refused (GET http://127.0.0.1:3456/x)"),
                                QDateTime::currentDateTime().addSecs(60));
        tray.updateState(failing);
        QTest::qWait(50);
        QVERIFY(menu->isVisible());
        QVERIFY(menu->width() > 200);
        QVERIFY2(screen.contains(menu->geometry()), qPrintable(QStringLiteral("menu at %1,%2 %3x%4")
                                                                   .arg(menu->x()).arg(menu->y())
                                                                   .arg(menu->width()).arg(menu->height())));
        menu->hide();
        tray.dispose();
    }

    void pressesOpenTheMenuReleasesDoNothing()
    {
        FakeTrayIcon fake;
        TrayController tray(fake);
        tray.init();
        fake.press(TrayMouseButton::primary);
        QCOMPARE(fake.popUps, 1);
        fake.press(TrayMouseButton::secondary);
        QCOMPARE(fake.popUps, 2);
        fake.release(TrayMouseButton::primary);
        fake.release(TrayMouseButton::secondary);
        QCOMPARE(fake.popUps, 2);
    }

    void menuClickRunsItsSlot_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("ran");
        QTest::newRow("open folder") << "open_folder" << "folder";
        QTest::newRow("settings") << "settings" << "settings";
        QTest::newRow("quit") << "quit" << "quit";
        QTest::newRow("sync now") << "sync_now" << "sync now";
        QTest::newRow("pause") << "pause" << "pause";
    }
    void menuClickRunsItsSlot()
    {
        QFETCH(QString, key);
        QFETCH(QString, ran);
        FakeTrayIcon fake;
        TrayController tray(fake);
        tray.init();
        QStringList log;
        tray.onOpenFolder = [&] { log << "folder"; };
        tray.onOpenSettings = [&] { log << "settings"; };
        tray.onQuit = [&] { log << "quit"; };
        tray.onSyncNow = [&] { log << "sync now"; };
        tray.onPause = [&] { log << "pause"; };
        tray.onResume = [&] { log << "resume"; };
        fake.click(key);
        QCOMPARE(log, QStringList{ran});
        // Items that are not actions do nothing.
        TrayMenuEntry other = TrayMenuEntry::item("status", "x");
        tray.onTrayMenuItemClick(other);
        tray.onTrayMenuItemClick(TrayMenuEntry::item("unknown", "x"));
        QCOMPARE(log, QStringList{ran});
    }

    // Paused, the same item resumes, Sync now waits for that, and the menu changes in place
    // (an open menu stays open).
    void pauseItemFollowsThePausedFlag()
    {
        FakeTrayIcon fake;
        TrayController tray(fake);
        tray.init();
        QStringList log;
        tray.onSyncNow = [&] { log << "sync now"; };
        tray.onPause = [&] {
            log << "pause";
            tray.setPaused(true);
        };
        tray.onResume = [&] {
            log << "resume";
            tray.setPaused(false);
        };
        fake.click("pause");
        tray.updateState(SyncState::pausedState());
        const auto item = [&](const char *key) {
            for (const TrayMenuEntry &e : fake.menu)
                if (e.key == QLatin1String(key))
                    return e;
            return TrayMenuEntry();
        };
        QCOMPARE(item("pause").label, QStringLiteral("Resume syncing"));
        QVERIFY(!item("sync_now").enabled);
        QCOMPARE(fake.statusLine(), QStringLiteral("Veltra — Paused"));
        QCOMPARE(fake.icon, QStringLiteral("assets/tray_paused.png"));
        fake.click("sync_now"); // disabled: no click
        fake.click("pause");
        QCOMPARE(item("pause").label, QStringLiteral("Pause syncing"));
        QVERIFY(item("sync_now").enabled);
        fake.click("sync_now");
        QCOMPARE(log, (QStringList{"pause", "resume", "sync now"}));
        QCOMPARE(fake.menusSet, 1);
        // Nothing to sync with while the gateway starts.
        tray.updateState(SyncState(SyncStatus::startingGateway));
        QVERIFY(!item("sync_now").enabled);
    }

    // While a cycle transfers, the status line counts the transfers and names the file.
    void progressLine_data()
    {
        QTest::addColumn<SyncProgress>("progress");
        QTest::addColumn<QString>("line");
        const auto p = [](qsizetype done, qsizetype total, QString key, qint64 bytesDone = 0, qint64 bytesTotal = 0) {
            return SyncProgress{done, total, std::move(key), bytesDone, bytesTotal};
        };
        constexpr qint64 mib = 1024 * 1024;
        QTest::newRow("first of many") << p(0, 340, "Photos/beach.jpg") << QStringLiteral("Syncing 1 of 340 — Photos/beach.jpg");
        QTest::newRow("twelfth") << p(11, 340, "Photos/beach.jpg") << QStringLiteral("Syncing 12 of 340 — Photos/beach.jpg");
        QTest::newRow("all done never counts past the total") << p(5, 5, "e.txt") << QStringLiteral("Syncing 5 of 5 — e.txt");
        QTest::newRow("no file yet") << p(0, 3, QString()) << QStringLiteral("Syncing 1 of 3");
        QTest::newRow("long name loses its middle")
            << p(2, 9, "Projects/2026/Client presentations/Final version/slides-final-v7.pdf")
            << QStringLiteral("Syncing 3 of 9 — Projects/2026/Clien…/slides-final-v7.pdf");
        QTest::newRow("forty characters stay whole")
            << p(0, 1, QString(40, u'x')) << QStringLiteral("Syncing 1 of 1 — ") + QString(40, u'x');
        QTest::newRow("surrogate pair is never split")
            << p(0, 1, QString(19, u'a') + QStringLiteral("😀😀") + QString(19, u'b'))
            << QStringLiteral("Syncing 1 of 1 — ") + QString(19, u'a') + QStringLiteral("…") + QString(19, u'b');
        QTest::newRow("surrogate pair at the head's cut goes whole")
            << p(0, 1, QString(18, u'a') + QStringLiteral("😀") + QString(21, u'b'))
            << QStringLiteral("Syncing 1 of 1 — ") + QString(18, u'a') + QStringLiteral("…") + QString(20, u'b');
        QTest::newRow("large file shows its percentage")
            << p(2, 5, "video.mp4", 21 * mib, 50 * mib) << QStringLiteral("Syncing 3 of 5 — video.mp4 (42 %)");
        QTest::newRow("large file not begun") << p(2, 5, "video.mp4", 0, 50 * mib) << QStringLiteral("Syncing 3 of 5 — video.mp4 (0 %)");
        QTest::newRow("small file shows none") << p(2, 5, "note.txt", 100, 3 * mib) << QStringLiteral("Syncing 3 of 5 — note.txt");
        QTest::newRow("size unknown shows none") << p(2, 5, "video.mp4", 21 * mib, 0) << QStringLiteral("Syncing 3 of 5 — video.mp4");
        QTest::newRow("more than announced stays at 100") << p(0, 1, "grew.bin", 9 * mib, 8 * mib)
                                                           << QStringLiteral("Syncing 1 of 1 — grew.bin (100 %)");
    }
    void progressLine()
    {
        QFETCH(SyncProgress, progress);
        QFETCH(QString, line);
        FakeTrayIcon fake;
        TrayController tray(fake);
        tray.init();
        tray.updateState(SyncState(SyncStatus::syncing, std::nullopt, std::nullopt, progress));
        QCOMPARE(fake.statusLine(), QStringLiteral("Veltra — ") + line);
        QCOMPARE(fake.icon, QStringLiteral("assets/tray_syncing.png"));
    }

    void emptySlotsDoNothing()
    {
        FakeTrayIcon fake;
        TrayController tray(fake);
        tray.init();
        fake.click("open_folder");
        fake.click("settings");
        fake.click("quit");
        int quits = 0;
        tray.onQuit = [&] { ++quits; };
        fake.click("quit");
        QCOMPARE(quits, 1);
    }

    void secondInitDoesNotDoubleEvents()
    {
        FakeTrayIcon fake;
        TrayController tray(fake);
        tray.init();
        tray.init();
        int quits = 0;
        tray.onQuit = [&] { ++quits; };
        fake.click("quit");
        fake.press(TrayMouseButton::primary);
        QCOMPARE(quits, 1);
        QCOMPARE(fake.popUps, 1);
    }

    void disposeStopsListeningAndRemovesIcon()
    {
        FakeTrayIcon fake;
        TrayController tray(fake);
        tray.init();
        int quits = 0;
        tray.onQuit = [&] { ++quits; };
        tray.dispose();
        QVERIFY(fake.destroyed);
        fake.click("quit");
        QCOMPARE(quits, 0);
    }

    // The offscreen platform has no system tray: the real icon logs once and carries on,
    // and its menu still reports clicks by key.
    void qtTrayWithoutSystemTrayKeepsRunning()
    {
        LogCapture log;
        QtTrayIcon qtIcon;
        TrayController tray(qtIcon);
        tray.init();
        tray.init();
        tray.updateState(SyncState::syncingState());
        QCOMPARE(log.lines.filter("no system tray").size(), 1);

        const auto actions = qtIcon.menu()->actions();
        QCOMPARE(actions.size(), 9);
        QCOMPARE(actions.at(0)->text(), QStringLiteral("Veltra — Syncing…"));
        QVERIFY(!actions.at(0)->isEnabled());
        QVERIFY(actions.at(1)->isSeparator());
        int quits = 0;
        tray.onQuit = [&] { ++quits; };
        actions.at(8)->trigger();
        QCOMPARE(quits, 1);
        tray.dispose();
    }

    // A "&" in a status is shown as itself, not taken as a shortcut marker.
    void ampersandInAStatusShowsAsItself()
    {
        QtTrayIcon qtIcon;
        TrayController tray(qtIcon);
        tray.init();
        const QString progress = QStringLiteral("POST /uri?t=mkdir&replace=true, R&D");
        tray.updateState(SyncState(SyncStatus::startingGateway, progress));
        const QAction *status = qtIcon.menu()->actions().at(0);
        QCOMPARE(status->iconText(), QStringLiteral("Veltra — ") + progress);
        QVERIFY(QKeySequence::mnemonic(status->text()).isEmpty());
        // A new installation builds the whole menu afresh from the same state: escaped there too.
        tray.dispose();
        tray.init();
        status = qtIcon.menu()->actions().at(0);
        QCOMPARE(status->iconText(), QStringLiteral("Veltra — ") + progress);
        QVERIFY(QKeySequence::mnemonic(status->text()).isEmpty());
        tray.dispose();
    }

    void trayImagesAreCompiledIn()
    {
        QtTrayIcon qtIcon; // registers the images
        for (const char *name : {"assets/tray_idle.png", "assets/tray_syncing.png", "assets/tray_error.png"}) {
            const QImage img(QtTrayIcon::resourcePath(QString::fromLatin1(name)));
            QVERIFY2(!img.isNull(), name);
            QVERIFY(img.width() >= 32);
        }
    }
};

QTEST_MAIN(TstTrayController)
#include "tst_tray_controller.moc"
