#include "services/folder_watcher.h"

#include "services/fs_events_watcher.h"
#include "services/inotify_watcher.h"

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
