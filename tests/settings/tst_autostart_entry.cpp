// Start at login: the desktop's autostart entry written, read back and removed under a
// temporary config home.
#include "env_guard.h"
#include "services/settings/autostart_entry.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace veltra;

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestAutostartEntry : public QObject {
    Q_OBJECT
private slots:
#ifndef __APPLE__
    void writtenReadBackAndRemoved()
    {
        QTemporaryDir tmp;
        EnvGuard config("XDG_CONFIG_HOME", tmp.filePath("config").toUtf8());
        const QString expected = tmp.filePath("config") + QStringLiteral("/autostart/veltra.desktop");
        QCOMPARE(AutostartEntry::path(), expected);
        AutostartEntry entry(QStringLiteral("/opt/My Apps/veltra"));
        QVERIFY(!entry.isEnabled());
        QVERIFY(entry.setEnabled(false)); // nothing there, nothing to do
        QVERIFY(!QFile::exists(expected));

        QVERIFY(entry.setEnabled(true)); // the autostart folder is made on the way
        QVERIFY(entry.isEnabled());
        const QByteArray text = readAll(expected);
        QVERIFY(text.startsWith("[Desktop Entry]\n"));
        for (const char *line : {"Type=Application", "Name=Veltra", "Exec=\"/opt/My Apps/veltra\"", "Terminal=false"})
            QVERIFY2(text.split('\n').contains(line), line);
        QVERIFY(entry.setEnabled(true)); // again: the same file
        QCOMPARE(readAll(expected), text);

        QVERIFY(entry.setEnabled(false));
        QVERIFY(!QFile::exists(expected));
        QVERIFY(!entry.isEnabled());
    }

    // Without XDG_CONFIG_HOME (or with a relative one, which does not count) it is ~/.config.
    void configHomeDefaultsToDotConfig_data()
    {
        QTest::addColumn<QByteArray>("xdg");
        QTest::newRow("unset") << QByteArray();
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("relative") << QByteArray("config");
    }
    void configHomeDefaultsToDotConfig()
    {
        QFETCH(QByteArray, xdg);
        QTemporaryDir tmp;
        EnvGuard home("HOME", tmp.path().toUtf8());
        EnvGuard config("XDG_CONFIG_HOME", xdg);
        AutostartEntry entry(QStringLiteral("/usr/bin/veltra"));
        QVERIFY(entry.setEnabled(true));
        QVERIFY(QFile::exists(tmp.path() + QStringLiteral("/.config/autostart/veltra.desktop")));
    }

    // An entry switched off in the desktop's own settings is read as off.
    void entryTurnedOffByTheDesktopReadsAsOff_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("hidden") << QByteArray("Hidden=true");
        QTest::newRow("gnome switch") << QByteArray("X-GNOME-Autostart-enabled=false");
    }
    void entryTurnedOffByTheDesktopReadsAsOff()
    {
        QFETCH(QByteArray, line);
        QTemporaryDir tmp;
        EnvGuard config("XDG_CONFIG_HOME", tmp.path().toUtf8());
        AutostartEntry entry(QStringLiteral("/usr/bin/veltra"));
        QVERIFY(entry.setEnabled(true));
        QFile f(AutostartEntry::path());
        QVERIFY(f.open(QIODevice::Append));
        f.write(line + '\n');
        f.close();
        QVERIFY(!entry.isEnabled());
        QVERIFY(entry.setEnabled(true)); // switching on writes a whole entry again
    }

    void unwritableEntrySaysSo()
    {
        QTemporaryDir tmp;
        EnvGuard config("XDG_CONFIG_HOME", tmp.path().toUtf8());
        // A file where the autostart folder should be: no permission bit involved (CI runs as root).
        QFile blocker(tmp.filePath("autostart"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        AutostartEntry entry(QStringLiteral("/usr/bin/veltra"));
        QVERIFY(!entry.setEnabled(true));
        QVERIFY(!entry.isEnabled());
    }
#endif

    // Paths with the characters an Exec line reserves still start the same program.
    void execArgumentQuotesAndEscapes_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/veltra" << "\"/usr/bin/veltra\"";
        QTest::newRow("space") << "/opt/My Apps/veltra" << "\"/opt/My Apps/veltra\"";
        QTest::newRow("percent is no field code") << "/opt/100%/veltra" << "\"/opt/100%%/veltra\"";
        QTest::newRow("dollar and backtick") << "/opt/$x`y`/veltra" << "\"/opt/\\\\$x\\\\`y\\\\`/veltra\"";
        QTest::newRow("double quote") << "/opt/a\"b/veltra" << "\"/opt/a\\\\\"b/veltra\"";
        QTest::newRow("backslash") << "/opt/a\\b/veltra" << "\"/opt/a\\\\\\\\b/veltra\"";
        QTest::newRow("non-ASCII as it is") << "/home/zoë/veltra" << "\"/home/zoë/veltra\"";
    }
    void execArgumentQuotesAndEscapes()
    {
        QFETCH(QString, path);
        QFETCH(QString, exec);
        QCOMPARE(AutostartEntry::execArgument(path), exec);
    }
};

QTEST_GUILESS_MAIN(TestAutostartEntry)
#include "tst_autostart_entry.moc"
