#include "services/debug_log.h"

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

void DebugLog::write(const QString &line)
{
    auto &s = state();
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
