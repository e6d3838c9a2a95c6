// The shell in-process: fake tray icon, window, folder picker, process launcher and
// preferences store; the chain runs for real against the stand-in node where it matters.
#include "../ui/fake_folder_picker.h"
#include "../ui/fake_tray_icon.h"
#include "../ui/fake_window.h"
#include "app/app_shell.h"
#include "app/process_launcher.h"
#include "app/shell_window.h"
#include "app/terminal_report.h"
#include "core/debug_log.h"
#include "env_guard.h"
#include "services/gateway/external_gateway_manager.h"
#include "services/gateway/gateway_exception.h"
#include "services/gateway/managed_gateway_manager.h"
#include "services/settings/login_item.h"
#include "services/settings/preferences_store.h"
#include "services/sync/sync_engine.h"
#include "standin_node.h"
#include "test_http_client.h"
#include "test_support.h"
#include "tray/tray_icon.h"
#include "tray/tray_manager.h"
#include "ui/first_run_wizard.h"
#include "ui/folder_picker.h"
#include "ui/outlined_field.h"
#include "ui/settings_window.h"

#include <QAbstractButton>
#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <csignal>

using namespace veltra;

namespace {

class Gate : public QObject {
    Q_OBJECT
public:
    bool closed = false;
    void open()
    {
        closed = false;
        emit opened();
    }
signals:
    void opened();
};

// The store's contents live with the test, so they outlive a shell that is torn down.
struct StoreData {
    QHash<QString, PreferenceValue> values;
    QStringList writtenKeys;
    int writes = 0; // whole-record writes
};

class FakeStore : public PreferencesStore {
public:
    explicit FakeStore(StoreData *data) : _data(data) {}

    std::optional<PreferenceValue> read(const QString &key) override
    {
        const auto it = _data->values.constFind(key);
        if (it == _data->values.constEnd())
            return std::nullopt;
        return *it;
    }

    void writeAll(const PreferenceValues &values) override
    {
        ++_data->writes;
        for (const auto &[key, value] : values) {
            _data->values.insert(key, value);
            _data->writtenKeys << key;
        }
    }

    QString location() const override { return QStringLiteral("fake store"); }

private:
    StoreData *_data;
};

class FakeLoginItem : public LoginItem {
public:
    bool enabled = false;
    bool isEnabled() const override { return enabled; }
    bool setEnabled(bool on) override
    {
        enabled = on;
        return true;
    }
};

class FakeLauncher : public ProcessLauncher {
public:
    void launchDetached(const QString &program, const QStringList &arguments) override
    {
        launches << (QStringList{program} + arguments);
    }
    QList<QStringList> launches;
};

// A gateway manager with a script: progress texts, an optional hold before the last one,
// an optional failure at the end. Shutdowns are written to the shared event list.
class ScriptedGateway : public GatewayManager {
public:
    ScriptedGateway(QString name, QStringList *events) : _name(std::move(name)), _events(events) {}

    QStringList texts;
    Gate *holdBeforeLast = nullptr;
    std::optional<QString> failWith;
    // Fails with an error that is not the gateway's own kind.
    bool failForeign = false;

    QCoro::AsyncGenerator<QString> ensureRunning() override
    {
        const QStringList script = texts;
        Gate *hold = holdBeforeLast;
        const auto failure = failWith;
        const bool foreign = failForeign;
        for (qsizetype i = 0; i < script.size(); ++i) {
            if (hold && i == script.size() - 1 && hold->closed)
                co_await qCoro(hold, &Gate::opened);
            QString text = script[i];
            co_yield text;
        }
        if (failure && foreign)
            throw std::runtime_error(failure->toStdString());
        if (failure)
            throw GatewayException(*failure);
    }

    QCoro::Task<> shutdown() override
    {
        *_events << _name + QStringLiteral(" shut down");
        co_return;
    }

private:
    QString _name;
    QStringList *_events;
};

// The real managed manager, with its shutdown noted in the shared event list.
class RecordedGateway : public GatewayManager {
public:
    RecordedGateway(std::unique_ptr<GatewayManager> inner, QString name, QStringList *events)
        : _inner(std::move(inner)), _name(std::move(name)), _events(events)
    {
    }
    QCoro::AsyncGenerator<QString> ensureRunning() override { return _inner->ensureRunning(); }
    QCoro::Task<> shutdown() override
    {
        *_events << _name + QStringLiteral(" shut down");
        co_await _inner->shutdown();
    }

private:
    std::unique_ptr<GatewayManager> _inner;
    QString _name;
    QStringList *_events;
};

// Presses the button with this text on the wizard's current page.
bool pressOnPage(FirstRunWizard *wizard, const QString &text)
{
    auto *pages = wizard->findChildren<QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly).value(0);
    for (auto *b : pages ? pages->currentWidget()->findChildren<QPushButton *>() : QList<QPushButton *>())
        if (b->text() == text && b->isEnabled()) {
            b->click();
            return true;
        }
    return false;
}

bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// The root capability Veltra recorded in the node folder.
QByteArray rootCapOf(const QString &nodeDir)
{
    QFile aliases(nodeDir + QStringLiteral("/private/aliases"));
    if (!aliases.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : aliases.readAll().split('\n'))
        if (line.startsWith("tahoe: "))
            return line.mid(7).trimmed();
    return {};
}

void writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(content);
}

} // namespace

class TestAppShell : public QObject {
    Q_OBJECT

private:
    // One shell with its fakes; torn down at the end of each test.
    struct Rig {
        StoreData store;
        QStringList events;
        FakeTrayIcon *tray = nullptr;
        FakeWindow window;
        FakeFolderPicker picker;
        FakeLauncher launcher;
        FakeLoginItem loginItem;
        std::unique_ptr<FakeTrayIcon> trayOwner;
        std::unique_ptr<AppShell> shell;
        int exitStatus = -1;
        int gatewaysMade = 0;
        std::function<std::shared_ptr<GatewayManager>(const AppSettings &)> makeGateway;
        std::function<std::chrono::steady_clock::time_point()> clock;

        Rig()
        {
            trayOwner = std::make_unique<FakeTrayIcon>(&events);
            tray = trayOwner.get();
        }
        ~Rig()
        {
            shell.reset();
            // Let deferred deletions and the tray removal of teardown run before the fakes go.
            QTest::qWait(50);
        }

        void start()
        {
            ShellSeams seams;
            seams.store = std::make_unique<FakeStore>(&store);
            seams.trayIcon = tray;
            seams.window = &window;
            seams.folderPicker = &picker;
            seams.processLauncher = &launcher;
            seams.exitProcess = [this](int status) {
                exitStatus = status;
                events << QStringLiteral("exit %1").arg(status);
            };
            if (makeGateway)
                seams.makeGateway = [this](const AppSettings &s) {
                    ++gatewaysMade;
                    return makeGateway(s);
                };
            seams.clock = clock;
            seams.loginItem = &loginItem;
            shell = std::make_unique<AppShell>(std::move(seams));
        }

        bool trayInstalled() const { return tray->listeners.size() == 1 && !tray->icon.isEmpty(); }
        bool sawStatus(const QString &line) const { return tray->statusLines.contains(line); }
        // The chain is built and its engine is between cycles.
        bool chainIdle() const
        {
            return shell && shell->_engine && sawStatus(QStringLiteral("Veltra — Creating root directory…"))
                   && tray->statusLine() == QStringLiteral("Veltra — Idle") && !shell->_engine->isCycleRunning();
        }
    };

