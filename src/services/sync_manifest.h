#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

// The engine's memory between cycles: file key -> modification seconds, in insertion order.
// Its records are only trusted for the folder pair they were written for, which a small
// companion file beside the manifest ("sync_manifest.pair.json") records.
class SyncManifest {
public:
    struct FolderPair {
        QString localDirectory;
        QString tahoeFolder;
        bool operator==(const FolderPair &) const = default;
    };

    static QString fileName() { return QStringLiteral("sync_manifest.json"); }

    explicit SyncManifest(QString path = {}, std::optional<FolderPair> pair = std::nullopt);

    // Never fails because of the file's content: a missing or damaged file, or one written
    // for another folder pair, yields an empty manifest.
    static QCoro::Task<SyncManifest> load(QString path, std::optional<FolderPair> pair = std::nullopt);
    static SyncManifest read(const QString &path, const std::optional<FolderPair> &pair = std::nullopt);

    // Replaces the file atomically; failures raise FileError.
    QCoro::Task<> save();
    void write();

    const QString &path() const { return _path; }
    QString pairPath() const;

    std::optional<qint64> value(const QString &key) const;
    bool contains(const QString &key) const { return _index.contains(key); }
    // An existing key keeps its place; a new one goes to the end.
    void set(const QString &key, qint64 seconds);
    bool remove(const QString &key);
    QStringList keys() const;
    qsizetype size() const { return _index.size(); }
    bool isEmpty() const { return _index.isEmpty(); }
    // Whether anything changed since load or the last save.
    bool isDirty() const { return _dirty; }

    // The compact file text.
    QByteArray encoded() const;
    // Members of a manifest text in file order; nullopt unless it is one object of integers.
    static std::optional<std::vector<std::pair<QString, qint64>>> parse(const QByteArray &text);

    static QByteArray encodePair(const FolderPair &pair);
    static std::optional<FolderPair> parsePair(const QByteArray &text);

private:
    struct Entry {
        QString key;
        qint64 seconds;
        bool live;
    };
    void _compact();

    QString _path;
    std::optional<FolderPair> _pair;
    bool _pairOnDisk = false;
    bool _dirty = true; // until it matches a file on disk
    std::vector<Entry> _entries;
    QHash<QString, qsizetype> _index;
    qsizetype _removed = 0;
};
