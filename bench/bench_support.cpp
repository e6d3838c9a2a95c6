#include "bench_support.h"

#include "core/platform.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <QProcess>
#include <QTcpServer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace veltra;

extern char **environ;

namespace fs = std::filesystem;

namespace bench {

// ---- figures ---------------------------------------------------------------

namespace {
bool goalMissed = false;
}

void figure(const std::string &name, const std::string &value, const std::string &limit, double ratio, double goal,
            bool goalIsMax)
{
    const bool met = goalIsMax ? ratio <= goal : ratio >= goal;
    if (!met)
        goalMissed = true;
    std::printf("%s: %s (limit: %s, ratio: %s) %s\n", name.c_str(), value.c_str(), limit.c_str(),
                fmt(ratio).c_str(), met ? "ok" : "MISSED");
    std::fflush(stdout);
}

void reference(const std::string &name, const std::string &value, const std::string &note)
{
    if (note.empty())
        std::printf("%s: %s\n", name.c_str(), value.c_str());
    else
        std::printf("%s: %s (%s)\n", name.c_str(), value.c_str(), note.c_str());
    std::fflush(stdout);
}

bool anyGoalMissed() { return goalMissed; }

std::string fmt(double value, int decimals)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
    return buf;
}

std::string ms(double seconds) { return fmt(seconds * 1000.0, seconds < 0.1 ? 2 : 1) + " ms"; }
std::string mib(double bytes) { return fmt(bytes / (1024.0 * 1024.0), 1) + " MiB"; }

