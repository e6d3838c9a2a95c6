#pragma once

#include "services/sync/local_tree.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace veltra;

// Files of a test's local folder, by key, with whole-second modification times.
class LocalFiles {
public:
    static void write(const QString &path, const QByteArray &data, qint64 seconds)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(data);
        f.close();
        QVERIFY(LocalTree::setModificationSeconds(LocalTree::nativePath(path), seconds));
    }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    static qint64 time(const QString &path)
    {
        return LocalTree::modificationSeconds(LocalTree::nativePath(path)).value_or(-1);
    }
};
