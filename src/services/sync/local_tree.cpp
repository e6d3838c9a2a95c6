#include "services/sync/local_tree.h"

#include "core/platform.h"
#include "core/veltra_error.h"
#include "services/sync/folder_overlap.h"
#include "services/sync/local_volume.h"
#include "services/sync/sync_rules.h"

#include <QFile>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace veltra {

namespace fs = std::filesystem;

namespace {

// The key of a walked path; `ascii` tells whether the key's bytes are the name's bytes.
std::optional<QString> keyOf(const std::string &native, size_t rootLength, bool *ascii)
{
    const char *rel = native.data() + rootLength;
    const auto size = qsizetype(native.size() - rootLength);
    *ascii = true;
    for (qsizetype i = 0; i < size && *ascii; ++i)
        *ascii = static_cast<unsigned char>(rel[i]) < 0x80;
    if (*ascii)
        return QString::fromLatin1(rel, size);
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString key = decoder.decode(QByteArrayView(rel, size));
    if (decoder.hasError())
        return std::nullopt;
    return SyncRules::normalizedKey(key);
}

QStringView lastPiece(const QString &key)
{
    return QStringView(key).mid(key.lastIndexOf(u'/') + 1);
}

// The node folder's identity, when it lies inside the walked root.
struct NodeFolder {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    static std::optional<NodeFolder> inside(const QString &root, const QString &nodeFolder)
    {
        if (nodeFolder.isEmpty())
            return std::nullopt;
        const fs::path resolvedRoot = FolderOverlap::resolved(root);
        const fs::path resolvedNode = FolderOverlap::resolved(nodeFolder);
        if (FolderOverlap::isWithin(resolvedRoot, resolvedNode))
            throw FileError(FolderOverlap::message(), root);
        if (!FolderOverlap::isWithin(resolvedNode, resolvedRoot))
            return std::nullopt;
        const auto st = Platform::status(resolvedNode.c_str());
        if (!st)
            return std::nullopt;
        return NodeFolder{st->device, st->inode};
    }

