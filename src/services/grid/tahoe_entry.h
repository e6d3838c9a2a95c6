#pragma once

#include <QString>
#include <optional>

namespace veltra {

// One child of a listed remote folder.
class TahoeEntry {
public:
    QString name;
    bool isDirectory = false;
    std::optional<qint64> linkModTime; // whole seconds since the epoch, truncated toward zero
    QString cap;                       // ro_uri, or rw_uri when there is no ro_uri; may be empty
    std::optional<qint64> size;        // files only, and not for mutable ones
    bool isMutable = false;

    bool operator==(const TahoeEntry &) const = default;
};

} // namespace veltra
