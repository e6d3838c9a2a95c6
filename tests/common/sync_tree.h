#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <optional>

// A whole synced folder as a test sees it: every file with its bytes and every folder, by key
// ("photos/a.jpg"; a folder's key ends in "/", and the folders above a file are implied). A
// test writes one side from a short list, runs a cycle, and compares each side whole with the
// tree it expects; a mismatch prints what is missing, unexpected or different, line by line.
//
// An expected key may hold "*" for any run of characters within one name, for names the test
// cannot know ahead ("a (conflict *).txt").
class SyncTree {
public:
    struct Entry {
        QString key;
        QByteArray data; // unused for a folder
    };

    SyncTree() = default;
    SyncTree(std::initializer_list<Entry> entries);

    // A key ending in "/" adds a folder; else a file with `data`.
    void insert(const QString &key, const QByteArray &data = {});

    // What a local folder holds; the names in `skipped` (at the top only) are left out.
    static SyncTree readLocal(const QString &root, const QStringList &skipped = {QStringLiteral(".veltra")});
    // Writes every folder and file below `root`, each file with this modification time.
    void writeLocal(const QString &root, qint64 seconds) const;

    QStringList keys() const { return _entries.keys(); }
    // The bytes of a file, nullopt for a folder; the key must be in the tree.
    std::optional<QByteArray> at(const QString &key) const { return _entries.value(key); }
    qsizetype size() const { return _entries.size(); }
    qsizetype fileCount() const;

    // Empty when `actual` is this (expected) tree, else one line per difference.
    QString differencesIn(const SyncTree &actual) const;
    // One line per entry, as the differences quote them.
    QString text() const;

private:
    QMap<QString, std::optional<QByteArray>> _entries; // nullopt: a folder
};

namespace QTest {
// QCOMPARE(actualTree, expectedTree) fails with the differences rather than two whole trees.
bool qCompare(const SyncTree &actual, const SyncTree &expected, const char *actualText, const char *expectedText,
              const char *file, int line);
} // namespace QTest
