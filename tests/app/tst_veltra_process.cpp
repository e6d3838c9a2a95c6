// The built `veltra` program as a user's desktop runs it: its own process, a throw-away
// profile, and the stand-in `tahoe` first on the search path.
#include "test_http_client.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

QString readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The root cap from the node's alias file, once Veltra has made it.
QString rootCap(const QString &nodeDir)
{
    for (const QString &line : readFile(nodeDir + QStringLiteral("/private/aliases")).split(u'\n'))
        if (line.startsWith(QStringLiteral("tahoe: ")))
            return line.mid(7).trimmed();
    return {};
}

// An X server of the test's own, on a display number nobody else holds, known to answer
// before anything is started on it. Other servers may run on the machine (":0" among them).
class OwnXServer {
public:
    ~OwnXServer()
    {
        if (_server.state() != QProcess::NotRunning) {
            _server.terminate();
            _server.waitForFinished(10000);
        }
    }

    // False when Xvfb or xdotool is missing or no display could be had.
    bool start()
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        _xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
        if (xvfb.isEmpty() || _xdotool.isEmpty())
            return false;
        for (int number = 73 + int(QCoreApplication::applicationPid() % 100); number < 400; number += 7) {
            const QString candidate = u':' + QString::number(number);
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))
                || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
                continue;
            _server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            _server.start(xvfb, {candidate, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1280x800x24"),
                                 QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!_server.waitForStarted(10000))
                return false;
            // Either it answers, or it gives up on the number (taken meanwhile) and exits.
            QElapsedTimer clock;
            clock.start();
            while (_server.state() == QProcess::Running && clock.elapsed() < 60000) {
                display = candidate;
                if (!xdo({QStringLiteral("getdisplaygeometry")}).isEmpty())
                    return true;
                QTest::qWait(100);
            }
            display.clear();
            if (_server.state() != QProcess::NotRunning) {
                _server.kill();
                _server.waitForFinished(10000);
            }
        }
        return false;
    }

    // Runs xdotool on this display; its output, trimmed.
    QString xdo(const QStringList &args) const
    {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DISPLAY"), display);
        p.setProcessEnvironment(e);
        p.start(_xdotool, args);
        if (!p.waitForFinished(10000) || p.exitCode() != 0)
            return {};
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    QString display;

private:
    QProcess _server;
    QString _xdotool;
};

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The contents of "<stem>.txt" and of its conflict copies in `folder`, sorted.
QStringList versionsOf(const QString &folder, const QString &stem)
{
    const QRegularExpression copy(QStringLiteral("^") + QRegularExpression::escape(stem)
                                  + QStringLiteral(" \\(conflict \\d{4}-\\d{2}-\\d{2} \\d{6}( \\d+)?\\)\\.txt$"));
    QStringList versions;
    for (const QString &name : QDir(folder).entryList(QDir::Files))
        if (name == stem + QStringLiteral(".txt") || copy.match(name).hasMatch())
            versions << readFile(folder + u'/' + name);
    versions.sort();
    return versions;
}

// One computer of a two-computer test: a profile, a node on the shared stand-in grid, a folder.
struct Computer {
    QString root;
    QString node;
    QString local;
    quint16 port = 0;
    QProcessEnvironment env;
    QString gateway() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
};

} // namespace

class TestVeltraProcess : public QObject {
    Q_OBJECT

    QTemporaryDir _tmp;
    QString _log;
    TestHttpClient _http;

