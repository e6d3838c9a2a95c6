#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace httplib {
class Client;
}

namespace bench {

// ---- figures ---------------------------------------------------------------

// Prints "name: value (limit: …, ratio: …) ok|MISSED" and remembers a miss for the exit status.
// `ratio` is value ÷ reference; `goalIsMax` says whether the ratio must stay at or below `goal`.
void figure(const std::string &name, const std::string &value, const std::string &limit, double ratio, double goal,
            bool goalIsMax);
// A figure without a goal of its own (a reference the others are compared with).
void reference(const std::string &name, const std::string &value, const std::string &note = {});
bool anyGoalMissed();

std::string ms(double seconds);
std::string mib(double bytes);
std::string fmt(double value, int decimals = 2);

double now(); // monotonic seconds
double median(std::vector<double> values);

// Ratios measured pair by pair, each pair run in the order opposite to the one before, so
// neither side always finds the page cache as the other left it.
struct PairRatios {
    std::vector<double> ratios;
    double min() const;
    double median() const;
    double max() const;
    // "pair ratios min 0.91, median 1.02, max 1.20 over 4 pairs"
    std::string text() const;
};
// Whether pair `round` runs the reference first (even rounds) or second.
inline bool referenceFirst(int round) { return round % 2 == 0; }

// One round of an up-and-down pair: each direction's reference and Veltra run side by side,
// their order turning every round, so neither side always writes (or reads) right after the
// other filled the page cache.
template <typename Up, typename VeltraUp, typename Down, typename VeltraDown>
void runUpAndDown(int round, Up &&up, VeltraUp &&veltraUp, Down &&down, VeltraDown &&veltraDown)
{
    if (referenceFirst(round)) {
        up();
        veltraUp();
        down();
        veltraDown();
    } else {
        veltraUp();
        up();
        veltraDown();
        down();
    }
}

// ---- the process -----------------------------------------------------------

long procStatusKiB(pid_t pid, const char *field); // VmRSS, VmHWM … of /proc/<pid>/status; -1 if absent
bool resetPeakRss();                              // VmHWM := VmRSS for this process
double cpuSeconds(pid_t pid);                     // utime + stime of /proc/<pid>/stat

// ---- trees -----------------------------------------------------------------

// Keys of a nested tree: "dNN/dNN/fNNN.dat", 100 files per folder, 100 folders per folder.
std::vector<std::string> treeKeys(int files);
// Writes every key below `root` with `bytes` bytes of content (parents created).
void writeTree(const std::string &root, const std::vector<std::string> &keys, int bytes);
void setMtime(const std::string &path, std::int64_t seconds);
void removeTree(const std::string &path);
void writeBigFile(const std::string &path, std::int64_t bytes);

// ---- the stand-in node -----------------------------------------------------

class StandinNode {
public:
    StandinNode(std::string tahoe, std::string nodeDir);
    ~StandinNode();
    // create-client (once), run, wait until it answers, create-alias (once).
    void start();
    void stop();
    pid_t pid() const { return _pid; }
    quint16 port() const { return _port; }
    std::string baseUrl() const; // http://127.0.0.1:PORT
    const std::string &rootCap() const { return _rootCap; }
    const std::string &nodeDir() const { return _nodeDir; }
    // Path part of a URL below the root: "/uri/<cap>/<folder>[/<key>]".
    std::string path(const std::string &folder, const std::string &key = {}) const;

private:
    std::string _tahoe;
    std::string _nodeDir;
    quint16 _port = 0;
    pid_t _pid = -1;
    std::string _rootCap;
};

// Runs a program to its end; returns its exit status (-1 when it could not start). Output is
// written to `outFile` (stdout) when given, else discarded.
int runProgram(const QString &program, const QStringList &args, const QString &outFile = {},
               QString *stdErr = nullptr);
quint16 freePort();

// ---- a plain client: the bare limit's way to the gateway --------------------

struct RemoteChild {
    std::string name;
    bool isDirectory = false;
    std::optional<std::int64_t> linkModTime;
};

class PlainClient {
public:
    explicit PlainClient(quint16 port);
    ~PlainClient();
    std::string get(const std::string &path); // throws on a status >= 400
    void put(const std::string &path, const std::string &body);
    // The children of a remote folder, parsed with nlohmann's SAX reader.
    std::vector<RemoteChild> list(const std::string &path);

private:
    std::unique_ptr<httplib::Client> _http;
};

std::vector<RemoteChild> parseListing(const std::string &body);

// Uploads every key of a tree (contents from the local files) into `folder`, then gives every
// local file the remote link time, so both sides hold the same files and the same seconds.
void mirrorTreeToRemote(StandinNode &node, const std::string &localRoot, const std::string &folder,
                        const std::vector<std::string> &keys);

// The bare limit of a no-change cycle: one std::filesystem walk reading every file's
// modification time, plus one listing per remote directory, fetched and parsed. Returns seconds.
struct BareResult {
    double seconds = 0;
    double walkSeconds = 0;
    std::size_t localFiles = 0;
    std::size_t remoteFiles = 0;
    std::size_t listings = 0;
};
// The listings are fetched by `clients.size()` threads at once, as the engine may (one
// kept-alive connection each), and parsed one at a time, as the program's one thread does.
BareResult bareNoChangeCycle(std::vector<std::unique_ptr<PlainClient>> &clients, const StandinNode &node,
                             const std::string &localRoot, const std::string &folder);

// ---- curl ------------------------------------------------------------------

// Runs curl with the given arguments; returns wall seconds (throws when curl fails).
double timeCurl(const QStringList &args);
// Runs one curl per argument list, all at once; returns the wall seconds until the last ends.
double timeCurls(const std::vector<QStringList> &argLists);
// Writes a curl config that sends (upload) or fetches (download) every `stride`-th key from
// `first` on, over one kept-alive connection.
void writeCurlConfig(const std::string &configPath, const StandinNode &node, const std::string &folder,
                     const std::vector<std::string> &keys, const std::string &localRoot, bool upload,
                     std::size_t first = 0, std::size_t stride = 1);

} // namespace bench