double now()
{
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double PairRatios::min() const { return ratios.empty() ? 0 : *std::min_element(ratios.begin(), ratios.end()); }
double PairRatios::median() const { return bench::median(ratios); }
double PairRatios::max() const { return ratios.empty() ? 0 : *std::max_element(ratios.begin(), ratios.end()); }

std::string PairRatios::text() const
{
    return "pair ratios min " + fmt(min()) + ", median " + fmt(median()) + ", max " + fmt(max()) + " over " +
           std::to_string(ratios.size()) + " pairs";
}

// ---- the process -----------------------------------------------------------

long procStatusKiB(pid_t pid, const char *field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

bool resetPeakRss()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return bool(out.flush());
}

double cpuSeconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces: the fields we need follow the last ')'.
    const auto close = all.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream rest(all.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    // Fields from 3 (state) on; utime is field 14 and stime 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// ---- trees -----------------------------------------------------------------

std::vector<std::string> treeKeys(int files)
{
    std::vector<std::string> keys;
    keys.reserve(files);
    char buf[64];
    for (int i = 0; i < files; ++i) {
        std::snprintf(buf, sizeof buf, "d%02d/d%02d/f%03d.dat", i / 10000, (i / 100) % 100, i % 100);
        keys.emplace_back(buf);
    }
    return keys;
}

void writeTree(const std::string &root, const std::vector<std::string> &keys, int bytes)
{
    std::string content(bytes, 'x');
    std::string lastParent;
    for (const auto &key : keys) {
        const fs::path file = fs::path(root) / key;
        const auto parent = file.parent_path().string();
        if (parent != lastParent) {
            fs::create_directories(parent);
            lastParent = parent;
        }
        // The key at the start makes every file's content different, as real files are.
        std::string body = key + "\n";
        body.resize(std::max<std::size_t>(bytes, 0), 'x');
        std::ofstream(file, std::ios::binary | std::ios::trunc).write(body.data(), std::streamsize(body.size()));
    }
}

void setMtime(const std::string &path, std::int64_t seconds)
{
    if (!Platform::setAccessAndModifiedSeconds(path.c_str(), seconds))
        throw std::runtime_error("cannot set the time of " + path);
}

void removeTree(const std::string &path)
{
    std::error_code ec;
    fs::remove_all(path, ec);
}

void writeBigFile(const std::string &path, std::int64_t bytes)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    std::uint64_t x = 88172645463325252ull;
    for (std::int64_t written = 0; written < bytes; written += std::int64_t(block.size())) {
        // Cheap pseudo-random bytes, so nothing on the way can compress them away.
        for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(block.data() + i, &x, 8);
        }
        out.write(block.data(), std::streamsize(std::min<std::int64_t>(block.size(), bytes - written)));
    }
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

// ---- processes -------------------------------------------------------------

int runProgram(const QString &program, const QStringList &args, const QString &outFile, QString *stdErr)
{
    QProcess p;
    if (!outFile.isEmpty())
        p.setStandardOutputFile(outFile);
    else
        p.setStandardOutputFile(QProcess::nullDevice());
    p.start(program, args);
    if (!p.waitForStarted(-1))
        return -1;
    p.waitForFinished(-1);
    if (stdErr)
        *stdErr = QString::fromLocal8Bit(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// ---- the stand-in node -----------------------------------------------------

StandinNode::StandinNode(std::string tahoe, std::string nodeDir) : _tahoe(std::move(tahoe)), _nodeDir(std::move(nodeDir))
{
}

StandinNode::~StandinNode() { stop(); }

namespace {
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string aliasCap(const std::string &nodeDir)
{
    std::istringstream lines(readFile(nodeDir + "/private/aliases"));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("tahoe:", 0) == 0) {
            auto cap = line.substr(6);
            cap.erase(0, cap.find_first_not_of(" \t"));
            cap.erase(cap.find_last_not_of(" \t\r") + 1);
            return cap;
        }
    }
    return {};
}
} // namespace

void StandinNode::start()
{
    const auto q = [](const std::string &s) { return QString::fromStdString(s); };
    if (!fs::exists(_nodeDir + "/tahoe.cfg")) {
        fs::create_directories(_nodeDir);
        _port = freePort();
        const QStringList args{QStringLiteral("create-client"), QStringLiteral("--introducer=pb://bench@127.0.0.1:1/x"),
                               QStringLiteral("--shares-needed=1"), QStringLiteral("--shares-happy=1"),
                               QStringLiteral("--shares-total=1"),
                               QStringLiteral("--webport=tcp:%1:interface=127.0.0.1").arg(_port), q(_nodeDir)};
        QString err;
        if (runProgram(q(_tahoe), args, {}, &err) != 0)
            throw std::runtime_error("tahoe create-client failed: " + err.toStdString());
    } else {
        std::smatch m;
        const auto cfg = readFile(_nodeDir + "/tahoe.cfg");
        if (!std::regex_search(cfg, m, std::regex("tcp:([0-9]+):")))
            throw std::runtime_error("no web port in " + _nodeDir + "/tahoe.cfg");
        _port = quint16(std::stoi(m[1]));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const std::string log = _nodeDir + "/standin-run.log";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<std::string> argv{_tahoe, "--node-directory", _nodeDir, "run", "--allow-stdin-close"};
    std::vector<char *> cargv;
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const int rc = posix_spawn(&_pid, _tahoe.c_str(), &actions, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + _tahoe);

    httplib::Client probe("127.0.0.1", _port);
    probe.set_connection_timeout(1);
    const double deadline = now() + 30;
    while (true) {
        if (auto res = probe.Get("/"); res && res->status == 200)
            break;
        if (now() > deadline)
            throw std::runtime_error("the stand-in node did not answer within 30 s (see " + log + ")");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    if (aliasCap(_nodeDir).empty()) {
        const QStringList args{QStringLiteral("--node-directory"), q(_nodeDir), QStringLiteral("create-alias"),
                               QStringLiteral("tahoe")};
        QString err;
        if (runProgram(q(_tahoe), args, {}, &err) != 0)
            throw std::runtime_error("tahoe create-alias failed: " + err.toStdString());
    }
    _rootCap = aliasCap(_nodeDir);
    if (_rootCap.empty())
        throw std::runtime_error("no tahoe: alias in " + _nodeDir);
}

void StandinNode::stop()
{
    if (_pid <= 0)
        return;
    Platform::askToEnd(_pid);
    int status = 0;
    waitpid(_pid, &status, 0);
    _pid = -1;
}

std::string StandinNode::baseUrl() const { return "http://127.0.0.1:" + std::to_string(_port); }

std::string StandinNode::path(const std::string &folder, const std::string &key) const
{
    std::string p = "/uri/" + _rootCap + "/" + folder;
    if (!key.empty())
        p += "/" + key;
    return p;
}

// ---- a plain client ----------------------------------------------------------

PlainClient::PlainClient(quint16 port) : _http(std::make_unique<httplib::Client>("127.0.0.1", port))
{
    _http->set_keep_alive(true);
    // Without it a request's head and body wait on each other's acknowledgement (Nagle).
    _http->set_tcp_nodelay(true);
    _http->set_url_encode(false);
    _http->set_read_timeout(600);
    _http->set_write_timeout(600);
}

PlainClient::~PlainClient() = default;

std::string PlainClient::get(const std::string &path)
{
    auto res = _http->Get(path.c_str());
    if (!res || res->status >= 400)
        throw std::runtime_error("GET " + path + " failed: " +
                                 (res ? std::to_string(res->status) + " " + res->body : httplib::to_string(res.error())));
    return std::move(res->body);
}

void PlainClient::put(const std::string &path, const std::string &body)
{
    auto res = _http->Put(path.c_str(), body, "application/octet-stream");
    if (!res || res->status >= 400)
        throw std::runtime_error("PUT " + path + " failed: " +
                                 (res ? std::to_string(res->status) + " " + res->body : httplib::to_string(res.error())));
}

std::vector<RemoteChild> PlainClient::list(const std::string &path) { return parseListing(get(path + "?t=json")); }

namespace {
// Collects the children of a listing: names in document order, the node type and the
// "linkmotime" number of each. Nothing else is kept.
class ListingReader : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<RemoteChild> children;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t v) override { return time(double(v)); }
    bool number_unsigned(number_unsigned_t v) override { return time(double(v)); }
    bool number_float(number_float_t v, const string_t &) override { return time(v); }
    bool string(string_t &v) override
    {
        // The first string of a child's array is its node type.
        if (depth == 4 && inChild && !typeSeen) {
            children.back().isDirectory = v == "dirnode";
            typeSeen = true;
        }
        return true;
    }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override
    {
        ++depth;
        path.resize(depth);
        return true;
    }
    bool end_object() override
    {
        --depth;
        return true;
    }
    bool start_array(std::size_t) override
    {
        ++depth;
        path.resize(depth);
        if (depth == 4 && path[1] == "children") {
            inChild = true;
            typeSeen = false;
        }
        return true;
    }
    bool end_array() override
    {
        if (depth == 4)
            inChild = false;
        --depth;
        return true;
    }
    bool key(string_t &k) override
    {
        // Depth 1 is the top array, 2 its info object, 3 the "children" object, 4 a child's array.
        if (depth == 3 && path[1] == "children")
            children.push_back(RemoteChild{k, false, std::nullopt});
        path[depth - 1] = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e) override
    {
        throw std::runtime_error(std::string("bad listing: ") + e.what());
    }

private:
    bool time(double v)
    {
        // children → name → [type, {metadata: {tahoe: {linkmotime}}}]
        if (depth == 7 && inChild && path[6] == "linkmotime" && path[5] == "tahoe" && path[4] == "metadata")
            children.back().linkModTime = std::int64_t(v);
        return true;
    }

    int depth = 0;
    bool inChild = false;
    bool typeSeen = false;
    std::vector<std::string> path;
};
} // namespace

std::vector<RemoteChild> parseListing(const std::string &body)
{
    ListingReader reader;
    nlohmann::json::sax_parse(body, &reader);
    return std::move(reader.children);
}

void mirrorTreeToRemote(StandinNode &node, const std::string &localRoot, const std::string &folder,
                        const std::vector<std::string> &keys)
{
    PlainClient client(node.port());
    for (const auto &key : keys)
        client.put(node.path(folder, key), readFile(localRoot + "/" + key));
    // Walk the remote tree and give each local file its remote link time.
    std::vector<std::string> dirs{""};
    while (!dirs.empty()) {
        const auto dir = dirs.back();
        dirs.pop_back();
        for (const auto &child : client.list(node.path(folder, dir))) {
            const auto key = dir.empty() ? child.name : dir + "/" + child.name;
            if (child.isDirectory)
                dirs.push_back(key);
            else if (child.linkModTime)
                setMtime(localRoot + "/" + key, *child.linkModTime);
        }
    }
}

BareResult bareNoChangeCycle(std::vector<std::unique_ptr<PlainClient>> &clients, const StandinNode &node,
                             const std::string &localRoot, const std::string &folder)
{
    BareResult r;
    const double start = now();

    std::vector<std::pair<std::string, std::int64_t>> local;
    const auto rootLength = localRoot.size() + 1;
    for (auto it = fs::recursive_directory_iterator(localRoot); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file())
            continue;
        const auto st = Platform::linkStatus(it->path().c_str());
        if (!st)
            throw std::runtime_error("cannot stat " + it->path().string());
        local.emplace_back(it->path().string().substr(rootLength), st->modified.seconds);
    }
    r.localFiles = local.size();
    r.walkSeconds = now() - start;

    // Folders still to list; a thread that finds subfolders queues them for any thread.
    std::mutex lock;
    std::mutex parseLock;
    std::condition_variable changed;
    std::vector<std::string> pending{""};
    std::size_t busy = 0;
    std::string failure;
    const auto work = [&](PlainClient &client) {
        std::unique_lock guard(lock);
        for (;;) {
            changed.wait(guard, [&] { return !pending.empty() || busy == 0 || !failure.empty(); });
            if (pending.empty() || !failure.empty())
                return;
            const std::string dir = std::move(pending.back());
            pending.pop_back();
            ++busy;
            guard.unlock();
            std::vector<std::string> found;
            std::size_t files = 0;
            std::string error;
            try {
                std::string body = client.get(node.path(folder, dir) + "?t=json");
                // One parse at a time: the program parses on its one thread, so a floor
                // that parsed on four would be no floor of its.
                std::lock_guard parsing(parseLock);
                for (const auto &child : parseListing(body)) {
                    if (child.isDirectory)
                        found.push_back(dir.empty() ? child.name : dir + "/" + child.name);
                    else
                        ++files;
                }
            } catch (const std::exception &e) {
                error = e.what();
            }
            guard.lock();
            --busy;
            ++r.listings;
            r.remoteFiles += files;
            if (!error.empty() && failure.empty())
                failure = error;
            for (auto &f : found)
                pending.push_back(std::move(f));
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (auto &client : clients)
        threads.emplace_back(work, std::ref(*client));
    for (auto &t : threads)
        t.join();
    if (!failure.empty())
        throw std::runtime_error(failure);
    r.seconds = now() - start;
    return r;
}

// ---- curl ------------------------------------------------------------------

double timeCurl(const QStringList &args)
{
    QString err;
    const double start = now();
    const int rc = runProgram(QStringLiteral("curl"), args, {}, &err);
    const double took = now() - start;
    if (rc != 0)
        throw std::runtime_error("curl failed (" + std::to_string(rc) + "): " + err.toStdString());
    return took;
}

double timeCurls(const std::vector<QStringList> &argLists)
{
    std::vector<std::unique_ptr<QProcess>> running;
    const double start = now();
    for (const auto &args : argLists) {
        running.push_back(std::make_unique<QProcess>());
        running.back()->setStandardOutputFile(QProcess::nullDevice());
        running.back()->start(QStringLiteral("curl"), args);
    }
    double last = start;
    std::string failure;
    for (auto &p : running) {
        if (!p->waitForStarted(-1) || !p->waitForFinished(-1) || p->exitStatus() != QProcess::NormalExit ||
            p->exitCode() != 0)
            failure = "curl failed: " + QString::fromLocal8Bit(p->readAllStandardError()).toStdString();
        last = std::max(last, now());
    }
    if (!failure.empty())
        throw std::runtime_error(failure);
    return last - start;
}

void writeCurlConfig(const std::string &configPath, const StandinNode &node, const std::string &folder,
                     const std::vector<std::string> &keys, const std::string &localRoot, bool upload,
                     std::size_t first, std::size_t stride)
{
    std::ofstream out(configPath, std::ios::trunc);
    for (std::size_t i = first; i < keys.size(); i += stride) {
        const auto &key = keys[i];
        out << "url = \"" << node.baseUrl() << node.path(folder, key) << "\"\n";
        out << (upload ? "upload-file" : "output") << " = \"" << localRoot << "/" << key << "\"\n";
    }
}

} // namespace bench
