#pragma once

#include <QString>
#include <filesystem>
#include <optional>

namespace veltra {

// The sync folder and the node folder must stay apart: a sync folder holding the node folder
// would send its private files (the root write capability among them) to the grid, and one
// inside the node folder would write the grid's files among the node's own.
namespace FolderOverlap {

// The path as the file system resolves it: absolute, the symbolic links of the part that
// exists resolved, no "." or ".." pieces and no trailing separator.
std::filesystem::path resolved(const QString &path);

// Whether `inner` is `outer` or lies inside it, both resolved first.
bool isWithin(const QString &inner, const QString &outer);
bool isWithin(const std::filesystem::path &resolvedInner, const std::filesystem::path &resolvedOuter);

// The text that refuses the pair when either folder is the other or lies inside it;
// nothing for a pair that stays apart or a folder not given yet.
std::optional<QString> problem(const QString &syncFolder, const QString &nodeFolder);

inline QString message()
{
    return QStringLiteral("The sync folder can't contain the node folder, or lie inside it — choose another folder.");
}

} // namespace FolderOverlap

} // namespace veltra
