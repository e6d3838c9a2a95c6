#include "services/gateway/node_setup_exception.h"
#include "core/veltra_error.h"
#include "services/gateway/node_setup_service.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace veltra;

namespace {

const QString furl = QStringLiteral("pb://sekritsekritsekrit@tcp:grid.example:5000/introducer");
const QString shortFurl = QStringLiteral("pb://sekritsekritsek…");

// Puts `dir` first on PATH while alive.
class PathGuard {
public:
    explicit PathGuard(const QString &dir) : _old(qgetenv("PATH"))
    {
        qputenv("PATH", QFile::encodeName(dir) + ':' + _old);
    }
    ~PathGuard() { qputenv("PATH", _old); }

private:
    QByteArray _old;
};

// A `tahoe` shell script in `dir`.
void writeScript(const QString &dir, const QByteArray &body)
{
    QFile f(dir + "/tahoe");
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("#!/bin/sh\n" + body);
    f.close();
    QVERIFY(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

QStringList setupLines(const LogCapture &log)
{
    QStringList out;
    for (const QString &l : log.lines)
        if (l.startsWith("[setup]"))
            out << l;
    return out;
}

} // namespace

class TestNodeSetup : public QObject {
    Q_OBJECT
private slots:
    void isConfiguredLooksForTahoeCfg_data()
    {
        QTest::addColumn<QString>("make"); // what the node folder holds
        QTest::addColumn<QString>("suffix"); // appended to the folder path
        QTest::addColumn<bool>("configured");
        QTest::newRow("empty tahoe.cfg") << "file" << "" << true;
        QTest::newRow("trailing slash") << "file" << "/" << true;
        QTest::newRow("no tahoe.cfg") << "nothing" << "" << false;
        QTest::newRow("missing folder") << "nothing" << "/missing" << false;
        QTest::newRow("tahoe.cfg is a folder") << "folder" << "" << false;
    }
    void isConfiguredLooksForTahoeCfg()
    {
        QFETCH(QString, make);
        QFETCH(QString, suffix);
        QFETCH(bool, configured);
        QTemporaryDir tmp;
        if (make == "file") {
            QFile f(tmp.path() + "/tahoe.cfg");
            QVERIFY(f.open(QIODevice::WriteOnly));
        } else if (make == "folder") {
            QVERIFY(QDir(tmp.path()).mkdir("tahoe.cfg"));
        }
        QCOMPARE(NodeSetupService::isConfigured(tmp.path() + suffix), configured);
    }

    void bundledTahoePath_data()
    {
        QTest::addColumn<QString>("executable");
        QTest::addColumn<QString>("bundled");
        QTest::newRow("app bundle") << "/Applications/Veltra.app/Contents/MacOS/Veltra"
                                    << "/Applications/Veltra.app/Contents/Resources/tahoe";
        QTest::newRow("dot segments") << "/opt/./x/../veltra/bin/veltra" << "/opt/veltra/Resources/tahoe";
        QTest::newRow("at the root") << "/veltra" << "/Resources/tahoe";
    }
    void bundledTahoePath()
    {
        QFETCH(QString, executable);
        QFETCH(QString, bundled);
        QCOMPARE(NodeSetupService::bundledTahoePathFor(executable), bundled);
    }

    void bundledTahoeIsPreferredAndFoundThroughLinks()
    {
        QTemporaryDir tmp;
        const QString macos = tmp.path() + "/Veltra.app/Contents/MacOS";
        QVERIFY(QDir().mkpath(macos));
        QVERIFY(QDir().mkpath(tmp.path() + "/Veltra.app/Contents/Resources"));
        QFile exe(macos + "/Veltra");
        QVERIFY(exe.open(QIODevice::WriteOnly));
        exe.close();
        QVERIFY(QFile::link(macos + "/Veltra", tmp.path() + "/veltra-link"));

        QCOMPARE(NodeSetupService::tahoeBinaryFor(tmp.path() + "/veltra-link"), QStringLiteral("tahoe"));
        const QString bundled = tmp.path() + "/Veltra.app/Contents/Resources/tahoe";
        QFile tahoe(bundled);
        QVERIFY(tahoe.open(QIODevice::WriteOnly));
        tahoe.close();
        // The link is resolved first, so the bundle's Resources folder is found from it.
        QCOMPARE(NodeSetupService::tahoeBinaryFor(tmp.path() + "/veltra-link"), bundled);
        QCOMPARE(NodeSetupService::tahoeBinaryFor(macos + "/Veltra"), bundled);
        // This test program has no bundle around it.
        QCOMPARE(NodeSetupService::tahoeBinary(), QStringLiteral("tahoe"));
    }

    void createNodePassesExactArgumentsWithoutAShell()
    {
        QTemporaryDir bin;
        QTemporaryDir tmp;
        const QString argsFile = tmp.path() + "/args";
        writeScript(bin.path(), "printf '%s\\0' \"$@\" > '" + QFile::encodeName(argsFile) + "'\n");
        PathGuard path(bin.path());
        // Spaces, quotes and a shell character arrive as they are.
        const QString nodeDir = tmp.path() + "/my node $HOME 'x'";
        LogCapture log;

        auto done = runTask(NodeSetupService::createNode(furl, nodeDir, 2, 3, 5));
        QVERIFY2(done.finished && !done.error, qPrintable(done.errorText()));

        QFile f(argsFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QStringList args = QString::fromUtf8(f.readAll()).split(QChar(0));
        QCOMPARE(args.takeLast(), QString());
        const QStringList expected{"create-client", "--introducer=" + furl, "--shares-needed=2",
                                   "--shares-happy=3", "--shares-total=5",
                                   "--webport=tcp:3456:interface=127.0.0.1", nodeDir};
        QCOMPARE(args, expected);
        QVERIFY(QFileInfo(nodeDir).isDir());

        // A run that prints nothing logs the command line (FURL shortened) and the exit code.
        const QStringList lines = setupLines(log);
        QCOMPARE(lines,
                 QStringList({"[setup] tahoe create-client --introducer=" + shortFurl
                                  + " --shares-needed=2 --shares-happy=3 --shares-total=5"
                                    " --webport=tcp:3456:interface=127.0.0.1 "
                                  + nodeDir,
                              "[setup] exit=0"}));
    }

    void createNodeLogsOutputAsCollectedWithTheFurlShortened()
    {
        QTemporaryDir bin;
        QTemporaryDir tmp;
        writeScript(bin.path(), "printf 'Node created with %s\\n\\n' \"$2\"\nprintf '  warn\\n' >&2\n");
        PathGuard path(bin.path());
        LogCapture log;
        auto done = runTask(NodeSetupService::createNode(furl, tmp.path() + "/node", 1, 1, 1));
        QVERIFY2(done.finished && !done.error, qPrintable(done.errorText()));
        const QStringList lines = setupLines(log);
        QCOMPARE(lines.size(), 4);
        QCOMPARE(lines[1], QStringLiteral("[setup] exit=0"));
        QCOMPARE(lines[2], "[setup] stdout: Node created with --introducer=" + shortFurl + "\n\n");
        QCOMPARE(lines[3], QStringLiteral("[setup] stderr:   warn\n"));
        for (const QString &l : log.lines)
            QVERIFY2(!l.contains(furl), qPrintable(l));
    }

    void createNodeFailureSaysWhy_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("message");
        QTest::newRow("stderr trimmed") << QByteArray("printf '   no introducer reachable\\n' >&2\nexit 1\n")
                                        << "tahoe create-client failed:\nno introducer reachable";
        QTest::newRow("several stderr lines")
            << QByteArray("echo ignored\nprintf '\\n\\tThe base directory is not empty.\\nPlease use another.\\n  ' >&2\n"
                          "exit 255\n")
            << "tahoe create-client failed:\nThe base directory is not empty.\nPlease use another.";
        // A real tahoe puts the reason for a bad option on stdout and leaves stderr empty.
        QTest::newRow("reason on stdout only")
            << QByteArray("printf 'Usage: tahoe create-client [options]\\n  --shares-needed=\\n\\n"
                          "create-client: --shares-needed= must be an integer  \\n\\n'\nprintf '  \\n' >&2\nexit 1\n")
            << "tahoe create-client failed:\ncreate-client: --shares-needed= must be an integer";
        QTest::newRow("no output at all") << QByteArray("exit 3\n") << "tahoe create-client failed:\n";
        QTest::newRow("furl in the reason")
            << QByteArray("echo \"bad introducer $2\" >&2\nexit 1\n")
            << "tahoe create-client failed:\nbad introducer --introducer=" + shortFurl;
        QTest::newRow("killed by a signal") << QByteArray("kill -9 $$\n") << "tahoe create-client failed:\n";
    }
    void createNodeFailureSaysWhy()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, message);
        QTemporaryDir bin;
        QTemporaryDir tmp;
        writeScript(bin.path(), script);
        PathGuard path(bin.path());
        LogCapture log;
        auto done = runTask(NodeSetupService::createNode(furl, tmp.path() + "/node", 2, 2, 3));
        QVERIFY(done.finished);
        QVERIFY(done.error);
        try {
            std::rethrow_exception(done.error);
        } catch (const NodeSetupException &e) {
            QCOMPARE(e.message(), message);
        } catch (...) {
            QFAIL(qPrintable("not a NodeSetupException: " + done.errorText()));
        }
        QVERIFY(!log.contains(furl));
        QVERIFY(!log.contains("[setup] exit=0"));
    }