    QTemporaryDir _tmp;

    QString _path(const QString &name)
    {
        QDir().mkpath(_tmp.filePath(name));
        return _tmp.filePath(name);
    }

    // A node folder made by the stand-in's create-client, its gateway on `port`.
    QString _makeNode(const QString &name, quint16 port)
    {
        const QString dir = _tmp.filePath(name);
        QProcess create;
        create.start(standinTahoe(),
                     {QStringLiteral("create-client"), QStringLiteral("--introducer=pb://test@127.0.0.1:1/introducer"),
                      QStringLiteral("--webport=tcp:%1:interface=127.0.0.1").arg(port), dir});
        create.waitForFinished(30000);
        return dir;
    }

    static void configure(StoreData &store, const QString &localDir, const QString &nodeDir, const QString &gatewayUrl,
                          bool autoStart)
    {
        store.values.insert(QStringLiteral("local_directory"), localDir);
        store.values.insert(QStringLiteral("gateway_data_dir"), nodeDir);
        store.values.insert(QStringLiteral("gateway_url"), gatewayUrl);
        store.values.insert(QStringLiteral("auto_start_gateway"), autoStart);
        store.values.insert(QStringLiteral("sync_interval_seconds"), qint64(1));
        store.values.insert(QStringLiteral("introducer_furl"), QStringLiteral("pb://test@127.0.0.1:1/introducer"));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_tmp.isValid());
        // The managed gateway runs the `tahoe` found on the search path: the stand-in.
        qputenv("PATH", (standinTahoeDir() + u':' + qEnvironmentVariable("PATH")).toLocal8Bit());
        DebugLog::setEcho(false);
    }

    void bootRoutesUnconfiguredProgramsToTheWizard_data()
    {
        QTest::addColumn<bool>("withFurl");
        QTest::newRow("empty store") << false;
        QTest::newRow("FURL but no node folder") << true;
    }

    void bootRoutesUnconfiguredProgramsToTheWizard()
    {
        QFETCH(bool, withFurl);
        Rig rig;
        if (withFurl) {
            rig.store.values.insert(QStringLiteral("introducer_furl"), QStringLiteral("pb://x@h:1/introducer"));
            rig.store.values.insert(QStringLiteral("gateway_data_dir"), _path(QStringLiteral("no-node")));
        }
        rig.makeGateway = [&](const AppSettings &) -> std::shared_ptr<GatewayManager> {
            return std::make_shared<ScriptedGateway>(QStringLiteral("unexpected"), &rig.events);
        };
        rig.start();
        QVERIFY(rig.window.closePrevented);

        QVERIFY(waitUntil([&] { return rig.window.visible; }));
        QCOMPARE(rig.shell->currentScreen(), ShellScreen::wizard);
        QCOMPARE(rig.window.shows, 1);
        QVERIFY(rig.trayInstalled());
        QCOMPARE(rig.tray->icon, QStringLiteral("assets/tray_idle.png"));
        QCOMPARE(rig.tray->statusLine(), QStringLiteral("Veltra — Idle"));
        QCOMPARE(rig.gatewaysMade, 0);

        // Closing only hides; the tray's "Settings…" brings back the same screen.
        rig.window.pressClose();
        QVERIFY(waitUntil([&] { return !rig.window.visible; }));
        QCOMPARE(rig.shell->currentScreen(), ShellScreen::wizard);
        rig.tray->click(QStringLiteral("settings"));
        QVERIFY(waitUntil([&] { return rig.window.visible && rig.window.focuses == 1; }));
        QCOMPARE(rig.shell->currentScreen(), ShellScreen::wizard);
    }

    void wronglyTypedPreferenceShowsBootErrorUntilRetrySucceeds()
    {
        Rig rig;
        LogCapture log;
        rig.store.values.insert(QStringLiteral("sync_interval_seconds"), QStringLiteral("often"));
        rig.start();
        QVERIFY(waitUntil([&] { return rig.window.visible; }));
        QCOMPARE(rig.shell->currentScreen(), ShellScreen::bootError);
        QVERIFY(log.contains(QStringLiteral("Veltra boot error: ")));
        // The settings never loaded, so no tray was installed.
        QVERIFY(rig.tray->listeners.isEmpty());
        const QString shownText = rig.shell->_bootError.value_or(QString());
        QVERIFY2(shownText.contains(QStringLiteral("sync_interval_seconds")), qPrintable(shownText));
        // Without settings there is no folder to open.
        rig.shell->_openFolder();
        QVERIFY(rig.launcher.launches.isEmpty());

        // The cause goes away; Retry on the screen boots again and leaves the error screen.
        rig.store.values.insert(QStringLiteral("sync_interval_seconds"), qint64(30));
        QAbstractButton *retry = nullptr;
        for (auto *b : rig.shell->currentScreenWidget()->findChildren<QAbstractButton *>())
            if (b->text() == QStringLiteral("Retry"))
                retry = b;
        QVERIFY(retry);
        retry->click();
        QVERIFY(waitUntil([&] { return rig.shell->currentScreen() == ShellScreen::wizard; }));
        QVERIFY(!rig.shell->_bootError);
        QVERIFY(rig.trayInstalled());
    }

    void startEndingAfterTeardownChangesNothing()
    {
        StoreData *store = nullptr;
        FakeTrayIcon *tray = nullptr;
        QStringList events;
        Gate hold;
        hold.closed = true;
        auto rig = std::make_unique<Rig>();
        store = &rig->store;
        tray = rig->tray;
        const QString nodeDir = _path(QStringLiteral("held-start-node"));
        writeFile(nodeDir + QStringLiteral("/tahoe.cfg"), "[node]\n");
        configure(*store, _path(QStringLiteral("held-start-local")), nodeDir, QStringLiteral("http://127.0.0.1:1"), false);
        rig->makeGateway = [&](const AppSettings &) -> std::shared_ptr<GatewayManager> {
            auto gateway = std::make_shared<ScriptedGateway>(QStringLiteral("held"), &events);
            gateway->texts = QStringList{QStringLiteral("Checking gateway…"), QStringLiteral("Gateway ready.")};
            gateway->holdBeforeLast = &hold;
            return gateway;
        };
        rig->start();
        QVERIFY(waitUntil([&] { return rig->sawStatus(QStringLiteral("Veltra — Checking gateway…")); }));
        const int statuses = tray->statusLines.size();

        rig->shell.reset();
        hold.open();
        QTest::qWait(100);
        QVERIFY(tray->listeners.isEmpty());
        QVERIFY(tray->destroyed);
        QCOMPARE(tray->statusLines.size(), statuses);
        QCOMPARE(rig->window.shows, 0);
        // Teardown leaves the gateway alone.
        QVERIFY(events.isEmpty());
    }

    void openFolderRunsTheOpenerOnTheLocalFolder()
    {
        Rig rig;
        const QString missing = _tmp.filePath(QStringLiteral("not yet created/with space"));
        rig.store.values.insert(QStringLiteral("local_directory"), missing);
        rig.start();
        QVERIFY(waitUntil([&] { return rig.trayInstalled() && rig.window.visible; }));
        rig.tray->click(QStringLiteral("open_folder"));
#ifdef Q_OS_MACOS
        const QString opener = QStringLiteral("open");
#else
        const QString opener = QStringLiteral("xdg-open");
#endif
        QCOMPARE(rig.launcher.launches, (QList<QStringList>{{opener, missing}}));
    }

    void externalGatewayDownGivesErrorStateAndHiddenWindow()
    {
        Rig rig;
        LogCapture log;
        const quint16 port = freeLocalPort();
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
        const QString node = _path(QStringLiteral("external-node"));
        QFile cfg(node + QStringLiteral("/tahoe.cfg"));
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        cfg.close();
        configure(rig.store, _path(QStringLiteral("external-sync")), node, url, false);
        rig.start();

        // The tray says it in words; the whole message is in the activity and the log.
        const QString expected = QStringLiteral("Veltra — Can't reach the Tahoe gateway");
        QVERIFY(waitUntil([&] { return rig.tray->statusLine() == expected; }, std::chrono::seconds(30)));
        QVERIFY(rig.shell->_recentEvents().last().message.startsWith(QStringLiteral("Gateway is not responding at ") + url));
        QCOMPARE(rig.tray->icon, QStringLiteral("assets/tray_error.png"));
        QVERIFY(rig.sawStatus(QStringLiteral("Veltra — Checking gateway…")));
        QVERIFY(log.contains(QStringLiteral("[boot] GatewayException: Gateway is not responding at ")));
        QCOMPARE(rig.window.shows, 0);

        // Saving from the settings window: the same failure, and the window is hidden all the same.
        rig.window.visible = true;
        const int statusesBefore = int(rig.tray->statusLines.size());
        const auto saved = runTask(rig.shell->_onSettingsSaved(*rig.shell->_settings), std::chrono::seconds(30));
        QVERIFY2(saved.finished && !saved.error, qPrintable(saved.errorText()));
        QVERIFY(!rig.window.visible);
        QCOMPARE(rig.tray->statusLine(), expected);
        QVERIFY(rig.tray->statusLines.size() > statusesBefore);
        QVERIFY(rig.store.writtenKeys.contains(QStringLiteral("gateway_url")));
    }

    void sharingTheFolderIsStoredWithoutARestart()
    {
        Rig rig;
        const QString node = _path(QStringLiteral("shared-node"));
        QFile cfg(node + QStringLiteral("/tahoe.cfg"));
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        cfg.close();
        configure(rig.store, _path(QStringLiteral("shared-sync")), node,
                  QStringLiteral("http://127.0.0.1:%1").arg(freeLocalPort()), false);
        rig.start();
        QVERIFY(waitUntil([&] { return rig.tray->icon == QStringLiteral("assets/tray_error.png"); },
                          std::chrono::seconds(30)));
        QVERIFY(rig.shell->_settingsScreen);
        const int statusesBefore = int(rig.tray->statusLines.size());

        emit rig.shell->_settingsScreen->folderShared();
        QVERIFY(waitUntil([&] { return rig.store.values.contains(QStringLiteral("folder_shared")); }));
        QCOMPARE(std::get<bool>(rig.store.values.value(QStringLiteral("folder_shared"))), true);
        QVERIFY(rig.shell->_settings->folderShared());
        QCOMPARE(rig.tray->statusLines.size(), statusesBefore);

        // Once is enough.
        rig.store.writtenKeys.clear();
        emit rig.shell->_settingsScreen->folderShared();
        QTest::qWait(50);
        QVERIFY(rig.store.writtenKeys.isEmpty());
    }

    // A second computer joins with the first one's code: the two sync one folder, and the code
    // shows up in no log line, state, event or stored setting along the way.
    void joiningFromTheWizardSyncsTheSharedFolderAndKeepsTheCodeSecret()
    {
        QTemporaryDir grids;
        const QByteArray oldGrids = qgetenv("TAHOE_STANDIN_GRIDS");
        qputenv("TAHOE_STANDIN_GRIDS", grids.path().toLocal8Bit());
        struct Restore {
            QByteArray value;
            ~Restore() { value.isEmpty() ? qunsetenv("TAHOE_STANDIN_GRIDS") : qputenv("TAHOE_STANDIN_GRIDS", value); }
        } restore{oldGrids};

        const QString furl = QStringLiteral("pb://test@127.0.0.1:1/introducer");
        StandinNode first(furl);
        QVERIFY(first.start());
        TestHttpClient http;
        const TestHttpClient::Reply mkdir = http.send("POST", first.url("/uri?t=mkdir"));
        QCOMPARE(mkdir.status, 200);
        const QByteArray root = mkdir.body;
        QCOMPARE(http.send("PUT", first.url("/uri/" + root + "/Veltra/from-first.txt"), "made on the first").status, 201);

        Rig rig;
        LogCapture log;
        const quint16 port = freeLocalPort();
        const QString node = _makeNode(QStringLiteral("joining-node"), port);
        const QString local = _path(QStringLiteral("joining-sync"));
        {
            QFile f(local + QStringLiteral("/from-second.txt"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("made on the second");
        }
        rig.store.values.insert(QStringLiteral("gateway_data_dir"), node);
        rig.store.values.insert(QStringLiteral("gateway_url"), QStringLiteral("http://127.0.0.1:%1").arg(port));
        rig.store.values.insert(QStringLiteral("sync_interval_seconds"), qint64(1));
        rig.start();
        QVERIFY(waitUntil([&] { return rig.shell->_wizardScreen; }, std::chrono::seconds(30)));
        FirstRunWizard *wizard = rig.shell->_wizardScreen;
        QVERIFY(pressOnPage(wizard, QStringLiteral("Get Started")));
        wizard->findChild<OutlinedField *>(QStringLiteral("Introducer FURL"))->setText(furl);
        wizard->findChild<OutlinedField *>(QStringLiteral("Folder code from another computer"))
            ->setText(QStringLiteral("veltra-folder:") + QString::fromLatin1(root));
        QVERIFY(pressOnPage(wizard, QStringLiteral("Next")));
        wizard->findChild<OutlinedField *>(QStringLiteral("Sync folder"))->setText(local);
        QVERIFY(pressOnPage(wizard, QStringLiteral("Connect")));

        QVERIFY2(waitUntil([&] { return QFile::exists(local + QStringLiteral("/from-first.txt")); },
                           std::chrono::seconds(90)),
                 qPrintable(rig.tray->statusLines.join(QStringLiteral(" | ")) + u'\n' + log.lines.join(u'\n')));
        QVERIFY(waitUntil([&] {
            return http.fetch(first.url("/uri/" + root + "/Veltra/from-second.txt")) == QByteArray("made on the second");
        }, std::chrono::seconds(60)));
        QCOMPARE(std::get<bool>(rig.store.values.value(QStringLiteral("folder_shared"))), true);

        // The capability's key and fingerprint, and the code, appear nowhere.
        const QStringList parts = QString::fromLatin1(root).split(u':');
        QCOMPARE(parts.size(), 4);
        QStringList seen = log.lines + rig.tray->statusLines;
        for (const SyncEvent &event : rig.shell->_engine->recentEvents())
            seen << event.message;
        for (const PreferenceValue &value : rig.store.values)
            if (const QString *text = std::get_if<QString>(&value))
                seen << *text;
        for (const QString &line : seen)
            for (const QString &secret : {parts[2], parts[3], QStringLiteral("veltra-folder:")})
                QVERIFY2(!line.contains(secret), qPrintable(line));

        rig.tray->click(QStringLiteral("quit"));
        QVERIFY(waitUntil([&] { return rig.exitStatus == 0; }, std::chrono::seconds(30)));
        QVERIFY(waitUntil([&] { return !portIsOpen(port); }, std::chrono::seconds(20)));
    }

    void configuredBootRunsTheChainHiddenAndSavingRebuildsIt()
    {
        Rig rig;
        const quint16 port = freeLocalPort();
        const QString node = _makeNode(QStringLiteral("managed-node"), port);
        QVERIFY(QFile::exists(node + QStringLiteral("/tahoe.cfg")));
        const QString local = _path(QStringLiteral("managed-sync"));
        {
            QFile f(local + QStringLiteral("/hello.txt"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("hello");
        }
        configure(rig.store, local, node, QStringLiteral("http://127.0.0.1:%1").arg(port), true);
        // The node goes on answering for a while after SIGTERM, as a real one does for a few ms.
        EnvGuard exitDelay("TAHOE_STANDIN_EXIT_DELAY_MS", "1500");
        QList<ManagedGatewayManager *> managers;
        rig.makeGateway = [&](const AppSettings &s) -> std::shared_ptr<GatewayManager> {
            auto managed = std::make_unique<ManagedGatewayManager>(s.gatewayUrl(), s.gatewayDataDir());
            managers << managed.get();
            return std::make_shared<RecordedGateway>(std::move(managed), QStringLiteral("gateway %1").arg(rig.gatewaysMade),
                                                     &rig.events);
        };
        rig.start();

        LogCapture log;
        QVERIFY2(waitUntil([&] { return rig.shell->_engine && !rig.shell->_engine->recentEvents().isEmpty(); },
                           std::chrono::seconds(60)),
                 qPrintable(rig.tray->statusLines.join(QStringLiteral(" | ")) + u'\n' + log.lines.join(u'\n')));
        QVERIFY(waitUntil([&] { return rig.tray->statusLine() == QStringLiteral("Veltra — Idle"); },
                          std::chrono::seconds(30)));
        QCOMPARE(rig.window.shows, 0);
        QCOMPARE(rig.shell->currentScreen(), ShellScreen::settings);
        for (const char *line : {"Veltra — Starting Tahoe gateway…", "Veltra — Waiting for gateway to become ready…",
                                 "Veltra — Gateway ready.", "Veltra — Creating root directory…"})
            QVERIFY2(rig.sawStatus(QString::fromUtf8(line)), line);
        QVERIFY(QFile::exists(node + QStringLiteral("/private/aliases")));
        QVERIFY(portIsOpen(port));
        const qint64 firstPid = managers.value(0)->processId();
        QVERIFY(firstPid > 0);

        // Saving unchanged settings still shuts the gateway down and builds a new chain.
        const auto firstEngine = rig.shell->_engine;
        bool firstClosed = false;
        connect(firstEngine.get(), &SyncEngine::stateStreamClosed, this, [&] { firstClosed = true; });
        rig.window.visible = true;
        const auto saved = runTask(rig.shell->_onSettingsSaved(*rig.shell->_settings), std::chrono::seconds(90));
        QVERIFY2(saved.finished && !saved.error, qPrintable(saved.errorText()));
        QCOMPARE(rig.gatewaysMade, 2);
        QVERIFY(rig.events.contains(QStringLiteral("gateway 1 shut down")));
        QVERIFY(firstClosed);
        QVERIFY(rig.shell->_engine && rig.shell->_engine != firstEngine);
        QVERIFY(!rig.window.visible);
        // The old node was gone before the new chain probed: the new chain launched its own,
        // which is the one answering, and its cycles go through.
        QVERIFY(processGone(firstPid));
        QCOMPARE(managers.size(), 2);
        QVERIFY(managers[1]->launchedByUs());
        QVERIFY(managers[1]->processId() > 0);
        writeFile(local + QStringLiteral("/after save.txt"), "after the save");
        const QByteArray afterSave = "http://127.0.0.1:" + QByteArray::number(port) + "/uri/" + rootCapOf(node)
                                     + "/Veltra/after%20save.txt";
        TestHttpClient http;
        QVERIFY2(waitUntil([&] { return http.fetch(afterSave) == QByteArray("after the save"); },
                           std::chrono::seconds(60)),
                 qPrintable(rig.tray->statusLines.join(QStringLiteral(" | "))));

        // Quit: the launched gateway stops first, then the tray goes, then the exit with 0.
        bool secondClosed = false;
        connect(rig.shell->_engine.get(), &SyncEngine::stateStreamClosed, this, [&] {
            secondClosed = true;
            rig.events << QStringLiteral("engine released");
        });
        rig.events.clear();
        rig.tray->click(QStringLiteral("quit"));
        QVERIFY(waitUntil([&] { return rig.exitStatus == 0; }));
        QVERIFY(waitUntil([&] { return secondClosed; }));
        QCOMPARE(rig.events.first(), QStringLiteral("gateway 2 shut down"));
        QVERIFY(rig.events.indexOf(QStringLiteral("tray removed")) < rig.events.indexOf(QStringLiteral("exit 0")));
        QVERIFY(rig.tray->destroyed);
        QVERIFY(waitUntil([&] { return !portIsOpen(port); }, std::chrono::seconds(20)));
    }

    // States worth telling reach the tray's notifications, spaced by the shell's clock, and none
    // while the window is in front.
    void notificationsGoThroughTheTray()
    {
        Rig rig;
        auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1000));
        rig.clock = [&now] { return now; };
        rig.start();
        QVERIFY(waitUntil([&] { return rig.trayInstalled() && rig.window.visible; }));
        rig.window.active = false; // shown, but another window is in front
        rig.shell->_updateState(SyncState::idleState());
        rig.shell->_updateState(SyncState(SyncStatus::idle, QStringLiteral("Kept both versions of report.docx")));
        rig.shell->_updateState(SyncState(SyncStatus::error, QStringLiteral("Connection refused")));
        rig.shell->_updateState(SyncState::idleState());
        rig.shell->_updateState(SyncState(SyncStatus::idle, QStringLiteral("Kept both versions of b.txt")));
        QCOMPARE(rig.tray->messages, (QStringList{QStringLiteral("Veltra: Kept both versions of report.docx"),
                                                  QStringLiteral("Veltra: Can't reach the Tahoe gateway")}));
        now += std::chrono::minutes(2);
        rig.window.active = true;
        rig.shell->_updateState(SyncState(SyncStatus::idle, QStringLiteral("Kept both versions of c.txt")));
        QCOMPARE(rig.tray->messages.size(), 2);
        rig.window.active = false;
        rig.shell->_updateState(SyncState(SyncStatus::idle, QStringLiteral("Kept both versions of d.txt")));
        QCOMPARE(rig.tray->messages.last(), QStringLiteral("Veltra: Kept both versions of d.txt"));
    }

    // Sync now runs a cycle at once; Pause keeps the chain up, is stored at once, outlives a save
    // of the settings form and a rebuilt chain, and Resume syncs what waited.
    void pauseResumeAndSyncNowFromTheTray()
    {
        Rig rig;
        const quint16 port = freeLocalPort();
        const QString node = _makeNode(QStringLiteral("pause-node"), port);
        const QString local = _path(QStringLiteral("pause-sync"));
        configure(rig.store, local, node, QStringLiteral("http://127.0.0.1:%1").arg(port), true);
        rig.store.values.insert(QStringLiteral("sync_interval_seconds"), qint64(3600)); // only asked-for cycles
        rig.start();
        QVERIFY2(waitUntil([&] { return rig.chainIdle(); }, std::chrono::seconds(90)),
                 qPrintable(rig.tray->statusLines.join(QStringLiteral(" | "))));
        TestHttpClient http;
        const auto onGrid = [&](const char *name) {
            return http.fetch("http://127.0.0.1:" + QByteArray::number(port) + "/uri/" + rootCapOf(node) + "/Veltra/"
                              + name);
        };
        const auto item = [&](const char *key) {
            for (const TrayMenuEntry &e : rig.tray->menu)
                if (e.key == QLatin1String(key))
                    return e;
            return TrayMenuEntry();
        };

        writeFile(local + QStringLiteral("/now.txt"), "now");
        rig.tray->click(QStringLiteral("sync_now"));
        QVERIFY(waitUntil([&] { return onGrid("now.txt") == QByteArray("now"); }, std::chrono::seconds(60)));

        rig.tray->click(QStringLiteral("pause"));
        QCOMPARE(std::get<bool>(rig.store.values.value(QStringLiteral("sync_paused"))), true);
        QVERIFY(waitUntil([&] { return rig.tray->statusLine() == QStringLiteral("Veltra — Paused"); }));
        QCOMPARE(rig.tray->icon, QStringLiteral("assets/tray_paused.png"));
        QCOMPARE(item("pause").label, QStringLiteral("Resume syncing"));
        QVERIFY(!item("sync_now").enabled);
        QVERIFY(rig.shell->_engine->isPaused());
        QCOMPARE(rig.shell->_engine->armedInterval(), std::nullopt);
        QVERIFY(portIsOpen(port)); // the gateway stays up

        // A save from the form, which knows nothing of the pause, rebuilds a paused chain.
        writeFile(local + QStringLiteral("/later.txt"), "later");
        const auto firstEngine = rig.shell->_engine;
        auto formSettings = rig.shell->_settings->copyWith({.syncPaused = false});
        const auto saved = runTask(rig.shell->_onSettingsSaved(formSettings), std::chrono::seconds(90));
        QVERIFY2(saved.finished && !saved.error, qPrintable(saved.errorText()));
        QVERIFY(rig.shell->_engine && rig.shell->_engine != firstEngine);
        QVERIFY(rig.shell->_engine->isPaused());
        QCOMPARE(std::get<bool>(rig.store.values.value(QStringLiteral("sync_paused"))), true);
        QVERIFY(waitUntil([&] { return rig.tray->statusLine() == QStringLiteral("Veltra — Paused"); }));
        QVERIFY(!onGrid("later.txt"));

        rig.tray->click(QStringLiteral("pause"));
        QCOMPARE(std::get<bool>(rig.store.values.value(QStringLiteral("sync_paused"))), false);
        QCOMPARE(item("pause").label, QStringLiteral("Pause syncing"));
        QVERIFY(waitUntil([&] { return onGrid("later.txt") == QByteArray("later"); }, std::chrono::seconds(60)));
        QVERIFY(waitUntil([&] { return rig.chainIdle(); }, std::chrono::seconds(30)));

        rig.tray->click(QStringLiteral("quit"));
        QVERIFY(waitUntil([&] { return rig.exitStatus == 0; }, std::chrono::seconds(30)));
        QVERIFY(waitUntil([&] { return !portIsOpen(port); }, std::chrono::seconds(20)));
    }

    // A launched node that dies is started again after a pause and sync resumes; one that keeps
    // dying soon after its start is given up on with an error state.
    void aGatewayThatStopsIsStartedAgainUntilItKeepsStopping()
    {
        Rig rig;
        LogCapture log;
        const quint16 port = freeLocalPort();
        const QString node = _makeNode(QStringLiteral("restarted-node"), port);
        const QString local = _path(QStringLiteral("restarted-sync"));
        configure(rig.store, local, node, QStringLiteral("http://127.0.0.1:%1").arg(port), true);
        ManagedGatewayManager *manager = nullptr;
        rig.makeGateway = [&](const AppSettings &s) -> std::shared_ptr<GatewayManager> {
            GatewayTiming timing;
            timing.probePause = std::chrono::milliseconds(200);
            timing.restartPause = std::chrono::milliseconds(50);
            auto made = std::make_shared<ManagedGatewayManager>(s.gatewayUrl(), s.gatewayDataDir(), timing);
            manager = made.get();
            return made;
        };
        rig.start();
        QVERIFY2(waitUntil([&] { return rig.chainIdle(); }, std::chrono::seconds(60)),
                 qPrintable(rig.tray->statusLines.join(QStringLiteral(" | "))));
        QVERIFY(manager);

        qint64 pid = manager->processId();
        QVERIFY(pid > 0);
        ::kill(pid_t(pid), SIGKILL);
        QVERIFY(waitUntil([&] { return rig.sawStatus(QStringLiteral("Veltra — Gateway stopped — restarting…")); },
                          std::chrono::seconds(30)));
        QVERIFY(waitUntil([&] { return manager->processId() > 0 && manager->processId() != pid; },
                          std::chrono::seconds(30)));
        writeFile(local + QStringLiteral("/after restart.txt"), "after the restart");
        const QByteArray url = "http://127.0.0.1:" + QByteArray::number(port) + "/uri/" + rootCapOf(node)
                               + "/Veltra/after%20restart.txt";
        TestHttpClient http;
        QVERIFY2(waitUntil([&] { return http.fetch(url) == QByteArray("after the restart"); },
                           std::chrono::seconds(60)),
                 qPrintable(rig.tray->statusLines.join(QStringLiteral(" | ")) + u'\n' + log.lines.join(u'\n')));
        QVERIFY(log.contains(QStringLiteral("[gateway] pid %1 was killed or crashed").arg(pid)));

        // Four more quick deaths make five in a row.
        for (int death = 2; death <= 5; ++death) {
            QVERIFY2(waitUntil([&] { return manager->processId() > 0 && manager->processId() != pid; },
                               std::chrono::seconds(30)),
                     qPrintable(QStringLiteral("death %1").arg(death)));
            pid = manager->processId();
            ::kill(pid_t(pid), SIGKILL);
            QVERIFY(waitUntil([&] { return processGone(pid); }, std::chrono::seconds(30)));
        }
        QVERIFY2(waitUntil([&] { return rig.tray->statusLine() == QStringLiteral("Veltra — The Tahoe gateway keeps stopping …"); },
                           std::chrono::seconds(30)),
                 qPrintable(rig.tray->statusLines.join(QStringLiteral(" | "))));
        QCOMPARE(rig.tray->icon, QStringLiteral("assets/tray_error.png"));
        QVERIFY(rig.shell->_recentEvents().last().message.startsWith(QStringLiteral("The Tahoe gateway keeps stopping\n")));
        QVERIFY(log.contains(QStringLiteral("[gateway] not starting it again: ")));
        QCOMPARE(manager->processId(), 0);
        QCOMPARE(log.lines.filter(QStringLiteral("[gateway] spawning: ")).size(), 5);
    }

    void newerStartSupersedesOneStillWaiting()
    {
        Rig rig;
        Gate hold;
        hold.closed = true;
        std::shared_ptr<ScriptedGateway> first, second;
        rig.makeGateway = [&](const AppSettings &) -> std::shared_ptr<GatewayManager> {
            if (!first) {
                first = std::make_shared<ScriptedGateway>(QStringLiteral("first"), &rig.events);
                first->texts = {QStringLiteral("first starting"), QStringLiteral("first ready")};
                first->holdBeforeLast = &hold;
                return first;
            }
            second = std::make_shared<ScriptedGateway>(QStringLiteral("second"), &rig.events);
            second->texts = {QStringLiteral("second checking")};
            second->failWith = QStringLiteral("second is down");
            return second;
        };
        rig.start();
        QVERIFY(waitUntil([&] { return rig.window.visible; })); // unconfigured: the wizard
        const AppSettings settings = *rig.shell->_settings;

        auto earlier = rig.shell->_startGatewayAndSync(settings.copyWith({.tahoeFolder = QStringLiteral("A")}));
        QVERIFY(waitUntil([&] { return rig.sawStatus(QStringLiteral("Veltra — first starting")); }));
        const auto later = runTask(rig.shell->_startGatewayAndSync(settings.copyWith({.tahoeFolder = QStringLiteral("B")})));
        QVERIFY2(later.finished && !later.error, qPrintable(later.errorText()));
        QCOMPARE(rig.tray->statusLine(), QStringLiteral("Veltra — second is down"));
        QVERIFY(rig.events.contains(QStringLiteral("first shut down")));

        // The earlier start wakes up, sees it was superseded, and publishes nothing more.
        hold.open();
        const auto done = runTask(std::move(earlier));
        QVERIFY(done.finished);
        QVERIFY(!rig.sawStatus(QStringLiteral("Veltra — first ready")));
        QCOMPARE(rig.tray->statusLine(), QStringLiteral("Veltra — second is down"));
        QCOMPARE(rig.shell->_gateway.get(), static_cast<GatewayManager *>(second.get()));
        // Whatever the abandoned start may have launched after the newer one stopped it is stopped too.
        QCOMPARE(rig.events.count(QStringLiteral("first shut down")), 2);
        QCOMPARE(rig.gatewaysMade, 2);
    }

    void wizardCompletionHidesAtOnceAndTrayFollowsTheStart()
    {
        Rig rig;
        rig.makeGateway = [&](const AppSettings &) -> std::shared_ptr<GatewayManager> {
            auto g = std::make_shared<ScriptedGateway>(QStringLiteral("wizard"), &rig.events);
            g->texts = {QStringLiteral("Starting Tahoe gateway…"), QStringLiteral("Waiting for gateway to become ready…")};
            g->failWith = QStringLiteral("Timed out");
            return g;
        };
        rig.start();
        QVERIFY(waitUntil([&] { return rig.window.visible; }));
        QCOMPARE(rig.shell->currentScreen(), ShellScreen::wizard);
        QVERIFY(!rig.loginItem.enabled);

        const AppSettings completed = rig.shell->_settings->copyWith(
            {.autoStartGateway = true, .introducerFurl = QStringLiteral("pb://new@grid:1/introducer")});
        rig.shell->_onWizardComplete(completed);
        // Before any wait: the settings screen is routed and the window is hidden.
        QCOMPARE(rig.shell->currentScreen(), ShellScreen::settings);
        QVERIFY(!rig.window.visible);
        // Start at login is on from here, and the settings screen shows it.
        QVERIFY(rig.loginItem.enabled);
        auto *loginSwitch = rig.shell->currentScreenWidget()->findChild<QAbstractButton *>(QStringLiteral("loginSwitch"));
        QVERIFY(loginSwitch && loginSwitch->isChecked());
        QVERIFY(waitUntil([&] { return rig.tray->statusLine() == QStringLiteral("Veltra — Timed out"); }));
        QVERIFY(rig.sawStatus(QStringLiteral("Veltra — Starting Tahoe gateway…")));
        QVERIFY(rig.sawStatus(QStringLiteral("Veltra — Waiting for gateway to become ready…")));
        QCOMPARE(std::get<QString>(rig.store.values.value(QStringLiteral("introducer_furl"))),
                 QStringLiteral("pb://new@grid:1/introducer"));
    }

    // Without a tray the window stays reachable: not hidden after the wizard or a save, and its
    // close button minimises it into the task bar. Once a tray is there, closing hides again.
    void withoutATrayTheWindowStaysReachable()
    {
        Rig rig;
        rig.tray->available = false;
        rig.makeGateway = [&](const AppSettings &) -> std::shared_ptr<GatewayManager> {
            auto g = std::make_shared<ScriptedGateway>(QStringLiteral("g"), &rig.events);
            g->failWith = QStringLiteral("Gateway is not responding at http://127.0.0.1:1.");
            return g;
        };
        rig.start();
        QVERIFY(waitUntil([&] { return rig.window.visible; }));
        QVERIFY(rig.window.inTaskbar);

        rig.shell->_onWizardComplete(rig.shell->_settings->copyWith({.introducerFurl = QStringLiteral("pb://a@b:1/c")}));
        QCOMPARE(rig.shell->currentScreen(), ShellScreen::settings);
        QVERIFY(waitUntil([&] { return rig.tray->statusLine() == QStringLiteral("Veltra — Can't reach the Tahoe gateway"); }));
        QVERIFY(rig.window.visible);
        QCOMPARE(rig.window.hides, 0);

        QVERIFY(runTask(rig.shell->_onSettingsSaved(*rig.shell->_settings)).finished);
        QVERIFY(rig.window.visible);
        QCOMPARE(rig.window.hides, 0);

        rig.window.pressClose();
        QCOMPARE(rig.window.minimizes, 1);
        QCOMPARE(rig.window.hides, 0);
        QVERIFY(rig.window.inTaskbar);
        QCOMPARE(rig.exitStatus, -1);

        rig.tray->available = true; // a tray host started later
        rig.window.pressClose();
        QCOMPARE(rig.window.hides, 1);
        QCOMPARE(rig.window.minimizes, 1);
        rig.tray->click(QStringLiteral("settings"));
        QVERIFY(waitUntil([&] { return rig.window.visible; }));
        QVERIFY(!rig.window.inTaskbar);
    }

    // A configured program on a desktop without a tray shows its window at start.
    void configuredBootWithoutATrayShowsTheWindow()
    {
        Rig rig;
        rig.tray->available = false;
        const QString node = _path(QStringLiteral("notray-node"));
        QFile cfg(node + QStringLiteral("/tahoe.cfg"));
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        cfg.close();
        configure(rig.store, _path(QStringLiteral("notray-sync")), node, QStringLiteral("http://127.0.0.1:1"), false);
        rig.makeGateway = [&](const AppSettings &) -> std::shared_ptr<GatewayManager> {
            auto g = std::make_shared<ScriptedGateway>(QStringLiteral("g"), &rig.events);
            g->failWith = QStringLiteral("down");
            return g;
        };
        rig.start();
        QVERIFY(waitUntil([&] { return rig.tray->statusLine() == QStringLiteral("Veltra — down"); }));
        QVERIFY(rig.window.visible);
        QCOMPARE(rig.shell->currentScreen(), ShellScreen::settings);
    }

    // Closing the boot error screen ends the program with 0 instead of leaving it invisible.
    void closingTheBootErrorScreenQuits()
    {
        Rig rig;
        rig.store.values.insert(QStringLiteral("sync_interval_seconds"), QStringLiteral("often"));
        rig.start();
        QVERIFY(waitUntil([&] { return rig.window.visible; }));
        QCOMPARE(rig.shell->currentScreen(), ShellScreen::bootError);
        rig.window.pressClose();
        QVERIFY(waitUntil([&] { return rig.exitStatus == 0; }));
        QCOMPARE(rig.gatewaysMade, 0);
    }

    // A grid that refuses the first directory is named in words on the tray and in the
    // activity; the gateway's page stays in the debug log.
    void gridRefusingTheRootDirectoryIsNamedInWords()
    {
        Rig rig;
        LogCapture log;
        const quint16 port = freeLocalPort();
        const QString node = _makeNode(QStringLiteral("nostorage-node"), port);
        configure(rig.store, _path(QStringLiteral("nostorage-sync")), node, QStringLiteral("http://127.0.0.1:%1").arg(port),
                  true);
        qputenv("TAHOE_STANDIN_NO_STORAGE", "1");
        rig.start();
        const QString words = QStringLiteral("The grid has no storage servers reachable — check the introducer FURL and "
                                             "your connection");
        const bool named = waitUntil([&] { return rig.tray->statusLine() == QStringLiteral("Veltra — ") + words; },
                                     std::chrono::seconds(60));
        qunsetenv("TAHOE_STANDIN_NO_STORAGE");
        QVERIFY2(named, qPrintable(rig.tray->statusLines.join(QStringLiteral(" | "))));
        QCOMPARE(rig.shell->_recentEvents().last().message, words);
        QCOMPARE(rig.shell->_recentEvents().last().type, SyncEventType::error);
        QVERIFY(log.contains(QStringLiteral("[boot] ensureRootAlias error: TahoeException(500)")));
        QVERIFY(log.contains(QStringLiteral("NotEnoughServersError")));
        QVERIFY(!rig.shell->_engine);

        rig.tray->click(QStringLiteral("quit"));
        QVERIFY(waitUntil([&] { return rig.exitStatus == 0; }));
        QVERIFY(waitUntil([&] { return !portIsOpen(port); }, std::chrono::seconds(20)));
    }

    // The terminal gets each transfer once and each change of the status line, not the
    // routine "Syncing…" of every cycle.
    void terminalReportsTransfersAndChangesOnce()
    {
        TerminalReport report(nullptr);
        const QDateTime t(QDate(2026, 1, 2), QTime(9, 5, 7));
        const SyncEvent up(SyncEventType::upload, QStringLiteral("a.txt"), t);
        QStringList lines = report.linesFor(SyncState::idleState(), {});
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].endsWith(QStringLiteral("  Veltra — Idle")));
        QVERIFY(report.linesFor(SyncState::syncingState(), {}).isEmpty());
        lines = report.linesFor(SyncState::idleState(), {up});
        QCOMPARE(lines, QStringList{QStringLiteral("09:05:07  ↑ a.txt")});
        const SyncEvent down(SyncEventType::download, QStringLiteral("b.txt"), t.addSecs(1));
        lines = report.linesFor(SyncState(SyncStatus::error, QStringLiteral("Connection refused")), {up, down});
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("09:05:08  ↓ b.txt"));
        QVERIFY(lines[1].endsWith(QStringLiteral("  Veltra — Can't reach the Tahoe gateway")));
    }

    // A root directory the gateway refuses for a reason of its own is reported with that reason,
    // and nothing syncs.
    void rootDirectoryRefusedOtherwiseEndsTheStart()
    {
        Rig rig;
        LogCapture log;
        const quint16 port = freeLocalPort();
        const QString node = _makeNode(QStringLiteral("refusing-node"), port);
        configure(rig.store, _path(QStringLiteral("refusing-sync")), node, QStringLiteral("http://127.0.0.1:%1").arg(port),
                  true);
        EnvGuard method("TAHOE_STANDIN_FAULT_METHOD", "POST");
        EnvGuard match("TAHOE_STANDIN_FAULT_MATCH", "t=mkdir");
        EnvGuard status("TAHOE_STANDIN_FAULT_STATUS", "403");
        EnvGuard body("TAHOE_STANDIN_FAULT_BODY", "not for you");
        rig.start();
        QVERIFY2(waitUntil([&] { return rig.tray->icon == QStringLiteral("assets/tray_error.png"); },
                           std::chrono::seconds(60)),
                 qPrintable(rig.tray->statusLines.join(QStringLiteral(" | "))));
        const QString message = rig.shell->_recentEvents().last().message;
        QVERIFY2(message.startsWith(QStringLiteral("Could not create root directory: ")) && message.contains(u"not for you"),
                 qPrintable(message));
        QVERIFY(rig.tray->statusLine().startsWith(QStringLiteral("Veltra — Could not create root directory")));
        QVERIFY(log.contains(QStringLiteral("[boot] ensureRootAlias error: ")));
        QVERIFY(!rig.shell->_engine);
        QVERIFY(!QFile::exists(node + QStringLiteral("/private/aliases")));

        rig.tray->click(QStringLiteral("quit"));
        QVERIFY(waitUntil([&] { return rig.exitStatus == 0; }, std::chrono::seconds(30)));
        QVERIFY(waitUntil([&] { return !portIsOpen(port); }, std::chrono::seconds(20)));
    }

    // A mass deletion is held: the tray asks (with no retry time: nothing is retried), the
    // settings screen's banner takes the choice to the engine, and the next cycle carries it out.
    void heldDeletionsAreAskedAboutAndTheChoiceReachesTheEngine_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("restore");
        QTest::newRow("Delete on the grid") << "deleteHeldButton" << false;
        QTest::newRow("Restore here") << "restoreHeldButton" << true;
    }
    void heldDeletionsAreAskedAboutAndTheChoiceReachesTheEngine()
    {
        QFETCH(QString, button);
        QFETCH(bool, restore);
        Rig rig;
        const quint16 port = freeLocalPort();
        const QString tag = restore ? QStringLiteral("restore") : QStringLiteral("delete");
        const QString node = _makeNode(QStringLiteral("held-node-") + tag, port);
        const QString local = _path(QStringLiteral("held-sync-") + tag);
        constexpr int count = 104;
        const auto name = [&](int i) { return local + QStringLiteral("/f%1.txt").arg(i, 3, 10, QLatin1Char('0')); };
        for (int i = 0; i < count; ++i) {
            QFile f(name(i));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        {
            // One file stays: a folder emptied whole is taken for one that is missing.
            QFile keep(local + QStringLiteral("/keep.txt"));
            QVERIFY(keep.open(QIODevice::WriteOnly));
        }
        configure(rig.store, local, node, QStringLiteral("http://127.0.0.1:%1").arg(port), true);
        rig.start();
        QVERIFY(waitUntil([&] { return rig.shell->_engine && rig.shell->_engine->recentEvents().size() >= 50; },
                          std::chrono::seconds(90)));
        QVERIFY(waitUntil([&] { return rig.tray->statusLine() == QStringLiteral("Veltra — Idle"); },
                          std::chrono::seconds(60)));

        for (int i = 0; i < count; ++i)
            QVERIFY(QFile::remove(name(i)));
        const QString asking = QStringLiteral("Veltra — Holding 104 deletions — open Settings to confirm");
        QVERIFY2(waitUntil([&] { return rig.tray->statusLine() == asking; }, std::chrono::seconds(60)),
                 qPrintable(rig.tray->statusLines.mid(rig.tray->statusLines.size() - 3).join(QStringLiteral(" | "))));
        QCOMPARE(rig.tray->icon, QStringLiteral("assets/tray_error.png"));
        QWidget *screen = rig.shell->currentScreenWidget();
        QCOMPARE(rig.shell->currentScreen(), ShellScreen::settings);
        auto *banner = screen->findChild<QWidget *>(QStringLiteral("heldBanner"));
        QVERIFY(banner && !banner->isHidden());
        // Cycles go on while the user has not chosen; none deletes anything.
        const int shownBefore = int(rig.tray->statusLines.size());
        QVERIFY(waitUntil([&] { return rig.tray->statusLines.size() > shownBefore + 2 && rig.tray->statusLine() == asking; },
                          std::chrono::seconds(30)));
        for (const SyncEvent &e : rig.shell->_engine->recentEvents())
            QVERIFY(e.type != SyncEventType::delete_);

        screen->findChild<QPushButton *>(button)->click();
        QVERIFY(banner->isHidden());
        QVERIFY(waitUntil([&] { return rig.shell->_engine->heldDeletions().isEmpty(); }, std::chrono::seconds(60)));
        QVERIFY(waitUntil([&] { return rig.tray->statusLine() == QStringLiteral("Veltra — Idle"); },
                          std::chrono::seconds(60)));
        const auto events = rig.shell->_engine->recentEvents();
        QCOMPARE(events.last().type, restore ? SyncEventType::download : SyncEventType::delete_);
        for (int i = 0; i < count; ++i)
            QCOMPARE(QFile::exists(name(i)), restore);

        rig.tray->click(QStringLiteral("quit"));
        QVERIFY(waitUntil([&] { return rig.exitStatus == 0; }, std::chrono::seconds(30)));
        QVERIFY(waitUntil([&] { return !portIsOpen(port); }, std::chrono::seconds(20)));
    }

    // An error of another kind than the gateway's from the gateway's start is still an error state.
    void gatewayStartFailingWithAForeignErrorEndsInTheErrorState()
    {
        Rig rig;
        LogCapture log;
        rig.makeGateway = [&](const AppSettings &) -> std::shared_ptr<GatewayManager> {
            auto g = std::make_shared<ScriptedGateway>(QStringLiteral("g"), &rig.events);
            g->texts = {QStringLiteral("Checking gateway…")};
            g->failWith = QStringLiteral("bad_alloc in the probe");
            g->failForeign = true;
            return g;
        };
        rig.start();
        QVERIFY(waitUntil([&] { return rig.window.visible; }));
        rig.shell->_onWizardComplete(*rig.shell->_settings);
        QVERIFY(waitUntil([&] {
            return rig.tray->statusLine() == QStringLiteral("Veltra — Unexpected error: bad_alloc in the probe");
        }));
        QCOMPARE(rig.tray->icon, QStringLiteral("assets/tray_error.png"));
        QVERIFY(log.contains(QStringLiteral("[boot] Unexpected error: bad_alloc in the probe")));
        QCOMPARE(rig.shell->_recentEvents().last().message, QStringLiteral("Unexpected error: bad_alloc in the probe"));
        QVERIFY(!rig.shell->_client);
    }

    // Tearing the shell down (not Quit) leaves the gateway running: a launched one as after a
    // crash, an external one because it was never ours.
    void teardownLeavesTheGatewayAlone_data()
    {
        QTest::addColumn<bool>("managed");
        QTest::newRow("launched by the shell") << true;
        QTest::newRow("external") << false;
    }
    void teardownLeavesTheGatewayAlone()
    {
        QFETCH(bool, managed);
        auto rig = std::make_unique<Rig>();
        StandinNode external;
        quint16 port = 0;
        QString node;
        if (managed) {
            port = freeLocalPort();
            node = _makeNode(QStringLiteral("teardown-node"), port);
        } else {
            QVERIFY(external.start());
            port = external.port();
            node = external.nodeDir();
        }
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
        configure(rig->store, _path(QStringLiteral("teardown-sync-%1").arg(managed)), node, url, managed);
        ManagedGatewayManager *launcher = nullptr;
        rig->makeGateway = [&](const AppSettings &s) -> std::shared_ptr<GatewayManager> {
            std::unique_ptr<GatewayManager> inner;
            if (managed) {
                auto m = std::make_unique<ManagedGatewayManager>(s.gatewayUrl(), s.gatewayDataDir());
                launcher = m.get();
                inner = std::move(m);
            } else {
                inner = std::make_unique<ExternalGatewayManager>(s.gatewayUrl());
            }
            return std::make_shared<RecordedGateway>(std::move(inner), QStringLiteral("gateway"), &rig->events);
        };
        rig->start();
        QVERIFY2(waitUntil([&] { return rig->chainIdle(); }, std::chrono::seconds(60)),
                 qPrintable(rig->tray->statusLines.join(QStringLiteral(" | "))));
        const qint64 pid = managed ? launcher->processId() : 0;
        QVERIFY(!managed || pid > 0);

        QStringList *events = &rig->events;
        rig->shell.reset();
        QTest::qWait(50); // deferred deletions of the chain
        QVERIFY(!events->contains(QStringLiteral("gateway shut down")));
        QVERIFY(TestHttpClient().fetch(url.toLatin1() + "/"));
        rig.reset();
        if (managed) {
            QVERIFY(!processGone(pid));
            ::kill(pid_t(pid), SIGTERM);
            QVERIFY(waitUntil([&] { return processGone(pid); }, std::chrono::seconds(30)));
        }
    }

    void startFailingOutsideTheGatewayStillEndsInTheErrorState()
    {
        Rig rig;
        LogCapture log;
        rig.makeGateway = [](const AppSettings &) -> std::shared_ptr<GatewayManager> {
            throw std::runtime_error("no manager for this setting");
        };
        rig.start();
        QVERIFY(waitUntil([&] { return rig.window.visible; }));
        rig.shell->_onWizardComplete(*rig.shell->_settings);
        QVERIFY(waitUntil([&] {
            return rig.tray->statusLine() == QStringLiteral("Veltra — Unexpected error: no manager for this setting");
        }));
        QVERIFY(log.contains(QStringLiteral("[boot] Unexpected error: no manager for this setting")));
        QCOMPARE(rig.tray->icon, QStringLiteral("assets/tray_error.png"));
    }
};

QTEST_MAIN(TestAppShell)
#include "tst_app_shell.moc"