    // A profile under the temporary folder: settings, data, home.
    QProcessEnvironment _profile(const QString &name)
    {
        const QString root = _tmp.filePath(name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
        env.insert(QStringLiteral("PATH"), standinTahoeDir() + u':' + env.value(QStringLiteral("PATH")));
        if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // The debug log on the output too, where these tests read it.
        env.insert(QStringLiteral("VELTRA_VERBOSE"), QStringLiteral("1"));
        for (const char *sub : {"/home", "/config/Veltra", "/data"})
            QDir().mkpath(root + QString::fromLatin1(sub));
        return env;
    }

    void _start(QProcess &veltra, const QProcessEnvironment &env)
    {
        veltra.setProcessEnvironment(env);
        veltra.setProcessChannelMode(QProcess::MergedChannels);
        connect(&veltra, &QProcess::readyRead, this, [this, &veltra] { _log += QString::fromUtf8(veltra.readAll()); });
        veltra.start(QStringLiteral(VELTRA_BINARY), {});
        QVERIFY2(veltra.waitForStarted(10000), qPrintable(veltra.errorString()));
    }

    // A configured profile whose node is on the grid of `furl`; nodes of one FURL share a store
    // under `grids`, as two clients of a real grid share its storage servers.
    Computer _computer(const QString &name, const QString &furl, const QString &grids, bool shared)
    {
        Computer c;
        c.root = _tmp.filePath(name);
        c.env = _profile(name);
        c.env.insert(QStringLiteral("TAHOE_STANDIN_GRIDS"), grids);
        c.node = c.root + QStringLiteral("/node");
        c.local = c.root + QStringLiteral("/sync");
        c.port = freeLocalPort();
        QDir().mkpath(c.local);
        QProcess create;
        create.start(standinTahoe(), {QStringLiteral("create-client"), QStringLiteral("--introducer=") + furl,
                                      QStringLiteral("--webport=tcp:%1:interface=127.0.0.1").arg(c.port), c.node});
        create.waitForFinished(30000);
        const QString json = QStringLiteral("{\"local_directory\": \"%1\", \"gateway_url\": \"%2\", "
                                            "\"tahoe_folder\": \"Veltra\", \"gateway_data_dir\": \"%3\", "
                                            "\"auto_start_gateway\": true, \"sync_interval_seconds\": 1, "
                                            "\"introducer_furl\": \"%4\", \"folder_shared\": %5, "
                                            "\"shares_needed\": 1, \"shares_happy\": 1, \"shares_total\": 2}")
                                 .arg(c.local, c.gateway(), c.node, furl, shared ? u"true" : u"false");
        writeFile(c.root + QStringLiteral("/config/Veltra/settings.json"), json.toUtf8());
        return c;
    }

    // SIGTERM, then the exit status the session manager would see.
    void _terminate(QProcess &veltra)
    {
        veltra.terminate();
        QVERIFY(waitUntil([&] { return veltra.state() == QProcess::NotRunning; }, std::chrono::seconds(30)));
        QCOMPARE(veltra.exitStatus(), QProcess::NormalExit);
        QCOMPARE(veltra.exitCode(), 0);
    }

private slots:
    void initTestCase() { QVERIFY(_tmp.isValid()); }

    void cleanup()
    {
        if (QTest::currentTestFailed())
            qWarning().noquote() << "veltra's output:\n" << _log;
        _log.clear();
    }

    void configuredProfileSyncsBothWaysAndStopsItsGatewayOnSigterm()
    {
        const QProcessEnvironment env = _profile(QStringLiteral("configured"));
        const QString root = _tmp.filePath(QStringLiteral("configured"));
        const QString node = root + QStringLiteral("/node");
        const QString local = root + QStringLiteral("/sync");
        const quint16 port = freeLocalPort();
        const QString gateway = QStringLiteral("http://127.0.0.1:%1").arg(port);

        QProcess create;
        create.start(standinTahoe(), {QStringLiteral("create-client"), QStringLiteral("--introducer=pb://t@127.0.0.1:1/introducer"),
                                      QStringLiteral("--webport=tcp:%1:interface=127.0.0.1").arg(port), node});
        QVERIFY(create.waitForFinished(30000));
        QCOMPARE(create.exitCode(), 0);

        QDir().mkpath(local + QStringLiteral("/nested"));
        {
            QFile f(local + QStringLiteral("/nested/from local.txt"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("made on this machine");
        }
        QFile settings(root + QStringLiteral("/config/Veltra/settings.json"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        const QString json = QStringLiteral("{\"local_directory\": \"%1\", \"gateway_url\": \"%2\", "
                                            "\"tahoe_folder\": \"Veltra\", \"gateway_data_dir\": \"%3\", "
                                            "\"auto_start_gateway\": true, \"sync_interval_seconds\": 1, "
                                            "\"introducer_furl\": \"pb://t@127.0.0.1:1/introducer\", "
                                            "\"shares_needed\": 1, \"shares_happy\": 1, \"shares_total\": 2}")
                                 .arg(local, gateway, node);
        settings.write(json.toUtf8());
        settings.close();

        QProcess veltra;
        _start(veltra, env);

        // The node is launched and the root alias made.
        QVERIFY(waitUntil([&] { return !rootCap(node).isEmpty(); }, std::chrono::seconds(60)));
        QVERIFY(portIsOpen(port));
        const QString folderUrl = gateway + QStringLiteral("/uri/") + rootCap(node) + QStringLiteral("/Veltra");

        // The local file reaches the grid.
        QVERIFY(waitUntil(
            [&] {
                const TestHttpClient::Reply a = _http.send("GET", folderUrl + QStringLiteral("/nested/from%20local.txt"));
                return a.status == 200 && a.body == "made on this machine";
            },
            std::chrono::seconds(60)));

        // A file written by another machine arrives locally within a few cycles.
        QCOMPARE(_http.send("PUT", folderUrl + QStringLiteral("/from%20remote.txt"), "made elsewhere").status / 100, 2);
        QVERIFY(waitUntil([&] { return readFile(local + QStringLiteral("/from remote.txt")) == "made elsewhere"; },
                          std::chrono::seconds(60)));
        QVERIFY(_log.contains(QStringLiteral("[gateway] spawning: ")));

        _terminate(veltra);
        QVERIFY2(waitUntil([&] { return !portIsOpen(port); }, std::chrono::seconds(20)),
                 "the stand-in gateway outlived Veltra");
    }

    // A profile stored paused starts paused: its gateway and root directory come up, nothing
    // syncs, and SIGTERM still ends it with 0 and stops the gateway it launched.
    void pausedProfileKeepsItsChainUpAndStopsOnSigterm()
    {
        const QString grids = _tmp.filePath(QStringLiteral("paused-grids"));
        QDir().mkpath(grids);
        Computer c = _computer(QStringLiteral("paused"), QStringLiteral("pb://p@127.0.0.1:1/introducer"), grids, false);
        const QString settingsPath = c.root + QStringLiteral("/config/Veltra/settings.json");
        QString json = readFile(settingsPath);
        json.replace(QStringLiteral("\"folder_shared\": false"), QStringLiteral("\"folder_shared\": false, \"sync_paused\": true"));
        writeFile(settingsPath, json.toUtf8());
        writeFile(c.local + QStringLiteral("/waits.txt"), "waits for resume");
        c.env.remove(QStringLiteral("VELTRA_VERBOSE")); // the terminal report names each state

        QProcess veltra;
        _start(veltra, c.env);
        QVERIFY(waitUntil([&] { return _log.contains(QStringLiteral("Veltra — Paused")); }, std::chrono::seconds(90)));
        QVERIFY(portIsOpen(c.port));
        QVERIFY(!rootCap(c.node).isEmpty());
        const QString folderUrl = c.gateway() + QStringLiteral("/uri/") + rootCap(c.node) + QStringLiteral("/Veltra");
        QVERIFY(_http.send("GET", folderUrl + QStringLiteral("/waits.txt")).status != 200);
        QVERIFY(!_log.contains(QStringLiteral("waits.txt")));

        _terminate(veltra);
        QVERIFY2(waitUntil([&] { return !portIsOpen(c.port); }, std::chrono::seconds(20)),
                 "the stand-in gateway outlived Veltra");
        QVERIFY(readFile(settingsPath).contains(QStringLiteral("\"sync_paused\": true")));
    }

    // Two computers on one grid, the second joined with the first's folder while its own
    // folder already holds files: nothing is lost on the join, what is made or edited on either
    // reaches the other, a deletion on one goes to the other's trash, and an edit on both
    // between cycles leaves both versions on both.
    void twoComputersSyncOneFolder()
    {
        const QString grids = _tmp.filePath(QStringLiteral("grids"));
        QDir().mkpath(grids);
        const QString furl = QStringLiteral("pb://two@127.0.0.1:1/introducer");
        Computer first = _computer(QStringLiteral("first"), furl, grids, true);
        Computer second = _computer(QStringLiteral("second"), furl, grids, true);
        QVERIFY(QFile::exists(first.node + QStringLiteral("/tahoe.cfg")));
        QVERIFY(QFile::exists(second.node + QStringLiteral("/tahoe.cfg")));
        QVERIFY(writeFile(first.local + QStringLiteral("/from first.txt"), "made on the first"));
        QVERIFY(writeFile(first.local + QStringLiteral("/same.txt"), "equal on both"));
        QVERIFY(writeFile(first.local + QStringLiteral("/differs.txt"), "the first's version"));
        QVERIFY(writeFile(second.local + QStringLiteral("/sub/from second.txt"), "made on the second"));
        QVERIFY(writeFile(second.local + QStringLiteral("/same.txt"), "equal on both"));
        QVERIFY(writeFile(second.local + QStringLiteral("/differs.txt"), "the second's version"));

        QProcess a;
        _start(a, first.env);
        QVERIFY(waitUntil([&] { return !rootCap(first.node).isEmpty(); }, std::chrono::seconds(90)));
        const QString folderUrl = first.gateway() + QStringLiteral("/uri/") + rootCap(first.node) + QStringLiteral("/Veltra");
        QVERIFY(waitUntil([&] { return _http.send("GET", folderUrl + QStringLiteral("/differs.txt")).status == 200; },
                          std::chrono::seconds(90)));
        // What joining with the first's folder code leaves behind: the alias names its root.
        QVERIFY(writeFile(second.node + QStringLiteral("/private/aliases"),
                          "tahoe: " + rootCap(first.node).toLatin1() + '\n'));
        QFile::setPermissions(second.node + QStringLiteral("/private/aliases"), QFile::ReadOwner | QFile::WriteOwner);
        auto b = std::make_unique<QProcess>();
        _start(*b, second.env);

        const auto arrives = [](const QString &path, const QByteArray &content) {
            return waitUntil([&] { return readFile(path) == QString::fromUtf8(content); }, std::chrono::seconds(120));
        };
        QVERIFY(arrives(second.local + QStringLiteral("/from first.txt"), "made on the first"));
        QVERIFY(arrives(first.local + QStringLiteral("/sub/from second.txt"), "made on the second"));
        QCOMPARE(rootCap(second.node), rootCap(first.node));

        // The join kept both versions of what differed, on both computers, and the equal file once.
        const QStringList bothVersions{QStringLiteral("the first's version"), QStringLiteral("the second's version")};
        for (const Computer *c : {&first, &second})
            QVERIFY2(waitUntil([&] { return versionsOf(c->local, QStringLiteral("differs")) == bothVersions; },
                               std::chrono::seconds(120)),
                     qPrintable(c->root + u' ' + versionsOf(c->local, QStringLiteral("differs")).join(u'|')));
        for (const Computer *c : {&first, &second})
            QCOMPARE(versionsOf(c->local, QStringLiteral("same")), QStringList{"equal on both"});

        // An edit on one reaches the other. It is made once the clock has passed the second
        // the file was last written in, so even a whole-second comparison sees it.
        const QString edited = first.local + QStringLiteral("/sub/from second.txt");
        const qint64 before = QFileInfo(edited).lastModified().toSecsSinceEpoch();
        QVERIFY(waitUntil([&] { return QDateTime::currentSecsSinceEpoch() > before + 1; }, std::chrono::seconds(10)));
        QVERIFY(writeFile(edited, "edited on the first"));
        QVERIFY(arrives(second.local + QStringLiteral("/sub/from second.txt"), "edited on the first"));

        // A deletion on one moves the other's copy to its own trash, and it stays deleted.
        QVERIFY(QFile::remove(first.local + QStringLiteral("/from first.txt")));
        const QString trashed = second.root + QStringLiteral("/data/Trash/files/from first.txt");
        QVERIFY2(arrives(trashed, "made on the first"), qPrintable(_log.right(3000)));
        QVERIFY(!QFile::exists(second.local + QStringLiteral("/from first.txt")));
        QVERIFY(writeFile(second.local + QStringLiteral("/later.txt"), "after the deletion"));
        QVERIFY(arrives(first.local + QStringLiteral("/later.txt"), "after the deletion"));
        QVERIFY(!QFile::exists(first.local + QStringLiteral("/from first.txt")));
        QCOMPARE(_http.send("GET", folderUrl + QStringLiteral("/from%20first.txt")).status, 404);

        // An edit on both between cycles: the second is away while both edit.
        _terminate(*b);
        QVERIFY(writeFile(first.local + QStringLiteral("/same.txt"), "edited on the first again"));
        QVERIFY(waitUntil([&] { return _http.send("GET", folderUrl + QStringLiteral("/same.txt")).body == "edited on the first again"; },
                          std::chrono::seconds(120)));
        QVERIFY(writeFile(second.local + QStringLiteral("/same.txt"), "edited on the second meanwhile"));
        b = std::make_unique<QProcess>();
        _start(*b, second.env);
        const QStringList edits{QStringLiteral("edited on the first again"), QStringLiteral("edited on the second meanwhile")};
        for (const Computer *c : {&first, &second})
            QVERIFY2(waitUntil([&] { return versionsOf(c->local, QStringLiteral("same")) == edits; },
                               std::chrono::seconds(120)),
                     qPrintable(c->root + u' ' + versionsOf(c->local, QStringLiteral("same")).join(u'|')));

        _terminate(a);
        _terminate(*b);
        QVERIFY(waitUntil([&] { return !portIsOpen(first.port) && !portIsOpen(second.port); }, std::chrono::seconds(20)));
    }

    void emptyProfileShowsTheWizardAndKeepsRunning()
    {
        QProcessEnvironment env = _profile(QStringLiteral("empty"));
        const QString root = _tmp.filePath(QStringLiteral("empty"));

        // With an X server at hand the window itself is looked at; offscreen only the process is.
        OwnXServer xserver;
        const bool onX = xserver.start();
        const QString display = xserver.display;
        if (onX) {
            env.insert(QStringLiteral("DISPLAY"), display);
            env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        }

        QProcess veltra;
        _start(veltra, env);

        if (onX) {
            const auto xdo = [&](const QStringList &args) { return xserver.xdo(args); };
            // The main window; a tray icon, when a tray exists, carries the same name.
            QString geometries;
            const auto windowShown = [&] {
                geometries.clear();
                const QString found = xdo({QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                           QStringLiteral("--name"), QStringLiteral("^Veltra$")});
                for (const QString &window : found.split(u'\n', Qt::SkipEmptyParts))
                    geometries += xdo({QStringLiteral("getwindowgeometry"), window});
                return geometries.contains(QStringLiteral("520x640"));
            };
            QVERIFY2(waitUntil(windowShown, std::chrono::seconds(30)), qPrintable(geometries));
            // It stays shown: the wizard waits for the user.
            QTest::qWait(1500);
            QVERIFY2(windowShown(), qPrintable(geometries));
        } else {
            qWarning("No Xvfb/xdotool: the window is not looked at, only the process.");
        }

        QTest::qWait(3000);
        QCOMPARE(veltra.state(), QProcess::Running);
        // Nothing is written or created before the user finishes the wizard.
        QVERIFY(!QFile::exists(root + QStringLiteral("/config/Veltra/settings.json")));
        QVERIFY(!QFile::exists(root + QStringLiteral("/data/Veltra/node")));
        QVERIFY(!_log.contains(QStringLiteral("boot error")));
        QVERIFY(QFile::exists(root + QStringLiteral("/data/Veltra/veltra.log")));
        _terminate(veltra);
    }

    // A second start on the same profile asks the first to show its window and ends with 0;
    // a start on another profile runs beside them.
    void aSecondStartShowsTheFirstAndEnds()
    {
        const QProcessEnvironment env = _profile(QStringLiteral("single"));
        QProcess first;
        _start(first, env);
        QVERIFY(waitUntil([&] { return _log.contains(QStringLiteral("[instance] listening on ")); },
                          std::chrono::seconds(60)));

        QProcess second;
        second.setProcessEnvironment(env);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(QStringLiteral(VELTRA_BINARY), {});
        QVERIFY(second.waitForStarted(10000));
        QVERIFY(waitUntil([&] { return second.state() == QProcess::NotRunning; }, std::chrono::seconds(60)));
        const QString secondOutput = QString::fromUtf8(second.readAll());
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY2(secondOutput.contains(QStringLiteral("Veltra is already running; its window is shown.")),
                 qPrintable(secondOutput));
        QVERIFY(waitUntil([&] { return _log.contains(QStringLiteral("[instance] another start asked for the window")); }));
        QCOMPARE(first.state(), QProcess::Running);

        QProcess other;
        const QProcessEnvironment otherEnv = _profile(QStringLiteral("single-other"));
        other.setProcessEnvironment(otherEnv);
        other.setProcessChannelMode(QProcess::MergedChannels);
        other.start(QStringLiteral(VELTRA_BINARY), {});
        QVERIFY(other.waitForStarted(10000));
        QString otherOutput;
        QVERIFY2(waitUntil([&] {
            otherOutput += QString::fromUtf8(other.readAll());
            return otherOutput.contains(QStringLiteral("[instance] listening on ")) || other.state() != QProcess::Running;
        }, std::chrono::seconds(60)), qPrintable(otherOutput));
        QCOMPARE(other.state(), QProcess::Running);
        _terminate(other);
        _terminate(first);
    }

    // A settings file cut inside the FURL: the parser quotes it in its message, and the FURL
    // still reaches neither the terminal nor the debug log whole.
    void damagedSettingsKeepTheFurlOutOfTheBootError()
    {
        const QProcessEnvironment env = _profile(QStringLiteral("damaged"));
        const QString root = _tmp.filePath(QStringLiteral("damaged"));
        const QString secret = QStringLiteral("tubidsecrettubidsecret@tcp:grid.example:4500/swissnumbersecretswiss");
        QFile settings(root + QStringLiteral("/config/Veltra/settings.json"));
        QVERIFY(settings.open(QIODevice::WriteOnly));
        settings.write(("{\"sync_interval_seconds\": 60, \"introducer_furl\": \"pb://" + secret).toUtf8());
        settings.close();

        QProcess veltra;
        _start(veltra, env);
        QVERIFY(waitUntil([&] { return _log.contains(QStringLiteral("Veltra boot error: ")); }, std::chrono::seconds(60)));
        _terminate(veltra);
        const QString logFile = readFile(root + QStringLiteral("/data/Veltra/veltra.log"));
        QVERIFY(logFile.contains(QStringLiteral("Veltra boot error: ")));
        QVERIFY2(_log.contains(QStringLiteral("pb://tubidsecrettubi…")), qPrintable(_log));
        for (const QString &text : {_log, logFile})
            QVERIFY2(!text.contains(QStringLiteral("tubidsecrettubidsecret@")) && !text.contains(QStringLiteral("swissnumber")),
                     qPrintable(text));
    }
};

QTEST_MAIN(TestVeltraProcess)
#include "tst_veltra_process.moc"
