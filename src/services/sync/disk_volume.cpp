#include "services/sync/disk_volume.h"

#include "core/platform.h"
#include "core/veltra_error.h"

#include <QFile>
#include <cerrno>
#include <cstring>

namespace veltra {

namespace {

// The path with the letters from `from` on in the other case.
QByteArray swappedCase(const QByteArray &path, qsizetype from)
{
    QByteArray out = path;
    for (qsizetype i = from; i < out.size(); ++i) {
        const char c = out[i];
        if (c >= 'a' && c <= 'z')
            out[i] = char(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            out[i] = char(c - 'A' + 'a');
    }
    return out;
}

bool sameFile(const QByteArray &a, const QByteArray &b)
{
    const auto sa = Platform::linkStatus(a.constData());
    const auto sb = Platform::linkStatus(b.constData());
    return sa && sb && sa->device == sb->device && sa->inode == sb->inode;
}

} // namespace

LocalVolume::Traits DiskVolume::probe(const QString &scratchDirectory)
{
    const QByteArray directory = QFile::encodeName(scratchDirectory);
    QByteArray path = directory + "/Case-Probe-\xc3\xa9-XXXXXX";
    const int fd = Platform::makeUniqueFile(path.data());
    if (fd < 0)
        return {true, true}; // unknown: folding is the safe guess, it only keeps names apart
    Platform::closeFile(fd);
    Traits traits;
    traits.foldsCase = sameFile(path, swappedCase(path, directory.size()));
    QByteArray decomposed = path;
    decomposed.replace("\xc3\xa9", "e\xcc\x81");
    traits.foldsNormalForms = sameFile(path, decomposed);
    Platform::removeFile(path.constData());
    return traits;
}

std::optional<QString> DiskVolume::refusal(const QString &scratchDirectory, const QString &name)
{
    const QByteArray directory = QFile::encodeName(scratchDirectory);
    const QByteArray bytes = QFile::encodeName(name);
    const long longest = Platform::longestName(directory.constData());
    const auto tooLong = [&] {
        return QStringLiteral("the name is %1 bytes long; the local disk holds names of at most %2")
            .arg(bytes.size())
            .arg(longest > 0 ? longest : 255);
    };
    if (longest > 0 && bytes.size() > longest)
        return tooLong();
    // Some disks refuse characters (":" or "?" on FAT and SMB volumes): only trying tells.
    const QByteArray path = directory + '/' + bytes;
    const int fd = Platform::createNewFile(path.constData());
    if (fd >= 0) {
        Platform::closeFile(fd);
        Platform::removeFile(path.constData());
        return std::nullopt;
    }
    if (errno == ENAMETOOLONG)
        return tooLong();
    if (errno == EINVAL || errno == EILSEQ)
        return QStringLiteral("the local disk refuses this name: ") + QString::fromLocal8Bit(std::strerror(errno));
    return std::nullopt; // not about the name: writing the file reports it
}

void DiskVolume::flush(const std::vector<QByteArray> &files, const QString &directory)
{
    // Many small files take one flush of the volume: a flush of each costs a journal commit
    // or a disk cache flush apiece, which held small downloads to a few hundred a second.
    if (files.empty())
        return;
    if (files.size() > 1 && Platform::flushVolume(QFile::encodeName(directory).constData()))
        return;
    for (const QByteArray &path : files) {
        if (Platform::flushFileData(path.constData()))
            continue;
        const int error = errno;
        if (error == ENOENT || error == ELOOP)
            continue; // moved away or replaced since: nothing of it to keep
        const QString name = QFile::decodeName(path);
        throw FileError(QStringLiteral("Could not write %1: %2").arg(name, QString::fromLocal8Bit(std::strerror(error))),
                        name);
    }
}

} // namespace veltra
