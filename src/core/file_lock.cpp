#include "core/file_lock.h"

#include "core/platform.h"

#include <cerrno>

namespace veltra {

FileLock::Outcome FileLock::tryLock()
{
    if (_fd >= 0)
        return Outcome::taken;
    _fd = Platform::lockFile(_path.c_str());
    if (_fd >= 0)
        return Outcome::taken;
    return errno == EWOULDBLOCK ? Outcome::heldElsewhere : Outcome::failed;
}

void FileLock::release()
{
    if (_fd >= 0)
        Platform::closeFile(_fd);
    _fd = -1;
}

} // namespace veltra
