#pragma once

#include <QtGlobal>

namespace veltra {

// One version of a local file as lstat shows it. A save that renames a new file into
// place changes the inode even when time and size happen to match.
class LocalVersion {
public:
    qint64 seconds = 0; // modification time, whole seconds since the epoch
    qint32 nanos = 0;   // and the nanoseconds within that second
    qint64 size = -1;
    quint64 inode = 0;

    // Never equal to a version read from a file: a record whose local side must count as changed.
    static LocalVersion unknown() { return LocalVersion{}; }
    bool isKnown() const { return size >= 0; }

    bool operator==(const LocalVersion &) const = default;
};

} // namespace veltra
