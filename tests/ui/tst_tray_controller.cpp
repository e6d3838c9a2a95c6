#include "fake_tray_icon.h"
#include "test_support.h"
#include "tray/qt_tray_icon.h"
#include "tray/tray_manager.h"

#include <QApplication>
#include <QMenu>
#include <QTest>

Q_DECLARE_METATYPE(SyncStatus)
Q_DECLARE_METATYPE(std::optional<QString>)

class TstTrayController : public QObject {
    Q_OBJECT
private slots:
    void initShowsIdleIconTooltipAndMenu()
    {
        FakeTrayIcon icon;
        TrayController tray(icon);
        QVERIFY(runTask(tray.init()).finished);
        QCOMPARE(icon.icon, QStringLiteral("assets/tray_idle.png"));
        QCOMPARE(icon.toolTip, QStringLiteral("Veltra"));
        const QList<TrayMenuEntry> expected{
            TrayMenuEntry::item("status", QStringLiteral("Veltra — Idle"), false),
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
        QTest::newRow("idle ignores its message") << SyncStatus::idle << std::optional<QString>("whatever")
                                                  << "assets/tray_idle.png" << QStringLiteral("Veltra — Idle");
        QTest::newRow("syncing, no message") << SyncStatus::syncing << std::optional<QString>() << syncingIcon
                                             << QStringLiteral("Veltra — Syncing…");
        QTest::newRow("syncing with message") << SyncStatus::syncing << std::optional<QString>("3 files")
                                              << syncingIcon << QStringLiteral("Veltra — 3 files");
        QTest::newRow("error with message") << SyncStatus::error << std::optional<QString>("Gateway not reachable")
                                            << "assets/tray_error.png" << QStringLiteral("Veltra — Gateway not reachable");
        QTest::newRow("error, no message") << SyncStatus::error << std::optional<QString>() << "assets/tray_error.png"
                                           << QStringLiteral("Veltra — Error");
        QTest::newRow("error, empty message") << SyncStatus::error << std::optional<QString>(QString())
                                              << "assets/tray_error.png" << QStringLiteral("Veltra — ");
    }
    void stateShowsIconAndStatusLine()
    {
        QFETCH(SyncStatus, status);
        QFETCH(std::optional<QString>, message);
        QFETCH(QString, icon);
        QFETCH(QString, line);
        FakeTrayIcon fake;
        TrayController tray(fake);
        QVERIFY(runTask(tray.init()).finished);
        QVERIFY(runTask(tray.updateState(SyncState(status, message))).finished);
        QCOMPARE(fake.icon, icon);
        QCOMPARE(fake.statusLine(), line);
        QCOMPARE(fake.menu.size(), 6);
        QVERIFY(!fake.menu.first().enabled);
    }

    void quickUpdatesEndOnTheLatest()
    {
        FakeTrayIcon fake;
        TrayController tray(fake);
        runTask(tray.init());
        tray.updateState(SyncState::syncingState());
        tray.updateState(SyncState(SyncStatus::error, QStringLiteral("boom")));
        tray.updateState(SyncState::idleState());
        QVERIFY(waitUntil([&] { return fake.statusLine() == QStringLiteral("Veltra — Idle"); }));
        QCOMPARE(fake.icon, QStringLiteral("assets/tray_idle.png"));
    }

    void pressesOpenTheMenuReleasesDoNothing()
    {
        FakeTrayIcon fake;
        TrayController tray(fake);
        runTask(tray.init());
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
    }
    void menuClickRunsItsSlot()
    {
        QFETCH(QString, key);
        QFETCH(QString, ran);
        FakeTrayIcon fake;
        TrayController tray(fake);
        runTask(tray.init());
        QStringList log;
        tray.onOpenFolder = [&] { log << "folder"; };
        tray.onOpenSettings = [&] { log << "settings"; };
        tray.onQuit = [&] { log << "quit"; };
        fake.click(key);
        QCOMPARE(log, QStringList{ran});
        // Items that are not actions do nothing.
        TrayMenuEntry other = TrayMenuEntry::item("status", "x");
        tray.onTrayMenuItemClick(other);
        tray.onTrayMenuItemClick(TrayMenuEntry::item("unknown", "x"));
        QCOMPARE(log, QStringList{ran});
    }

    void emptySlotsDoNothing()
    {
        FakeTrayIcon fake;
        TrayController tray(fake);
        runTask(tray.init());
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
        runTask(tray.init());
        runTask(tray.init());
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
        runTask(tray.init());
        int quits = 0;
        tray.onQuit = [&] { ++quits; };
        QVERIFY(runTask(tray.dispose()).finished);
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
        QVERIFY(runTask(tray.init()).finished);
        QVERIFY(runTask(tray.init()).finished);
        QVERIFY(runTask(tray.updateState(SyncState::syncingState())).finished);
        QCOMPARE(log.lines.filter("no system tray").size(), 1);

        const auto actions = qtIcon.menu()->actions();
        QCOMPARE(actions.size(), 6);
        QCOMPARE(actions.at(0)->text(), QStringLiteral("Veltra — Syncing…"));
        QVERIFY(!actions.at(0)->isEnabled());
        QVERIFY(actions.at(1)->isSeparator());
        int quits = 0;
        tray.onQuit = [&] { ++quits; };
        actions.at(5)->trigger();
        QCOMPARE(quits, 1);
        QVERIFY(runTask(tray.dispose()).finished);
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
