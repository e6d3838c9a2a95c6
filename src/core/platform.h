#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace veltra {

// The program's calls into the operating system, in one place: what Linux and macOS spell
// differently (file times in `struct stat`) is told apart here and nowhere else, so a port
// to another system starts and ends in this unit. Paths are the file system's own bytes.
// A call that fails leaves the system's reason in errno.
namespace Platform {

struct Timestamp {
    std::int64_t seconds = 0;
    std::int32_t nanos = 0;
};

enum class FileKind { Regular, Directory, Link, Other };

struct FileStatus {
    FileKind kind = FileKind::Other;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    unsigned permissions = 0; // the mode's low twelve bits
    Timestamp modified;
    Timestamp changed; // the inode's change time: any write, rename or mode change moves it
};

// What stands at `path`; a symbolic link is described, not followed (lstat).
std::optional<FileStatus> linkStatus(const char *path);
// What `path` leads to, following symbolic links (stat).
std::optional<FileStatus> status(const char *path);

// Makes a new file from `pattern`, whose last six characters "XXXXXX" are replaced in place
// by the name chosen; the descriptor is not passed on to child processes. -1 on failure.
int makeUniqueFile(char *pattern);
// Creates a file that does not stand yet, not following a symbolic link; -1 on failure.
int createNewFile(const char *path);
// Writes all of `data`, going on after an interrupted write.
bool writeAll(int fd, const char *data, std::int64_t size);
// What one read gives: a count of bytes, 0 at the end, -1 on failure.
std::int64_t readSome(int fd, char *buffer, std::int64_t size);
// Starts writing the range's changed pages to the disk without waiting for them (Linux); a
// hint only, so elsewhere it does nothing.
void startWriteBack(int fd, std::int64_t offset, std::int64_t length);
// Waits until the content of the file at `path` is on the disk, with what it takes to read it
// back after a crash (its size, where its blocks lie). A symbolic link is not followed.
bool flushFileData(const char *path);
// Waits until every changed file on the volume holding `path` is on the disk: one journal
// commit for any number of files, where a flush of each costs a commit or a disk cache flush
// apiece. False where the system offers no such call (macOS) or the flush failed.
bool flushVolume(const char *path);
// False when the close reports an error (a full disk on a network volume may show only then).
bool closeFile(int fd);
bool removeFile(const char *path);
// Takes an exclusive lock on the file at `path` (made when missing) without waiting, and writes
// this process's id into it for whoever looks. The lock lasts while the descriptor is open and
// the system drops it when the process ends. Answers the descriptor, or -1 with errno
// EWOULDBLOCK when another open of the file holds the lock. Nothing is flushed to the disk.
int lockFile(const char *path);
// The longest name, in bytes, that the directory's volume holds; 0 when it cannot tell.
long longestName(const char *directory);
constexpr int standardInput = 0;

// Makes one directory with the given permissions (less the umask); false when it stands already.
bool makeDirectory(const char *path, unsigned permissions);
// Whether this process may list the directory and reach what it holds.
bool canEnter(const char *path);

// Sets the modification time to whole `seconds`, leaving the access time; a symbolic link
// itself is changed, not what it points to.
bool setModifiedSeconds(const char *path, std::int64_t seconds);
// Sets both the access and the modification time, following symbolic links.
bool setAccessAndModifiedSeconds(const char *path, std::int64_t seconds);

// The permission bits the user's umask takes away from new files.
unsigned creationMask();
bool setDescriptorMode(int fd, unsigned permissions);
// Replaces `to` with `from` in one step; both lie on one volume.
bool replaceFile(const char *from, const char *to);

// In a child between fork and exec: starts a session of its own, so no terminal hang-up or
// signal aimed at the parent's process group reaches it.
void startOwnSession();
// SIGTERM: asks the process to end.
bool askToEnd(std::int64_t pid);
// SIGKILL: ends the process; it cannot refuse.
bool forceEnd(std::int64_t pid);
std::int64_t currentProcessId();

// SIGTERM and SIGINT written into a pipe by their handlers (the self-pipe), so they can be
// taken up on an event loop. Returns the descriptor to watch for reading, or -1.
int catchTerminationSignals();
// The signal numbers caught since the last call, oldest first.
std::vector<int> takeTerminationSignals();
// Gives both signals their default action again and closes the pipe.
void releaseTerminationSignals();

// The calling thread's stack, innermost frame first, one text per frame.
std::vector<std::string> stackFrames(int limit);

} // namespace Platform

} // namespace veltra
