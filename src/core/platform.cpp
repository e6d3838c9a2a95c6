#include "core/platform.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <execinfo.h>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veltra {

namespace Platform {

namespace {

Timestamp timestampOf(const struct timespec &time)
{
    return Timestamp{std::int64_t(time.tv_sec), std::int32_t(time.tv_nsec)};
}

FileKind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Directory;
    if (S_ISLNK(mode))
        return FileKind::Link;
    return FileKind::Other;
}

FileStatus statusOf(const struct stat &st)
{
    FileStatus status;
    status.kind = kindOf(st.st_mode);
    status.device = std::uint64_t(st.st_dev);
    status.inode = std::uint64_t(st.st_ino);
    status.size = std::int64_t(st.st_size);
    status.permissions = unsigned(st.st_mode & 07777);
#ifdef __APPLE__
    status.modified = timestampOf(st.st_mtimespec);
    status.changed = timestampOf(st.st_ctimespec);
#else
    status.modified = timestampOf(st.st_mtim);
    status.changed = timestampOf(st.st_ctim);
#endif
    return status;
}

bool setTimes(const char *path, const struct timespec (&times)[2], int flags)
{
    return ::utimensat(AT_FDCWD, path, times, flags) == 0;
}

// [0] is written by the handler, [1] read by the event loop.
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int signalNumber)
{
    // Only async-signal-safe work here: one byte into the pipe.
    const char byte = char(signalNumber);
    const int saved = errno;
    [[maybe_unused]] auto written = ::write(signalPipe[0], &byte, 1);
    errno = saved;
}

} // namespace

std::optional<FileStatus> linkStatus(const char *path)
{
    struct stat st;
    if (::lstat(path, &st) != 0)
        return std::nullopt;
    return statusOf(st);
}

std::optional<FileStatus> status(const char *path)
{
    struct stat st;
    if (::stat(path, &st) != 0)
        return std::nullopt;
    return statusOf(st);
}

int makeUniqueFile(char *pattern)
{
    return ::mkostemp(pattern, O_CLOEXEC);
}

int createNewFile(const char *path)
{
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool writeAll(int fd, const char *data, std::int64_t size)
{
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size_t(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

std::int64_t readSome(int fd, char *buffer, std::int64_t size)
{
    return std::int64_t(::read(fd, buffer, size_t(size)));
}

void startWriteBack(int fd, std::int64_t offset, std::int64_t length)
{
#ifdef __linux__
    ::sync_file_range(fd, off64_t(offset), off64_t(length), SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)offset, (void)length;
#endif
}

bool flushFileData(const char *path)
{
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
#ifdef __linux__
    const bool flushed = ::fdatasync(fd) == 0;
#else
    const bool flushed = ::fsync(fd) == 0;
#endif
    const int error = errno;
    ::close(fd);
    errno = error;
    return flushed;
}

bool flushVolume(const char *path)
{
#ifdef __linux__
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flushed = ::syncfs(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return flushed;
#else
    (void)path;
    errno = ENOSYS;
    return false;
#endif
}

bool closeFile(int fd)
{
    return ::close(fd) == 0;
}

bool removeFile(const char *path)
{
    return ::unlink(path) == 0;
}

int lockFile(const char *path)
{
    const int fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    // flock, not fcntl: its lock belongs to this open, so two opens in one process exclude
    // each other as two processes do.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    const std::string holder = std::to_string(::getpid()) + '\n';
    if (::ftruncate(fd, 0) == 0)
        writeAll(fd, holder.data(), std::int64_t(holder.size()));
    return fd;
}

long longestName(const char *directory)
{
    const long longest = ::pathconf(directory, _PC_NAME_MAX);
    return longest > 0 ? longest : 0;
}

bool makeDirectory(const char *path, unsigned permissions)
{
    return ::mkdir(path, mode_t(permissions)) == 0;
}

bool canEnter(const char *path)
{
    return ::access(path, R_OK | X_OK) == 0;
}

bool setModifiedSeconds(const char *path, std::int64_t seconds)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
    return setTimes(path, times, AT_SYMLINK_NOFOLLOW);
}

bool setAccessAndModifiedSeconds(const char *path, std::int64_t seconds)
{
    const struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    return setTimes(path, times, 0);
}

unsigned creationMask()
{
    // Reading the umask means setting it twice; the program never changes it, so once will do.
    static const unsigned mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return unsigned(m);
    }();
    return mask;
}

bool setDescriptorMode(int fd, unsigned permissions)
{
    return ::fchmod(fd, mode_t(permissions)) == 0;
}

bool replaceFile(const char *from, const char *to)
{
    return ::rename(from, to) == 0;
}

void startOwnSession()
{
    ::setsid();
}

bool askToEnd(std::int64_t pid)
{
    return ::kill(pid_t(pid), SIGTERM) == 0;
}

bool forceEnd(std::int64_t pid)
{
    return ::kill(pid_t(pid), SIGKILL) == 0;
}

std::int64_t currentProcessId()
{
    return std::int64_t(::getpid());
}

int catchTerminationSignals()
{
    if (signalPipe[1] >= 0)
        return signalPipe[1];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return signalPipe[0] = signalPipe[1] = -1;
    for (int fd : signalPipe) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    return signalPipe[1];
}

std::vector<int> takeTerminationSignals()
{
    std::vector<int> caught;
    char byte = 0;
    while (signalPipe[1] >= 0 && ::read(signalPipe[1], &byte, 1) == 1)
        caught.push_back(int(byte));
    return caught;
}

void releaseTerminationSignals()
{
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    for (int &fd : signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

std::vector<std::string> stackFrames(int limit)
{
    std::vector<void *> frames(size_t(limit > 0 ? limit : 1));
    const int count = ::backtrace(frames.data(), int(frames.size()));
    char **symbols = ::backtrace_symbols(frames.data(), count);
    if (!symbols)
        return {};
    std::vector<std::string> texts(symbols, symbols + count);
    std::free(symbols);
    return texts;
}

} // namespace Platform

} // namespace veltra
