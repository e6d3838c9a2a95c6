#include "services/grid/alias_file.h"

#include "core/veltra_error.h"
#include "services/grid/reply_text.h"

#include <QFile>
#include <QSaveFile>
#include <QFileInfo>

namespace veltra {

namespace {
const QString separator = QStringLiteral(": ");

[[noreturn]] void throwFileError(const QString &what, const QFileDevice &file)
{
    throw FileError(QStringLiteral("%1 %2: %3").arg(what, file.fileName(), file.errorString()), file.fileName());
}
} // namespace

QString AliasFile::pathFor(const QString &nodeDir)
{
    return nodeDir + QStringLiteral("/private/aliases");
}

std::optional<QString> AliasFile::readText(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        throwFileError(QStringLiteral("Cannot read"), file);
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throwFileError(QStringLiteral("Cannot read"), file);
    return ReplyText::decodeUtf8File(bytes, path);
}

QStringList AliasFile::lines(const QString &text)
{
    QStringList out;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\n' && text[i] != u'\r')
            continue;
        out << text.mid(start, i - start);
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        out << text.mid(start);
    return out;
}

std::optional<QString> AliasFile::rootCap(const QStringList &lines)
{
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype at = line.indexOf(separator);
        if (at < 0)
            continue;
        if (line.left(at) == u"tahoe")
            return line.mid(at + separator.size()).trimmed();
    }
    return std::nullopt;
}

bool AliasFile::hasRootEntry(const QStringList &lines)
{
    for (const QString &line : lines) {
        const qsizetype at = line.indexOf(separator);
        if (at >= 0 && line.left(at).trimmed() == u"tahoe")
            return true;
    }
    return false;
}

void AliasFile::appendRootEntry(const QString &path, const QString &cap)
{
    const std::optional<QString> old = readText(path);
    QString addition;
    if (old && !old->isEmpty() && !old->endsWith(u'\n'))
        addition += u'\n';
    addition += QStringLiteral("tahoe: ") + cap + u'\n';

    QFile file(path);
    // Appending in place keeps the file's mode, owner and inode; the root write cap is a
    // secret, so a file made here is for its owner's eyes only.
    const bool opened = old ? file.open(QIODevice::WriteOnly | QIODevice::Append)
                            : file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                                        QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (!opened)
        throwFileError(QStringLiteral("Cannot write"), file);
    const QByteArray bytes = addition.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.flush())
        throwFileError(QStringLiteral("Cannot write"), file);
    file.close();
    if (file.error() != QFileDevice::NoError)
        throwFileError(QStringLiteral("Cannot write"), file);
}

void AliasFile::setRootEntry(const QString &path, const QString &cap)
{
    const std::optional<QString> old = readText(path);
    const QStringList oldLines = old ? lines(*old) : QStringList();
    if (!hasRootEntry(oldLines)) {
        appendRootEntry(path, cap);
        return;
    }
    if (rootCap(oldLines) == cap)
        return;

    QString text;
    for (const QString &line : oldLines) {
        const qsizetype at = line.indexOf(separator);
        const bool root = at >= 0 && line.left(at).trimmed() == u"tahoe";
        text += (root ? QStringLiteral("# ") : QString()) + line + u'\n';
    }
    text += QStringLiteral("tahoe: ") + cap + u'\n';

    // Replaced whole in one step: a cut write must not leave a file without any root.
    const QFileDevice::Permissions mode = QFile::permissions(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throwFileError(QStringLiteral("Cannot write"), file);
    file.setPermissions(mode);
    const QByteArray bytes = text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        throwFileError(QStringLiteral("Cannot write"), file);
}

} // namespace veltra
