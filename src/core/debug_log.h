#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

namespace veltra {

// Plain text lines, tagged by subsystem ("[tahoe] …"), no levels.
// Lines go to stderr and, once the shell names one, to a log file.
namespace DebugLog {

// A file is set aside once the next line would take it past this size; three set-aside
// files are kept (name.1 the newest, name.3 the oldest), so the log stays under about
// four times this size.
inline constexpr qint64 defaultRotateAt = 10 * 1024 * 1024;
inline constexpr int keptOldFiles = 3;

void write(const QString &line);

// Appends every later line to this file as well (created with owner-only rights).
void setFile(const QString &path, qint64 rotateAt = defaultRotateAt);
QString filePath();

// Tests capture lines here; an empty sink restores the default.
using Sink = std::function<void(const QString &)>;
void setSink(Sink sink);

// Whether stderr receives lines too (on by default).
void setEcho(bool on);

} // namespace DebugLog

} // namespace veltra
