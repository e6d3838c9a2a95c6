#pragma once

#include <string>

namespace veltra {

// An exclusive lock on a file, taken without waiting and held until released or the object
// goes. The system lets go of it when its holder ends in any way, so no lock goes stale. The
// file is only a name to lock: nothing of it is flushed to the disk, since a flush is a journal
// commit, and one right after a large download waits for the whole download to reach the disk.
class FileLock {
public:
    enum class Outcome { taken, heldElsewhere, failed };

    explicit FileLock(std::string path) : _path(std::move(path)) {}
    ~FileLock() { release(); }
    FileLock(const FileLock &) = delete;
    FileLock &operator=(const FileLock &) = delete;

    // Taking a lock this object already holds answers taken.
    Outcome tryLock();
    void release();
    bool isLocked() const { return _fd >= 0; }
    const std::string &path() const { return _path; }

private:
    std::string _path;
    int _fd = -1;
};

} // namespace veltra
