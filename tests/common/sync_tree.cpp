#include "sync_tree.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>

namespace {

bool isFolderKey(const QString &key) { return key.endsWith(u'/'); }

QString quoted(const std::optional<QByteArray> &data)
{
    if (!data)
        return QStringLiteral("a folder");
    constexpr qsizetype shown = 40;
    QString text = QString::fromUtf8(data->left(shown));
    text.replace(u'\n', QStringLiteral("\\n"));
    return u'"' + text + (data->size() > shown ? QStringLiteral("\"… (%1 bytes)").arg(data->size()) : QStringLiteral("\""));
}

QRegularExpression patternOf(const QString &key)
{
    QStringList pieces = key.split(u'*');
    for (QString &piece : pieces)
        piece = QRegularExpression::escape(piece);
    return QRegularExpression(QRegularExpression::anchoredPattern(pieces.join(QStringLiteral("[^/]*"))));
}

} // namespace

SyncTree::SyncTree(std::initializer_list<Entry> entries)
{
    for (const Entry &e : entries)
        insert(e.key, e.data);
}

void SyncTree::insert(const QString &key, const QByteArray &data)
{
    const bool folder = isFolderKey(key);
    for (qsizetype slash = key.indexOf(u'/'); slash >= 0 && slash + 1 < key.size(); slash = key.indexOf(u'/', slash + 1))
        _entries.insert(key.left(slash + 1), std::nullopt);
    _entries.insert(key, folder ? std::nullopt : std::optional(data));
}

SyncTree SyncTree::readLocal(const QString &root, const QStringList &skipped)
{
    SyncTree tree;
    const QDir top(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString key = top.relativeFilePath(path);
        if (skipped.contains(key.section(u'/', 0, 0)))
            continue;
        const QFileInfo info = it.fileInfo();
        if (info.isDir() && !info.isSymLink()) {
            tree.insert(key + u'/');
        } else {
            QFile file(path);
            tree.insert(key, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
        }
    }
    return tree;
}

void SyncTree::writeLocal(const QString &root, qint64 seconds) const
{
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
        const QString path = root + u'/' + it.key();
        if (!it.value()) {
            QDir().mkpath(path);
            continue;
        }
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            file.write(*it.value());
            file.setFileTime(QDateTime::fromSecsSinceEpoch(seconds), QFileDevice::FileModificationTime);
        }
    }
}

qsizetype SyncTree::fileCount() const
{
    return std::count_if(_entries.cbegin(), _entries.cend(), [](const auto &data) { return data.has_value(); });
}

QString SyncTree::differencesIn(const SyncTree &actual) const
{
    QStringList lines;
    QMap<QString, std::optional<QByteArray>> unmatched = actual._entries;
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it) {
        QString key = it.key();
        if (key.contains(u'*')) { // the first name of its shape stands for it
            const QRegularExpression pattern = patternOf(key);
            for (auto a = unmatched.cbegin(); a != unmatched.cend(); ++a)
                if (pattern.match(a.key()).hasMatch()) {
                    key = a.key();
                    break;
                }
        }
        const auto found = unmatched.constFind(key);
        if (found == unmatched.cend()) {
            lines << QStringLiteral("  missing     %1 (%2)").arg(it.key(), quoted(it.value()));
            continue;
        }
        if (found.value() != it.value())
            lines << QStringLiteral("  different   %1: %2 where %3 was expected").arg(key, quoted(found.value()), quoted(it.value()));
        unmatched.erase(found);
    }
    for (auto a = unmatched.cbegin(); a != unmatched.cend(); ++a)
        lines << QStringLiteral("  unexpected  %1 (%2)").arg(a.key(), quoted(a.value()));
    return lines.join(u'\n');
}

QString SyncTree::text() const
{
    QStringList lines;
    for (auto it = _entries.cbegin(); it != _entries.cend(); ++it)
        lines << QStringLiteral("  %1 (%2)").arg(it.key(), quoted(it.value()));
    return lines.join(u'\n');
}

bool QTest::qCompare(const SyncTree &actual, const SyncTree &expected, const char *actualText, const char *expectedText,
                     const char *file, int line)
{
    const QString differences = expected.differencesIn(actual);
    if (differences.isEmpty())
        return true;
    const QString message = QStringLiteral("%1 is not %2:\n%3\nwhole tree:\n%4")
                                .arg(QLatin1String(actualText), QLatin1String(expectedText), differences, actual.text());
    QTest::qFail(qPrintable(message), file, line);
    return false;
}
