#include "services/debug_log.h"

#include "services/capabilities.h"

#include <QFile>
#include <QFileDevice>
#include <cstdio>
#include <memory>

namespace {
struct LogState {
    DebugLog::Sink sink;
    std::unique_ptr<QFile> file;
    bool echo = true;
};

LogState &state()
{
    static LogState s;
    return s;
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
    if (s.file) {
        s.file->write(bytes);
        s.file->flush();
    }
}

void DebugLog::setFile(const QString &path)
{
    auto &s = state();
    s.file.reset();
    if (path.isEmpty())
        return;
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::Append | QIODevice::Text))
        return;
    file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    s.file = std::move(file);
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
