#include "core/platform.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace veltra;

using Platform::FileKind;

class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    void kindsAreTold_data();
    void kindsAreTold();
    void linkStatusDescribesTheLinkAndStatusFollowsIt();
    void modifiedTimeIsSetOnTheLinkNotItsTarget();
    void statusReadsNanosecondsAndChangeTime();
    void creationMaskIsTheUmask();
    void replaceFileSwapsInOneStepOrSaysWhy();
    void flushFileDataTakesAFileNotALink();
    void terminationSignalsArriveThroughThePipe();
    void stackFramesNameTheCallers();

private:
    QByteArray path(const char *name) const { return QFile::encodeName(_dir.filePath(QString::fromLatin1(name))); }
    void makeFile(const char *name)
    {
        QFile file(_dir.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("12345");
    }

    QTemporaryDir _dir;
};

void TestPlatform::kindsAreTold_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("kind");
    QTest::newRow("regular file") << QByteArrayLiteral("file") << int(FileKind::Regular);
    QTest::newRow("directory") << QByteArrayLiteral("dir") << int(FileKind::Directory);
    QTest::newRow("symbolic link") << QByteArrayLiteral("link") << int(FileKind::Link);
    QTest::newRow("fifo") << QByteArrayLiteral("fifo") << int(FileKind::Other);
}

void TestPlatform::kindsAreTold()
{
    QFETCH(QByteArray, name);
    QFETCH(int, kind);
    makeFile("file");
    QVERIFY(Platform::makeDirectory(path("dir"), 0700) || errno == EEXIST);
    QFile::link(QStringLiteral("file"), _dir.filePath(QStringLiteral("link")));
    ::mkfifo(path("fifo"), 0600);
    const auto st = Platform::linkStatus(_dir.filePath(QString::fromLatin1(name)).toLocal8Bit());
    QVERIFY(st);
    QCOMPARE(int(st->kind), kind);
}

void TestPlatform::linkStatusDescribesTheLinkAndStatusFollowsIt()
{
    makeFile("target");
    QVERIFY(QFile::link(QStringLiteral("target"), _dir.filePath(QStringLiteral("to-target"))));
    const auto link = Platform::linkStatus(path("to-target"));
    const auto followed = Platform::status(path("to-target"));
    const auto target = Platform::linkStatus(path("target"));
    QVERIFY(link && followed && target);
    QCOMPARE(link->kind, FileKind::Link);
    QCOMPARE(followed->kind, FileKind::Regular);
    QCOMPARE(followed->inode, target->inode);
    QCOMPARE(followed->device, target->device);
    QCOMPARE(followed->size, 5);
    QVERIFY(link->inode != target->inode);

    errno = 0;
    QVERIFY(!Platform::linkStatus(path("missing")));
    QCOMPARE(errno, ENOENT);
}

void TestPlatform::modifiedTimeIsSetOnTheLinkNotItsTarget()
{
    makeFile("kept");
    QVERIFY(QFile::link(QStringLiteral("kept"), _dir.filePath(QStringLiteral("to-kept"))));
    const auto before = Platform::linkStatus(path("kept"));
    QVERIFY(Platform::setModifiedSeconds(path("to-kept"), 1000000000));
    QCOMPARE(Platform::linkStatus(path("to-kept"))->modified.seconds, 1000000000);
    QCOMPARE(Platform::linkStatus(path("kept"))->modified.seconds, before->modified.seconds);

    // Past 2038 and back before 1970: the whole 64-bit range the program handles.
    for (const std::int64_t seconds : {std::int64_t(10413792000), std::int64_t(-86400)}) {
        QVERIFY(Platform::setModifiedSeconds(path("kept"), seconds));
        QCOMPARE(Platform::linkStatus(path("kept"))->modified.seconds, seconds);
        QCOMPARE(Platform::linkStatus(path("kept"))->modified.nanos, 0);
    }
    QVERIFY(Platform::setAccessAndModifiedSeconds(path("to-kept"), 1234567890));
    QCOMPARE(Platform::linkStatus(path("kept"))->modified.seconds, 1234567890);
}

void TestPlatform::statusReadsNanosecondsAndChangeTime()
{
    makeFile("fine");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 123456789}};
    QVERIFY(::utimensat(AT_FDCWD, path("fine"), times, 0) == 0);
    const auto before = Platform::status(path("fine"));
    QVERIFY(before);
    QCOMPARE(before->modified.seconds, 1700000000);
    QCOMPARE(before->modified.nanos, 123456789);
    // The change time is the system's clock, never the one a program set.
    QVERIFY(before->changed.seconds > 1700000000);
    QVERIFY(::chmod(path("fine"), 0640) == 0);
    QCOMPARE(Platform::status(path("fine"))->permissions, 0640u);
}

void TestPlatform::creationMaskIsTheUmask()
{
    const mode_t old = ::umask(027);
    QCOMPARE(Platform::creationMask(), 027u);
    ::umask(old);
}

void TestPlatform::replaceFileSwapsInOneStepOrSaysWhy()
{
    makeFile("old");
    QFile fresh(_dir.filePath(QStringLiteral("new")));
    QVERIFY(fresh.open(QIODevice::WriteOnly));
    fresh.write("fresh");
    fresh.close();
    const auto inode = Platform::linkStatus(path("new"))->inode;
    QVERIFY(Platform::replaceFile(path("new"), path("old")));
    QCOMPARE(Platform::linkStatus(path("old"))->inode, inode);
    QVERIFY(!Platform::linkStatus(path("new")));

    QVERIFY(!Platform::replaceFile(path("gone"), path("old")));
    QCOMPARE(errno, ENOENT);
}

void TestPlatform::flushFileDataTakesAFileNotALink()
{
    makeFile("flushed");
    const int fd = ::open(path("flushed"), O_WRONLY | O_APPEND);
    QVERIFY(fd >= 0);
    QVERIFY(Platform::writeAll(fd, "678", 3));
    Platform::startWriteBack(fd, 0, 8);
    QVERIFY(Platform::closeFile(fd));
    QVERIFY(Platform::flushFileData(path("flushed")));
    QCOMPARE(Platform::linkStatus(path("flushed"))->size, 8);

    QVERIFY(!Platform::flushFileData(path("gone")));
    QCOMPARE(errno, ENOENT);
    QCOMPARE(::symlink("flushed", path("flushed-link")), 0);
    QVERIFY(!Platform::flushFileData(path("flushed-link"))); // a link put in its place is not the file
    QCOMPARE(errno, ELOOP);
}

void TestPlatform::terminationSignalsArriveThroughThePipe()
{
    const int fd = Platform::catchTerminationSignals();
    QVERIFY(fd >= 0);
    QCOMPARE(Platform::catchTerminationSignals(), fd); // one pipe, however often asked
    QVERIFY(Platform::takeTerminationSignals().empty());
    ::raise(SIGTERM);
    ::raise(SIGINT);
    QCOMPARE(Platform::takeTerminationSignals(), (std::vector<int>{SIGTERM, SIGINT}));
    QVERIFY(Platform::takeTerminationSignals().empty());
    Platform::releaseTerminationSignals();
    QVERIFY(Platform::takeTerminationSignals().empty());
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    QVERIFY(now.sa_handler == SIG_DFL);
}

void TestPlatform::stackFramesNameTheCallers()
{
    const auto frames = Platform::stackFrames(64);
    QVERIFY(frames.size() >= 3);
    QVERIFY(Platform::stackFrames(2).size() <= 2);
}

QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
