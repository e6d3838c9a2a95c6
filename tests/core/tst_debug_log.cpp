// The debug log's file: bounded by setting full files aside, owner-only throughout.
#include "core/debug_log.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace veltra;

namespace {

QStringList linesOf(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The permission bits as stored (root's access is no guide to them).
int modeOf(const QString &path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return -1;
    return int(st.st_mode & 07777);
}

QString line(int n)
{
    return QStringLiteral("[test] line %1 ").arg(n, 4, 10, QLatin1Char('0')) + QString(40, QLatin1Char('x'));
}

} // namespace

class TestDebugLog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { DebugLog::setEcho(false); }
    void cleanup() { DebugLog::setFile({}); }
    void cleanupTestCase() { DebugLog::setEcho(true); }

    void rotatesKeepingThreeOldFilesInOrder()
    {
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("veltra.log"));
        const qint64 limit = 1000;
        DebugLog::setFile(log, limit);
        const int total = 200; // about 11 KB: many more files' worth than are kept
        for (int n = 1; n <= total; ++n)
            DebugLog::write(line(n));

        const QStringList files = {log + QStringLiteral(".3"), log + QStringLiteral(".2"), log + QStringLiteral(".1"),
                                   log};
        QVERIFY(!QFile::exists(log + QStringLiteral(".4")));
        QStringList kept;
        for (const QString &file : files) {
            QVERIFY2(QFile::exists(file), qPrintable(file));
            QVERIFY2(QFileInfo(file).size() <= limit, qPrintable(file));
            QCOMPARE(modeOf(file), 0600);
            kept += linesOf(file);
        }
        // Oldest first, nothing missing between the oldest kept line and the last one written.
        QVERIFY(kept.size() >= 3 * (limit / (line(1).size() + 1)));
        const int first = total - int(kept.size()) + 1;
        QVERIFY(first > 1);
        for (int i = 0; i < kept.size(); ++i)
            QCOMPARE(kept.at(i), line(first + i));
    }

    void setsAsideAnOversizedFileLeftBefore()
    {
        // A log from a build without a limit, made with wider rights.
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("veltra.log"));
        {
            QFile old(log);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write(QByteArray(5000, 'o') + '\n');
            old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther);
        }
        DebugLog::setFile(log, 1000);
        QCOMPARE(modeOf(log), 0600);
        DebugLog::write(line(1));
        QCOMPARE(linesOf(log), QStringList{line(1)});
        QCOMPARE(QFileInfo(log + QStringLiteral(".1")).size(), 5001);
        QCOMPARE(modeOf(log + QStringLiteral(".1")), 0600);

        // A line longer than the limit is written whole, in a file of its own.
        const QString huge = QStringLiteral("[test] ") + QString(3000, QLatin1Char('h'));
        DebugLog::write(huge);
        DebugLog::write(line(2));
        QCOMPARE(linesOf(log + QStringLiteral(".2")), QStringList{line(1)});
        QCOMPARE(linesOf(log + QStringLiteral(".1")), QStringList{huge});
        QCOMPARE(linesOf(log), QStringList{line(2)});
        QCOMPARE(QFileInfo(log + QStringLiteral(".3")).size(), 5001);
    }
};

QTEST_GUILESS_MAIN(TestDebugLog)
#include "tst_debug_log.moc"
