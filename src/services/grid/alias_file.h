#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace veltra {

// The node's alias file, `private/aliases`: one "name: cap" per line. Veltra reads its
// "tahoe" entry and adds one when it is missing, never touching the other lines.
namespace AliasFile {

// nodeDir followed directly by "/private/aliases".
QString pathFor(const QString &nodeDir);

// The file's text, or nullopt when there is no file. Throws FileError when it cannot be
// read or is not valid UTF-8.
std::optional<QString> readText(const QString &path);

// Lines split at LF, CR LF or CR; a final line end adds no empty line.
QStringList lines(const QString &text);

// The cap of the first "tahoe: " entry as requests resolve it: whole line trimmed, "#"
// lines skipped, name before the first ": " matched exactly, cap trimmed.
std::optional<QString> rootCap(const QStringList &lines);

// Whether some line's name (before the first ": ", trimmed) is "tahoe".
bool hasRootEntry(const QStringList &lines);

// Adds "tahoe: " + cap + LF, after an LF when the text does not end with one. An existing
// file is appended to in place, so its permissions and owner stay; a new one is created
// readable by its owner only. Throws FileError when the write fails.
void appendRootEntry(const QString &path, const QString &cap);

// Makes `cap` the "tahoe" entry. A file without one gets the line appended (created
// owner-only when there is none); an entry naming another root is turned into a "#"
// comment, which both `tahoe` and Veltra skip, so that root's cap is not lost, and the
// new line added. Throws FileError when the file cannot be read or written.
void setRootEntry(const QString &path, const QString &cap);

} // namespace AliasFile

} // namespace veltra
