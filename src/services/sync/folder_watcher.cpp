#include "services/sync/folder_watcher.h"

#include "services/sync/fs_events_watcher.h"
#include "services/sync/inotify_watcher.h"

namespace veltra {

std::unique_ptr<FolderWatcher> FolderWatcher::createForPlatform()
{
#if defined(__APPLE__)
    return std::make_unique<FsEventsWatcher>();
#elif defined(__linux__)
    return std::make_unique<InotifyWatcher>();
#else
    return nullptr;
#endif
}

} // namespace veltra
