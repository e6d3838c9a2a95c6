#pragma once

#include "models/local_version.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace veltra {

// The engine's memory between cycles: per file key, in insertion order, the version last
// synced on each side (the local file's lstat version and a digest of the grid's capability)
// and the whole seconds of the local time. A record in the first shape (key -> seconds) is
// read as a migrated one: both sides count as synced while they still look as they did.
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

    struct Record {
        qint64 seconds = 0;
        std::optional<LocalVersion> local; // nothing: migrated from the first shape
        QByteArray remote;                 // digest of the capability; empty when not known
        bool isMigrated() const { return !local; }
        bool operator==(const Record &) const = default;
    };
    // A record in the first shape: seconds only.
    static Record migrated(qint64 seconds) { return Record{seconds, std::nullopt, {}}; }

    explicit SyncManifest(QString path = {}, std::optional<FolderPair> pair = std::nullopt);

    // Never fails because of the file's content: a missing or damaged file, or one written
    // for another folder pair, yields an empty manifest.
    static SyncManifest load(const QString &path, const std::optional<FolderPair> &pair = std::nullopt);

    // Replaces the file atomically; failures raise FileError.
    void save();

    // A save in two halves: what it writes is taken here, and written (on any thread) by
    // `write`. The manifest counts as saved from `prepareSave` on; should the write fail,
    // the copy in memory is no longer what the file holds and must be dropped.
    struct PendingSave {
        QString path;
        QString pairPath;
        QByteArray text;
        std::optional<QByteArray> pair; // written only for a folder pair new to the file
    };
    PendingSave prepareSave();
    // Failures raise FileError.
    static void write(const PendingSave &save);

    const QString &path() const { return _path; }
    QString pairPath() const;

    std::optional<qint64> value(const QString &key) const;
    const Record *find(const QString &key) const;
    bool contains(const QString &key) const;
    // An existing key keeps its place; a new one goes to the end.
    void put(const QString &key, Record record);
    // A record in the first shape.
    void set(const QString &key, qint64 seconds) { put(key, migrated(seconds)); }
    bool remove(const QString &key);
    QStringList keys() const;
    // Removes every entry for which `drop` holds, in one pass.
    void removeIf(const std::function<bool(const QString &)> &drop);
    qsizetype size() const { return _live; }
    bool isEmpty() const { return _live == 0; }
    // Whether anything changed since load or the last save.
    bool isDirty() const { return _dirty; }

    // The compact file text.
    QByteArray encoded() const;
    // Members of a manifest text in file order with their seconds; nullopt unless it is one
    // object of integers (first shape) or of records [seconds, nanos, size, inode, "remote"].
    static std::optional<std::vector<std::pair<QString, qint64>>> parse(const QByteArray &text);

    static QByteArray encodePair(const FolderPair &pair);
    static std::optional<FolderPair> parsePair(const QByteArray &text);

private:
    struct Entry {
        QString key;
        size_t hash;
        Record record;
        bool live;
    };
    // Entries in order, found through an open-addressing table of their positions: one
    // allocation per key, and removal that keeps every other entry in place.
    // The slot holding `key`, or the free slot where it would go.
    size_t _probe(const QString &key, size_t hash) const;
    qsizetype _find(const QString &key, size_t hash) const;
    void _reserve(qsizetype count);
    void _rebuild(qsizetype capacity);
    void _loadMember(QString &&key, Record &&record);
    PendingSave _pendingSave() const;
    void _markSaved();

    QString _path;
    std::optional<FolderPair> _pair;
    bool _pairOnDisk = false;
    bool _dirty = true; // until it matches a file on disk
    std::vector<Entry> _entries;
    std::vector<quint64> _slots; // positions in _entries with a part of their hash; 0 is free
    qsizetype _live = 0;
};

} // namespace veltra
