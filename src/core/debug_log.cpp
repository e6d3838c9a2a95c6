#include "core/debug_log.h"

#include "core/capabilities.h"

#include <QFile>
#include <QFileDevice>
#include <cstdio>
#include <memory>

namespace veltra {

namespace {
struct LogState {
    DebugLog::Sink sink;
    std::unique_ptr<QFile> file;
    QString path;
    qint64 size = 0; // kept here, so a line costs no stat of the file
    qint64 rotateAt = DebugLog::defaultRotateAt;
    bool echo = true;
};

LogState &state()
{
    static LogState s;
    return s;
}

void openFile(LogState &s)
{
    auto file = std::make_unique<QFile>(s.path);
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!file->open(QIODevice::Append | QIODevice::Text, ownerOnly))
        return;
    // A file left by an older build may have been made with wider rights.
    file->setPermissions(ownerOnly);
    s.size = file->size();
    s.file = std::move(file);
}

QString oldFile(const QString &path, int n)
{
    return path + QLatin1Char('.') + QString::number(n);
}

// Shifts name.1 … name.N up by one (dropping the oldest) and starts an empty file.
void rotate(LogState &s)
{
    s.file.reset();
    QFile::remove(oldFile(s.path, DebugLog::keptOldFiles));
    for (int n = DebugLog::keptOldFiles - 1; n >= 1; --n)
        QFile::rename(oldFile(s.path, n), oldFile(s.path, n + 1));
    QFile::rename(s.path, oldFile(s.path, 1));
    openFile(s);
}

void appendToFile(LogState &s, const QByteArray &bytes)
{
    // A line longer than the limit still goes whole into a file of its own.
    if (s.size > 0 && s.size + bytes.size() > s.rotateAt)
        rotate(s);
    if (!s.file)
        return;
    s.file->write(bytes);
    s.file->flush();
    s.size += bytes.size();
}
} // namespace

void DebugLog::write(const QString &text)
{
    auto &s = state();
    // The last stop before standard error and the file: whatever a caller (or a parser's
    // excerpt inside its message) quoted, no capability or FURL leaves here whole.
    const QString line = Capabilities::shortenAll(text);
    if (s.sink) {
        s.sink(line);
        return;
    }
    const QByteArray bytes = line.toUtf8() + '\n';
    if (s.echo) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
    if (s.file)
        appendToFile(s, bytes);
}

void DebugLog::setFile(const QString &path, qint64 rotateAt)
{
    auto &s = state();
    s.file.reset();
    s.path = path;
    s.rotateAt = rotateAt;
    s.size = 0;
    if (!path.isEmpty())
        openFile(s);
}

QString DebugLog::filePath()
{
    auto &s = state();
    return s.file ? s.file->fileName() : QString();
}

void DebugLog::setSink(Sink sink)
{
    state().sink = std::move(sink);
}

void DebugLog::setEcho(bool on)
{
    state().echo = on;
}

} // namespace veltra