    // Compared by identity, so neither a spelling (case, Unicode form) nor a link fools it.
    bool is(const std::string &native) const
    {
        const auto st = Platform::linkStatus(native.c_str());
        return st && st->device == device && st->inode == inode;
    }
};

void collectLeftovers(const fs::path &scratch, std::vector<fs::path> &leftovers)
{
    std::error_code ec;
    for (fs::directory_iterator it(scratch, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            leftovers.push_back(it->path());
}

} // namespace

QString LocalTree::scratchDirectory(const QString &root)
{
    const QString path = root + u'/' + SyncRules::scratchFolder();
    const QByteArray native = QFile::encodeName(path);
    if (!Platform::makeDirectory(native.constData(), 0700) && errno != EEXIST)
        throw FileError(QStringLiteral("Could not create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))), path);
    const auto st = Platform::linkStatus(native.constData());
    if (!st || st->kind != Platform::FileKind::Directory)
        throw FileError(QStringLiteral("%1 is not a folder; Veltra keeps unfinished downloads there").arg(path), path);
    return path;
}

fs::path LocalTree::nativePath(const QString &path)
{
    return fs::path(QFile::encodeName(path).toStdString());
}

namespace {

struct RootText {
    std::string text;   // without a trailing "/"
    size_t keyStart;    // where a key begins in a path below it
};

RootText rootTextOf(const fs::path &rootPath)
{
    std::string text = rootPath.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    const size_t start = text.back() == '/' ? text.size() : text.size() + 1;
    return {text, start};
}

// A regular file met by a walk, or named by a key.
void takeFile(LocalTree &tree, const QString &key, const std::string &native, size_t rootLength, bool ascii)
{
    // lstat, not the standard library's clock: that one overflows in 2262 and would pass
    // such a file for gone.
    const auto st = Platform::linkStatus(native.c_str());
    if (!st) {
        if (errno == ENOENT)
            return; // gone since the directory was read
        tree.passBy(key, QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    const LocalVersion version = LocalTree::versionOf(*st);
    if (!SyncRules::isHandledTime(version.seconds)) {
        tree.passBy(key, QStringLiteral("its modification time lies outside 1677-09-21 to 2262-04-11"));
        return;
    }
    LocalTree::File file{key, SyncRules::secondsOf(version.seconds, version.nanos), {}, version};
    if (!ascii)
        file.native = native.substr(rootLength); // may be decomposed, unlike its key
    tree.files.push_back(std::move(file));
}

// A directory met by a walk: whether the walk goes into it.
bool takeDirectory(LocalTree &tree, const QString &key, const std::string &native,
                   const std::optional<NodeFolder> &node)
{
    tree.nonFiles.insert(key);
    if (node && node->is(native)) {
        tree.nodeFolders.insert(key);
        return false;
    }
    // An unreadable directory would end the whole walk; note it and pass it by.
    if (!Platform::canEnter(native.c_str())) {
        tree.unreadable.insert(key);
        return false;
    }
    return true;
}

// Everything below `start` (a directory at or below the root), keyed from the root.
void walkBelow(LocalTree &tree, const fs::path &start, size_t rootLength, const std::optional<NodeFolder> &node,
               const QString &shownRoot)
{
    std::error_code ec;
    fs::recursive_directory_iterator it(start, fs::directory_options::none, ec);
    if (ec)
        throw FileError(QStringLiteral("Could not read %1: %2").arg(shownRoot, QString::fromLocal8Bit(ec.message())),
                        shownRoot);
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        const fs::directory_entry &entry = *it;
        const std::string &native = entry.path().native();
        bool ascii = false;
        const auto key = keyOf(native, rootLength, &ascii);
        const bool isLink = entry.is_symlink(ec);
        const bool isDirectory = !isLink && entry.is_directory(ec);
        if (!key) {
            tree.problems.append({QFile::decodeName(native.substr(rootLength).c_str()),
                                  QStringLiteral("name is not valid UTF-8")});
            if (isDirectory)
                it.disable_recursion_pending();
            continue;
        }
        if (*key == SyncRules::scratchFolder()) {
            if (isDirectory)
                collectLeftovers(entry.path(), tree.leftovers);
            it.disable_recursion_pending();
            continue;
        }
        if (isDirectory) {
            if (!takeDirectory(tree, *key, native, node))
                it.disable_recursion_pending();
            continue;
        }
        if (SyncRules::isClutter(lastPiece(*key)))
            continue;
        if (isLink || !entry.is_regular_file(ec)) {
            tree.nonFiles.insert(*key);
            continue;
        }
        takeFile(tree, *key, native, rootLength, ascii);
    }
    if (ec)
        throw FileError(QStringLiteral("Could not read %1: %2").arg(shownRoot, QString::fromLocal8Bit(ec.message())),
                        shownRoot);
}

bool isScratch(const QString &key)
{
    const QString scratch = SyncRules::scratchFolder();
    return key == scratch || key.startsWith(scratch + u'/');
}

bool isBelowAnother(const QString &key, const QSet<QString> &keys)
{
    for (qsizetype slash = key.indexOf(u'/'); slash > 0; slash = key.indexOf(u'/', slash + 1))
        if (keys.contains(key.left(slash)))
            return true;
    return false;
}

// Whether a whole walk would reach a key's place: every folder on the way is a real
// directory, and none is the node folder.
bool reachable(const std::string &rootText, const QString &key, const std::optional<NodeFolder> &node)
{
    std::string path = rootText;
    const QStringList parts = key.split(u'/');
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        path += '/';
        path += QFile::encodeName(parts[i]).toStdString();
        const auto st = Platform::linkStatus(path.c_str());
        if (!st || st->kind != Platform::FileKind::Directory || (node && node->is(path)))
            return false;
    }
    return true;
}

} // namespace

LocalTree LocalTree::walk(const QString &root, const QString &nodeFolder)
{
    // Only a node folder inside root costs a stat per directory; the usual walk pays nothing.
    const std::optional<NodeFolder> node = NodeFolder::inside(root, nodeFolder);
    LocalTree tree;
    const fs::path rootPath = nativePath(root);
    tree.root = rootPath;
    walkBelow(tree, rootPath, rootTextOf(rootPath).keyStart, node, root);
    tree._index();
    return tree;
}

LocalTree LocalTree::walkKeys(const QString &root, const QSet<QString> &keys, const QString &nodeFolder)
{
    const std::optional<NodeFolder> node = NodeFolder::inside(root, nodeFolder);
    LocalTree tree;
    const fs::path rootPath = nativePath(root);
    tree.root = rootPath;
    const RootText rootText = rootTextOf(rootPath);
    for (const QString &key : keys) {
        // A key below another one is found by that one's walk; Veltra's own files never count.
        if (key.isEmpty() || isScratch(key) || isBelowAnother(key, keys) || !reachable(rootText.text, key, node))
            continue;
        const std::string native = rootText.text + '/' + QFile::encodeName(key).toStdString();
        bool ascii = false;
        const auto walkedKey = keyOf(native, rootText.keyStart, &ascii);
        if (!walkedKey)
            continue; // the whole walk reports such names
        const auto st = Platform::linkStatus(native.c_str());
        if (!st)
            continue; // gone: the absence is what the cycle weighs
        if (st->kind == Platform::FileKind::Directory) {
            if (takeDirectory(tree, *walkedKey, native, node))
                walkBelow(tree, fs::path(native), rootText.keyStart, node, root);
        } else if (SyncRules::isClutter(lastPiece(*walkedKey))) {
            continue;
        } else if (st->kind != Platform::FileKind::Regular) {
            tree.nonFiles.insert(*walkedKey);
        } else {
            takeFile(tree, *walkedKey, native, rootText.keyStart, ascii);
        }
    }
    tree._index();
    return tree;
}

bool LocalTree::holdsAnyFile(const QString &root, const QString &nodeFolder)
{
    const std::optional<NodeFolder> node = NodeFolder::inside(root, nodeFolder);
    const fs::path rootPath = nativePath(root);
    const size_t keyStart = rootTextOf(rootPath).keyStart;
    std::error_code ec;
    fs::recursive_directory_iterator it(rootPath, fs::directory_options::none, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        const std::string &native = it->path().native();
        const bool isLink = it->is_symlink(ec);
        if (!isLink && it->is_directory(ec)) {
            const bool scratch = native.size() > keyStart
                && std::string_view(native).substr(keyStart) == QFile::encodeName(SyncRules::scratchFolder()).constData();
            if (scratch || (node && node->is(native)) || !Platform::canEnter(native.c_str()))
                it.disable_recursion_pending();
            continue;
        }
        const std::string_view name = std::string_view(native).substr(native.rfind('/') + 1);
        if (!isLink && it->is_regular_file(ec)
            && !SyncRules::isClutter(QString::fromUtf8(name.data(), qsizetype(name.size()))))
            return true;
    }
    return false;
}

void LocalTree::_index()
{
    // Indexed once the count is known, so the table never grows while filling.
    index.reserve(qsizetype(files.size()));
    for (qsizetype i = 0; i < qsizetype(files.size()); ++i) {
        const QString &key = files[size_t(i)].key;
        const qsizetype before = index.size();
        qsizetype &slot = index[key];
        if (index.size() == before)
            conflicts.insert(key); // the same name in two Unicode forms
        else
            slot = i;
    }
}

void LocalTree::passBy(const QString &key, const QString &reason)
{
    problems.append({key, reason});
    passedBy.insert(key);
}

const LocalTree::File *LocalTree::find(const QString &key) const
{
    const auto it = index.constFind(key);
    return it == index.cend() ? nullptr : &files[size_t(*it)];
}

fs::path LocalTree::pathOf(const File &file) const
{
    return root / (file.native.empty() ? QFile::encodeName(file.key).toStdString() : file.native);
}

bool LocalTree::isBelowUnreadable(const QString &key) const
{
    return isBelowOneOf(key, unreadable);
}

bool LocalTree::isInNodeFolder(const QString &key) const
{
    return isBelowOneOf(key, nodeFolders);
}

bool LocalTree::isBelowOneOf(const QString &key, const QSet<QString> &directories)
{
    if (directories.isEmpty())
        return false;
    for (qsizetype slash = key.indexOf(u'/'); slash > 0; slash = key.indexOf(u'/', slash + 1))
        if (directories.contains(key.left(slash)))
            return true;
    return false;
}

std::optional<QString> LocalTree::writeProblem(const QString &root, const QString &key)
{
    const QStringList parts = key.split(u'/');
    for (const QString &part : parts)
        if (const auto problem = SyncRules::nameProblem(part))
            return problem;
    QString path = root;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path += u'/' + parts[i];
        const auto st = Platform::linkStatus(QFile::encodeName(path).constData());
        if (!st)
            return std::nullopt; // the rest is created below real directories
        const bool last = i + 1 == parts.size();
        if (st->kind == Platform::FileKind::Link)
            return QStringLiteral("local path passes through a symbolic link");
        if (!last && st->kind != Platform::FileKind::Directory)
            return QStringLiteral("a local file stands where a directory is needed");
        if (last && st->kind != Platform::FileKind::Regular)
            return QStringLiteral("a local directory or special file has this name");
    }
    return std::nullopt;
}

std::optional<QString> LocalTree::nameRefusal(const QString &root, const QString &key, LocalVolume &volume,
                                              const QString &scratchDirectory, QSet<QString> *accepted)
{
    const QStringList parts = key.split(u'/');
    QString path = root;
    bool standing = true; // names that stand already are held, whatever the volume says
    for (const QString &part : parts) {
        path += u'/' + part;
        standing = standing && Platform::linkStatus(QFile::encodeName(path).constData());
        if (standing || (accepted && accepted->contains(part)))
            continue;
        if (auto refusal = volume.refusal(scratchDirectory, part))
            return refusal;
        if (accepted)
            accepted->insert(part);
    }
    return std::nullopt;
}

std::optional<qint64> LocalTree::modificationSeconds(const fs::path &path)
{
    const auto st = Platform::linkStatus(path.c_str());
    if (!st)
        return std::nullopt;
    const LocalVersion version = versionOf(*st);
    if (!SyncRules::isHandledTime(version.seconds))
        return std::nullopt;
    return SyncRules::secondsOf(version.seconds, version.nanos);
}

std::optional<LocalVersion> LocalTree::versionOf(const fs::path &path)
{
    const auto st = Platform::linkStatus(path.c_str());
    if (!st || st->kind != Platform::FileKind::Regular)
        return std::nullopt;
    return versionOf(*st);
}

LocalVersion LocalTree::versionOf(const Platform::FileStatus &st)
{
    return LocalVersion{qint64(st.modified.seconds), qint32(st.modified.nanos), qint64(st.size), quint64(st.inode)};
}

bool LocalTree::setModificationSeconds(const fs::path &path, qint64 seconds)
{
    return Platform::setModifiedSeconds(path.c_str(), seconds);
}

} // namespace veltra
