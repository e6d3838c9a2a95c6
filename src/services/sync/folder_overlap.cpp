#include "services/sync/folder_overlap.h"

#include <QFile>

namespace veltra {

namespace fs = std::filesystem;

namespace {

// How the file system compares names: macOS volumes fold case and Unicode forms.
QString comparable(const fs::path &path)
{
    const QString text = QFile::decodeName(QByteArray::fromStdString(path.native()));
#if defined(Q_OS_MACOS)
    return text.normalized(QString::NormalizationForm_C).toCaseFolded();
#else
    return text;
#endif
}

} // namespace

fs::path FolderOverlap::resolved(const QString &path)
{
    std::error_code ec;
    const fs::path given(QFile::encodeName(path).toStdString());
    fs::path absolute = fs::absolute(given, ec);
    if (ec)
        absolute = given;
    fs::path result = fs::weakly_canonical(absolute, ec);
    if (ec)
        result = absolute.lexically_normal();
    std::string text = result.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return fs::path(text);
}

bool FolderOverlap::isWithin(const fs::path &resolvedInner, const fs::path &resolvedOuter)
{
    const QString inner = comparable(resolvedInner);
    QString outer = comparable(resolvedOuter);
    if (inner == outer)
        return true;
    if (!outer.endsWith(u'/'))
        outer += u'/';
    return inner.startsWith(outer);
}

bool FolderOverlap::isWithin(const QString &inner, const QString &outer)
{
    return isWithin(resolved(inner), resolved(outer));
}

std::optional<QString> FolderOverlap::problem(const QString &syncFolder, const QString &nodeFolder)
{
    if (syncFolder.trimmed().isEmpty() || nodeFolder.trimmed().isEmpty())
        return std::nullopt;
    const fs::path sync = resolved(syncFolder.trimmed());
    const fs::path node = resolved(nodeFolder.trimmed());
    if (isWithin(sync, node) || isWithin(node, sync))
        return message();
    return std::nullopt;
}

} // namespace veltra
