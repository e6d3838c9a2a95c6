#pragma once

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

// Pairs of sync folder and node folder as a user might spell them; "$T" stands for a scratch
// folder holding "sync", "node" and "real/sync", with "link" a symbolic link to "real".
namespace FolderPairs {

inline void addRows()
{
    QTest::addColumn<QString>("syncFolder");
    QTest::addColumn<QString>("nodeFolder");
    QTest::addColumn<bool>("refused");
    QTest::newRow("apart") << "$T/sync" << "$T/node" << false;
    QTest::newRow("names sharing a beginning") << "$T/sync" << "$T/sync-node" << false;
    QTest::newRow("node folder inside") << "$T/sync" << "$T/sync/node" << true;
    QTest::newRow("node folder deep inside, not made yet") << "$T/sync" << "$T/sync/a/b/node" << true;
    QTest::newRow("sync folder inside the node folder") << "$T/node/Sync" << "$T/node" << true;
    QTest::newRow("the same folder") << "$T/sync" << "$T/sync" << true;
    QTest::newRow("the same, trailing slash") << "$T/sync/" << "$T/sync" << true;
    QTest::newRow("dot pieces") << "$T/x/../sync" << "$T/sync/./node" << true;
    QTest::newRow("sync folder through a link") << "$T/link/sync" << "$T/real/sync/node" << true;
    QTest::newRow("node folder through a link") << "$T/real/sync" << "$T/link/sync/node" << true;
}

// Makes the scratch folder's contents once.
inline bool prepare(const QTemporaryDir &tmp)
{
    QDir root(tmp.path());
    return root.mkpath(QStringLiteral("sync")) && root.mkpath(QStringLiteral("node"))
        && root.mkpath(QStringLiteral("real/sync")) && QFile::link(tmp.filePath(QStringLiteral("real")),
                                                                     tmp.filePath(QStringLiteral("link")));
}

inline QString spell(const QTemporaryDir &tmp, QString pattern)
{
    return pattern.replace(QStringLiteral("$T"), tmp.path());
}

inline QString message()
{
    return QStringLiteral("The sync folder can't contain the node folder, or lie inside it — choose another folder.");
}

} // namespace FolderPairs
