#include "core/file_lock.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace veltra;

class TestFileLock : public QObject {
    Q_OBJECT

private slots:
    void twoLocksInOneProcessExcludeEachOther();
    void leftoverFileOfAnEndedHolderIsTaken();
    void killedHolderLetsGo();
    void lockInAMissingFolderFails();

private:
    std::string path() const { return QFile::encodeName(_dir.filePath(QStringLiteral("m.lock"))).toStdString(); }

    QTemporaryDir _dir;
};

void TestFileLock::twoLocksInOneProcessExcludeEachOther()
{
    FileLock first(path());
    QCOMPARE(first.tryLock(), FileLock::Outcome::taken);
    QCOMPARE(first.tryLock(), FileLock::Outcome::taken); // already held
    {
        FileLock second(path());
        QCOMPARE(second.tryLock(), FileLock::Outcome::heldElsewhere);
        QVERIFY(!second.isLocked());
        first.release();
        QCOMPARE(second.tryLock(), FileLock::Outcome::taken);
        QCOMPARE(first.tryLock(), FileLock::Outcome::heldElsewhere);
    } // the second goes, and its lock with it
    QCOMPARE(first.tryLock(), FileLock::Outcome::taken);
}

void TestFileLock::leftoverFileOfAnEndedHolderIsTaken()
{
    QFile leftover(QFile::decodeName(QByteArray::fromStdString(path())));
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.write("2147483646\nveltra\nsomehost\n"); // no such process
    leftover.close();
    FileLock lock(path());
    QCOMPARE(lock.tryLock(), FileLock::Outcome::taken);
    QVERIFY(leftover.open(QIODevice::ReadOnly));
    QCOMPARE(leftover.readAll(), QByteArray::number(qint64(::getpid())) + '\n');
}

void TestFileLock::killedHolderLetsGo()
{
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        FileLock held(path());
        const char byte = held.tryLock() == FileLock::Outcome::taken ? 'y' : 'n';
        [[maybe_unused]] auto written = ::write(ready[1], &byte, 1);
        for (;;)
            ::pause();
    }
    QVERIFY(child > 0);
    char byte = 0;
    QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
    QCOMPARE(byte, 'y');
    FileLock lock(path());
    QCOMPARE(lock.tryLock(), FileLock::Outcome::heldElsewhere);
    ::kill(child, SIGKILL);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QCOMPARE(lock.tryLock(), FileLock::Outcome::taken);
    ::close(ready[0]);
    ::close(ready[1]);
}

void TestFileLock::lockInAMissingFolderFails()
{
    FileLock lock(QFile::encodeName(_dir.filePath(QStringLiteral("gone/m.lock"))).toStdString());
    QCOMPARE(lock.tryLock(), FileLock::Outcome::failed);
    QVERIFY(!lock.isLocked());
}

QTEST_GUILESS_MAIN(TestFileLock)
#include "tst_file_lock.moc"
