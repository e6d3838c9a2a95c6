#pragma once

#include <QString>
#include <optional>

// One child of a listed remote folder.
class TahoeEntry {
public:
    QString name;
    bool isDirectory = false;
    std::optional<qint64> linkModTime; // whole seconds since the epoch, truncated toward zero

    bool operator==(const TahoeEntry &) const = default;
};