    void missingExecutableReachesTheCallerWithTheSystemsReason()
    {
        QTemporaryDir emptyBin;
        QTemporaryDir tmp;
        const QByteArray old = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(emptyBin.path()));
        LogCapture log;
        auto done = runTask(NodeSetupService::createNode(furl, tmp.path() + "/node", 2, 2, 3));
        qputenv("PATH", old);
        QVERIFY(done.finished && done.error);
        QVERIFY2(done.errorText().contains("No such file or directory"), qPrintable(done.errorText()));
        try {
            std::rethrow_exception(done.error);
        } catch (const NodeSetupException &) {
            QFAIL("a launch failure is not a create-client failure");
        } catch (...) {
        }
        // Nothing is logged after the command line.
        QCOMPARE(setupLines(log).size(), 1);
    }

    void unmakeableNodeFolderFailsBeforeRunning()
    {
        QTemporaryDir tmp;
        QFile blocker(tmp.path() + "/file");
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        LogCapture log;
        auto done = runTask(NodeSetupService::createNode(furl, tmp.path() + "/file/node", 2, 2, 3));
        QVERIFY(done.finished && done.error);
        QVERIFY2(done.errorText().contains(tmp.path() + "/file/node"), qPrintable(done.errorText()));
        QVERIFY(setupLines(log).isEmpty());
    }

    void createNodeWithTheStandInNode()
    {
        QTemporaryDir tmp;
        PathGuard path(standinTahoeDir());
        const QString nodeDir = tmp.path() + "/node dir";
        LogCapture log;
        auto done = runTask(NodeSetupService::createNode(furl, nodeDir, 2, 3, 5), std::chrono::seconds(60));
        QVERIFY(done.finished);
        QVERIFY2(!done.error, qPrintable(done.errorText()));
        QVERIFY(QFileInfo(nodeDir + "/tahoe.cfg").isFile());
        QVERIFY(QFileInfo(nodeDir + "/private").isDir());
        QVERIFY(NodeSetupService::isConfigured(nodeDir));
        const QStringList lines = setupLines(log);
        QVERIFY(lines.size() >= 2);
        QCOMPARE(lines[0], "[setup] tahoe create-client --introducer=" + shortFurl
                               + " --shares-needed=2 --shares-happy=3 --shares-total=5"
                                 " --webport=tcp:3456:interface=127.0.0.1 "
                               + nodeDir);
        QCOMPARE(lines[1], QStringLiteral("[setup] exit=0"));

        // A second run into the same, now non-empty folder fails with the node's own reason.
        auto again = runTask(NodeSetupService::createNode(furl, nodeDir, 2, 3, 5), std::chrono::seconds(60));
        QVERIFY(again.error);
        QVERIFY2(again.errorText().startsWith("tahoe create-client failed:\n")
                     && again.errorText().size() > QStringLiteral("tahoe create-client failed:\n").size(),
                 qPrintable(again.errorText()));
    }

    // Joining writes the shared root as the `tahoe:` alias, the way `tahoe add-alias` would.
    void joinFolderSetsTheRootAlias_data()
    {
        const QByteArray cap = "URI:DIR2:abcdefghijklmnopqrstuvwxyz:234567abcdefghijklmnopqrstuvwxyz234567abcdefghijklmn";
        QTest::addColumn<std::optional<QByteArray>>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<int>("mode");
        QTest::newRow("no file: created owner-only") << std::optional<QByteArray>() << "tahoe: " + cap + "\n" << 0600;
        QTest::newRow("other aliases, no final LF") << std::optional<QByteArray>("work: URI:DIR2:w:w")
                                                   << "work: URI:DIR2:w:w\ntahoe: " + cap + "\n" << 0640;
        QTest::newRow("already this root") << std::optional<QByteArray>("tahoe:  " + cap + " \r\n")
                                           << "tahoe:  " + cap + " \r\n" << 0640;
        // The old root's cap stays in the file, where neither reader takes it.
        QTest::newRow("another root") << std::optional<QByteArray>("a: x\r\ntahoe: URI:DIR2:old:old\n b: y\n")
                                      << "a: x\n# tahoe: URI:DIR2:old:old\n b: y\ntahoe: " + cap + "\n" << 0640;
    }
    void joinFolderSetsTheRootAlias()
    {
        QFETCH(std::optional<QByteArray>, before);
        QFETCH(QByteArray, after);
        QFETCH(int, mode);
        QTemporaryDir tmp;
        const QString node = tmp.filePath("node");
        const QString path = node + "/private/aliases";
        QDir().mkpath(node + "/private");
        if (before) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(*before);
            f.close();
            QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        }
        LogCapture log;
        const QString cap = QStringLiteral("URI:DIR2:abcdefghijklmnopqrstuvwxyz:"
                                           "234567abcdefghijklmnopqrstuvwxyz234567abcdefghijklmn");
        NodeSetupService::joinFolder(node, cap);
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), after);
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
        QCOMPARE(int(st.st_mode & 07777), mode);
        QCOMPARE(log.lines, QStringList{"[setup] tahoe: alias set to the shared folder in " + path});
    }
};

QTEST_GUILESS_MAIN(TestNodeSetup)
#include "tst_node_setup.moc"
