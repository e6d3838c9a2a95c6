#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/types.h>

// The stand-in's grid: directories and files addressed by capability, kept
// under <node dir>/grid. A directory is a record of children (name -> child
// cap + link metadata); file contents live apart, one file per CHK cap, and
// files of 55 bytes or less live inside their URI:LIT: cap as on a real grid.
//
// Directory changes are appended to grid/dirs.journal (one JSON line each)
// and the journal is rewritten compactly at start-up, so a change costs the
// same in a directory of ten children as in one of ten thousand.
//
// Several node processes may keep one grid (see locate()): every change is
// made under a lock on the grid's folder, and a process first reads what the
// others appended to the journal since it last looked.

// A failure answered the way a Tahoe-LAFS node answers it.
struct WebError {
    enum class Form { HtmlPage, PlainText, Traceback };
    int status;
    std::string text;
    Form form = Form::HtmlPage;
    std::string brief = "Error"; // the heading of an HTML page
};

struct ChildLink {
    bool isDirectory = false;
    std::string cap; // a directory's write cap, an immutable file's read cap, a mutable file's write cap
    std::uint64_t size = 0; // a mutable file's current size (never listed)
    double linkcrtime = 0;
    double linkmotime = 0;
    bool isMutable = false;
};

struct Directory {
    std::string writeKey;
    std::map<std::string, ChildLink> children; // byte order of UTF-8 = code point order
};

// What a path resolved to.
struct Resolved {
    enum class Kind { Directory, File, Unknown } kind = Kind::Unknown;
    const Directory *directory = nullptr;
    std::string fileCap;
    std::uint64_t size = 0;
    std::optional<ChildLink> edge; // the link it was reached through, if any
};

// A request body as received: small ones in memory, larger ones in a staging file.
struct ReceivedBody {
    std::string small;
    std::filesystem::path file; // empty for a small body
    std::uint64_t size = 0;
};

// What a PUT to a name did.
struct LinkResult {
    bool created = false; // the name was new
    std::string cap;      // the file's cap as a PUT answers it
};

// A file body received into the grid but not linked yet.
struct StagedFile {
    std::string cap;
    std::uint64_t size = 0;
    std::filesystem::path stagedPath; // empty for a LIT file
};

// Where a node keeps its grid, and its own unfinished uploads.
struct GridLocation {
    std::filesystem::path root;
    std::filesystem::path staging;
};

class GridStore {
public:
    // Locks out the process's other threads, then the other processes that keep
    // the same grid, and brings the directories up to date with their changes.
    class Lock {
    public:
        explicit Lock(GridStore &store) : _store(store) {}
        void lock();
        void unlock();

    private:
        GridStore &_store;
    };

    // <nodeDir>/grid; with TAHOE_STANDIN_GRIDS=DIR set, DIR/<digest of the
    // node's introducer FURL>, shared by every node made with that FURL.
    static GridLocation locate(const std::filesystem::path &nodeDir);

    GridStore(GridLocation location, int sharesNeeded, int sharesTotal);
    ~GridStore();

    Lock &mutex() { return _lock; }

    // All of the following expect mutex() to be held by the caller.
    std::string createDirectory();
    // Walks `names` from the cap; throws WebError as a node would (404 "No such child").
    Resolved resolve(const std::string &cap, const std::vector<std::string> &names) const;
    // Creates every missing directory along `names` (a file in the way: 409)
    // and answers the cap of the last one; an existing directory is kept.
    std::string makeDirectories(const std::string &cap, const std::vector<std::string> &names);
    // Stores a body at `names`, creating missing directories, as a PUT does: a name that
    // holds a mutable file gets the new content written into it (same cap, same link times);
    // otherwise a new immutable file, or with `mutableFormat` ("SDMF", "MDMF") a new mutable
    // one, is linked.
    LinkResult linkFile(const std::string &cap, const std::vector<std::string> &names, const ReceivedBody &body,
                        bool replace = true, const std::string &mutableFormat = {});
    // Unlinks the last name; answers the removed child's cap.
    std::string unlink(const std::string &cap, const std::vector<std::string> &names);

    std::string listingJson(const Directory &dir) const;
    std::string fileJson(const std::string &fileCap, std::uint64_t size, const std::optional<ChildLink> &edge) const;

    // Lock-free helpers.
    StagedFile stage(const ReceivedBody &body);
    std::filesystem::path newStagingPath();
    std::optional<std::filesystem::path> contentPath(const std::string &fileCap) const;
    static std::optional<std::string> literalData(const std::string &fileCap);
    static bool looksLikeDirectoryCap(const std::string &cap);
    static bool looksLikeFileCap(const std::string &cap);
    static bool isMutableCap(const std::string &cap);
    static constexpr std::uint64_t literalLimit = 55;

    std::string readCapOf(const Directory &dir) const;
    std::string writeCapOf(const Directory &dir) const;
    std::string verifyCapOf(const Directory &dir) const;

private:
    Directory *directoryByCap(const std::string &cap) const;
    Directory *walkCreating(Directory *dir, const std::vector<std::string> &names, size_t count);
    Directory &newDirectory(const std::string &writeKey);
    void setChild(Directory &dir, const std::string &name, ChildLink link);
    void dropContent(const ChildLink &link);
    std::string newMutable(const std::string &format);
    void writeMutable(const std::string &cap, const ReceivedBody &body);
    void compact();
    void openJournal();
    void catchUp();
    void applyJournalLine(const std::string &line);
    void appendJournal(const std::string &line);
    std::string randomKey(size_t bytes);

    std::filesystem::path _root;
    std::filesystem::path _staging;
    int _sharesNeeded;
    int _sharesTotal;
    std::mutex _mutex;
    Lock _lock{*this};
    int _lockFd = -1;
    std::unordered_map<std::string, std::unique_ptr<Directory>> _byWriteKey;
    std::unordered_map<std::string, Directory *> _byCap; // write and read caps
    int _journalFd = -1;
    // The journal file this process has read, and how far: another process's
    // start-up compaction replaces the file, which means reading it afresh.
    dev_t _journalDevice = 0;
    ino_t _journalInode = 0;
    off_t _journalRead = 0;
    std::atomic<std::uint64_t> _stagingCounter = 0;
};
