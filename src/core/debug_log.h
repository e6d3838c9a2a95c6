#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// Plain text lines, tagged by subsystem ("[tahoe] …"), no levels.
// Lines go to stderr and, once the shell names one, to a log file.
class DebugLog {
public:
    // A file is set aside once the next line would take it past this size; three set-aside
    // files are kept (name.1 the newest, name.3 the oldest), so the log stays under about
    // four times this size.
    static constexpr qint64 defaultRotateAt = 10 * 1024 * 1024;
    static constexpr int keptOldFiles = 3;

    static void write(const QString &line);

    // Appends every later line to this file as well (created with owner-only rights).
    static void setFile(const QString &path, qint64 rotateAt = defaultRotateAt);
    static QString filePath();

    // Tests capture lines here; an empty sink restores the default.
    using Sink = std::function<void(const QString &)>;
    static void setSink(Sink sink);

    // Whether stderr receives lines too (on by default).
    static void setEcho(bool on);
};
