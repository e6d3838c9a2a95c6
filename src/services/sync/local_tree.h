#pragma once

#include "models/local_version.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <filesystem>
#include <optional>
#include <vector>

// One walk of the local folder: its regular files by key (NFC, "/"-separated), and the
// keys of everything else that stands there (directories, links, special files).

namespace veltra {

class LocalVolume;

namespace Platform {
struct FileStatus;
}

class LocalTree {
public:
    struct File {
        QString key;
        qint64 seconds;
        std::string native; // the name relative to the root as the file system has it, when it differs from the key
        LocalVersion version;
    };
    struct Problem {
        QString key;
        QString reason;
    };

    // Walks without following symbolic links; one stat per file. Raises FileError when
    // the walk itself breaks off, so a partial walk never passes for the whole folder.
    // A node folder met inside root is passed by with all it holds (its private files must
    // never reach the grid); a root that is the node folder, or lies inside it, raises FileError.
    static LocalTree walk(const QString &root, const QString &nodeFolder = {});
    // The same for only the named keys (and all below those that are directories), as the
    // whole walk would find them. Keys that stand nowhere are simply not in the tree.
    static LocalTree walkKeys(const QString &root, const QSet<QString> &keys, const QString &nodeFolder = {});
    // Whether the whole walk would find any file at all (it stops at the first).
    static bool holdsAnyFile(const QString &root, const QString &nodeFolder = {});

    std::vector<File> files; // walk order
    QHash<QString, qsizetype> index; // key -> position in files
    QSet<QString> conflicts; // keys held by two names that differ only in Unicode form
    QSet<QString> nonFiles; // keys of directories, links and special files
    QSet<QString> unreadable; // keys of directories that could not be read
    QSet<QString> nodeFolders; // keys of the node folder, passed by with all it holds
    QList<Problem> problems; // names that cannot be keys, files whose time cannot be handled
    QSet<QString> passedBy; // keys of files that stand here but are not synchronised (in problems)
    std::vector<std::filesystem::path> leftovers; // files in the scratch folder, left by a cycle that was killed
    std::filesystem::path root;

    const File *find(const QString &key) const;
    // Where a walked file lies.
    std::filesystem::path pathOf(const File &file) const;
    // Whether the key lies below a directory that could not be read.
    bool isBelowUnreadable(const QString &key) const;
    // Whether the key lies in a node folder met in the walk.
    bool isInNodeFolder(const QString &key) const;

    // Notes a file that stands here but cannot be synchronised, and why.
    void passBy(const QString &key, const QString &reason);

    // The local path for a key, when writing it would stay inside root, pass through no
    // symbolic link and replace nothing but a regular file; else the reason.
    static std::optional<QString> writeProblem(const QString &root, const QString &key);
    // Why the volume cannot hold a name of the key that does not stand locally yet, if it cannot.
    // Names in `accepted` were held by the volume already and are not tried again; names it
    // holds now are added there.
    static std::optional<QString> nameRefusal(const QString &root, const QString &key, LocalVolume &volume,
                                              const QString &scratchDirectory, QSet<QString> *accepted = nullptr);

    // The scratch folder of a synced folder, made when missing; FileError when it cannot be
    // made or something else stands there.
    static QString scratchDirectory(const QString &root);

    static std::filesystem::path nativePath(const QString &path);
    static std::optional<qint64> modificationSeconds(const std::filesystem::path &path);
    // What lstat says of a regular file now; nothing when no regular file stands there.
    static std::optional<LocalVersion> versionOf(const std::filesystem::path &path);
    static LocalVersion versionOf(const Platform::FileStatus &st);
    static bool setModificationSeconds(const std::filesystem::path &path, qint64 seconds);

private:
    void _index();
    static bool isBelowOneOf(const QString &key, const QSet<QString> &directories);
};

} // namespace veltra
