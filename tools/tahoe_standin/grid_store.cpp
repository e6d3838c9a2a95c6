#include "grid_store.h"

#include "python_json.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <regex>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr char base32Alphabet[] = "abcdefghijklmnopqrstuvwxyz234567";

// Tahoe's base32: lower case, no padding, most significant bit first.
std::string base32(const std::string &bytes)
{
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (unsigned char c : bytes) {
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 5) {
            out.push_back(base32Alphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    if (bits > 0)
        out.push_back(base32Alphabet[(buffer << (5 - bits)) & 31]);
    return out;
}

std::optional<std::string> unbase32(const std::string &text)
{
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'a' && c <= 'z')
            v = c - 'a';
        else if (c >= '2' && c <= '7')
            v = c - '2' + 26;
        else
            return std::nullopt;
        buffer = (buffer << 5) | unsigned(v);
        bits += 5;
        if (bits >= 8) {
            out.push_back(static_cast<char>((buffer >> (bits - 8)) & 0xFF));
            bits -= 8;
        }
    }
    return out;
}

std::uint64_t mix(std::uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// Deterministic key derivation (not cryptography: the stand-in guards nothing).
std::string derive(const std::string &input, const std::string &purpose, size_t bytes)
{
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : purpose + '\0' + input)
        h = (h ^ c) * 0x100000001b3ULL;
    std::string out;
    for (std::uint64_t i = 0; out.size() < bytes; ++i) {
        std::uint64_t v = mix(h + i * 0x9e3779b97f4a7c15ULL);
        for (int k = 0; k < 8 && out.size() < bytes; ++k)
            out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    }
    return out;
}

std::string derived32(const std::string &key, const std::string &purpose, size_t bytes)
{
    return base32(derive(key, purpose, bytes));
}

double nowSeconds()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count() / 1e6;
}

// A new link time, later than the old one even within one clock tick.
double laterThan(double old)
{
    const double now = nowSeconds();
    return now > old ? now : std::nextafter(old, INFINITY);
}

struct ChkCap {
    std::string key;
    std::string uebHash;
    std::string k, n;
    std::uint64_t size;
};

std::optional<ChkCap> parseChk(const std::string &cap)
{
    static const std::regex form("URI:CHK:([a-z2-7]{26}):([a-z2-7]{52}):(\\d+):(\\d+):(\\d+)");
    std::smatch m;
    if (!std::regex_match(cap, m, form))
        return std::nullopt;
    return ChkCap{m[1], m[2], m[3], m[4], std::stoull(m[5])};
}

std::string chkStorageIndex(const std::string &key) { return derived32(key, "storage-index", 16); }

// A mutable file's caps (SDMF: URI:SSK…, MDMF: URI:MDMF…), all made from its write key.
struct MutableCap {
    std::string kind;    // "SSK" or "MDMF"
    std::string readKey;
    std::string fingerprint;
    bool writable = false;
};

std::optional<MutableCap> parseMutable(const std::string &cap)
{
    static const std::regex form("URI:(SSK|MDMF)(-RO)?:([a-z2-7]{26}):([a-z2-7]{52})");
    std::smatch m;
    if (!std::regex_match(cap, m, form))
        return std::nullopt;
    const bool writable = !m[2].matched;
    const std::string key = m[3];
    return MutableCap{m[1], writable ? derived32(key, "readkey", 16) : key, m[4], writable};
}

std::string mutableReadCap(const MutableCap &cap) { return "URI:" + cap.kind + "-RO:" + cap.readKey + ":" + cap.fingerprint; }
std::string mutableVerifyCap(const MutableCap &cap)
{
    return "URI:" + cap.kind + "-Verifier:" + derived32(cap.readKey, "storage-index", 16) + ":" + cap.fingerprint;
}
std::string mutableFormat(const MutableCap &cap) { return cap.kind == "SSK" ? "SDMF" : "MDMF"; }

void writeMetadata(PythonJson &j, const ChildLink &link)
{
    j.key("metadata");
    j.beginObject();
    j.key("tahoe");
    j.beginObject();
    j.key("linkcrtime");
    j.number(link.linkcrtime);
    j.key("linkmotime");
    j.number(link.linkmotime);
    j.endObject();
    j.endObject();
}

// A mutable file's entry: no size in a listing (a real node does not know it without
// fetching the file); its own ?t=json gives `size`.
void writeMutableFile(PythonJson &j, const std::string &fileCap, std::optional<std::uint64_t> size,
                      const std::optional<ChildLink> &edge)
{
    const MutableCap cap = *parseMutable(fileCap);
    j.beginArray();
    j.item();
    j.string("filenode");
    j.item();
    j.beginObject();
    j.key("mutable");
    j.boolean(true);
    j.key("format");
    j.string(mutableFormat(cap));
    if (size) {
        j.key("size");
        j.integer(*size);
    }
    if (edge)
        writeMetadata(j, *edge);
    if (cap.writable) {
        j.key("rw_uri");
        j.string(fileCap);
    }
    j.key("ro_uri");
    j.string(mutableReadCap(cap));
    j.key("verify_uri");
    j.string(mutableVerifyCap(cap));
    j.endObject();
    j.endArray();
}

void writeChild(PythonJson &j, const GridStore &store, const ChildLink &link)
{
    if (link.isMutable && !link.isDirectory)
        return writeMutableFile(j, link.cap, std::nullopt, link);
    j.beginArray();
    j.item();
    j.string(link.isDirectory ? "dirnode" : "filenode");
    j.item();
    j.beginObject();
    j.key("mutable");
    j.boolean(link.isDirectory);
    if (!link.isDirectory) {
        j.key("format");
        j.string("CHK");
        j.key("size");
        j.integer(link.size);
    }
    j.key("metadata");
    j.beginObject();
    j.key("tahoe");
    j.beginObject();
    j.key("linkcrtime");
    j.number(link.linkcrtime);
    j.key("linkmotime");
    j.number(link.linkmotime);
    j.endObject();
    j.endObject();
    if (link.isDirectory) {
        const Resolved r = store.resolve(link.cap, {});
        j.key("rw_uri");
        j.string(link.cap);
        j.key("ro_uri");
        j.string(store.readCapOf(*r.directory));
        j.key("verify_uri");
        j.string(store.verifyCapOf(*r.directory));
    } else {
        j.key("ro_uri");
        j.string(link.cap);
        if (auto chk = parseChk(link.cap)) {
            j.key("verify_uri");
            j.string("URI:CHK-Verifier:" + chkStorageIndex(chk->key) + ":" + chk->uebHash + ":" + chk->k + ":" +
                     chk->n + ":" + std::to_string(chk->size));
        }
    }
    j.endObject();
    j.endArray();
}

} // namespace

namespace {

// The introducer FURL `tahoe create-client` wrote into private/introducers.yaml; empty without one.
std::string introducerFurlOf(const fs::path &nodeDir)
{
    std::ifstream in(nodeDir / "private" / "introducers.yaml");
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("furl:");
        if (at == std::string::npos || line.find_first_not_of(" \t") != at)
            continue;
        std::string furl = line.substr(at + 5);
        furl.erase(0, furl.find_first_not_of(" \t\r"));
        furl.erase(furl.find_last_not_of(" \t\r") + 1);
        return furl;
    }
    return {};
}

} // namespace

GridLocation GridStore::locate(const fs::path &nodeDir)
{
    const char *shared = std::getenv("TAHOE_STANDIN_GRIDS");
    const std::string furl = introducerFurlOf(nodeDir);
    if (!shared || !*shared || furl.empty())
        return {nodeDir / "grid", nodeDir / "grid" / "staging"};
    const fs::path root = fs::absolute(fs::path(shared)) / derived32(furl, "grid", 10);
    // Each node empties its own staging folder at start, never another's.
    return {root, root / "staging" / derived32(fs::absolute(nodeDir).lexically_normal().string(), "node", 10)};
}

GridStore::GridStore(GridLocation location, int sharesNeeded, int sharesTotal)
    : _root(std::move(location.root)), _staging(std::move(location.staging)), _sharesNeeded(sharesNeeded),
      _sharesTotal(sharesTotal)
{
    fs::create_directories(_root / "files");
    fs::create_directories(_staging);
    for (const auto &leftover : fs::directory_iterator(_staging))
        if (leftover.is_regular_file())
            fs::remove(leftover.path());
    const fs::path lockFile = _root / "lock";
    _lockFd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (_lockFd < 0)
        throw std::system_error(errno, std::generic_category(), "opening " + lockFile.string());
    std::lock_guard hold(_lock);
    compact();
}

GridStore::~GridStore()
{
    if (_journalFd >= 0)
        ::close(_journalFd);
    if (_lockFd >= 0)
        ::close(_lockFd);
}

void GridStore::Lock::lock()
{
    _store._mutex.lock();
    while (::flock(_store._lockFd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            _store._mutex.unlock();
            throw std::system_error(error, std::generic_category(), "locking the grid");
        }
    }
    try {
        _store.catchUp();
    } catch (...) {
        unlock();
        throw;
    }
}

void GridStore::Lock::unlock()
{
    ::flock(_store._lockFd, LOCK_UN);
    _store._mutex.unlock();
}

std::string GridStore::randomKey(size_t bytes)
{
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string out;
    while (out.size() < bytes) {
        std::uint64_t v = rng();
        for (int k = 0; k < 8 && out.size() < bytes; ++k)
            out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
    }
    return out;
}

std::string GridStore::writeCapOf(const Directory &dir) const
{
    return "URI:DIR2:" + dir.writeKey + ":" + derived32(dir.writeKey, "fingerprint", 32);
}

std::string GridStore::readCapOf(const Directory &dir) const
{
    return "URI:DIR2-RO:" + derived32(dir.writeKey, "readkey", 16) + ":" + derived32(dir.writeKey, "fingerprint", 32);
}

std::string GridStore::verifyCapOf(const Directory &dir) const
{
    return "URI:DIR2-Verifier:" + derived32(dir.writeKey, "storage-index", 16) + ":" +
           derived32(dir.writeKey, "fingerprint", 32);
}

bool GridStore::looksLikeDirectoryCap(const std::string &cap)
{
    static const std::regex form("URI:DIR2(-RO)?:[a-z2-7]{26}:[a-z2-7]{52}");
    return std::regex_match(cap, form);
}

bool GridStore::looksLikeFileCap(const std::string &cap)
{
    return parseChk(cap) || literalData(cap) || parseMutable(cap);
}

bool GridStore::isMutableCap(const std::string &cap)
{
    return parseMutable(cap).has_value();
}

std::optional<std::string> GridStore::literalData(const std::string &fileCap)
{
    if (fileCap.rfind("URI:LIT:", 0) != 0)
        return std::nullopt;
    return unbase32(fileCap.substr(8));
}

std::optional<fs::path> GridStore::contentPath(const std::string &fileCap) const
{
    if (auto cap = parseMutable(fileCap))
        return _root / "files" / ("m-" + derived32(cap->readKey, "storage-index", 16));
    auto chk = parseChk(fileCap);
    if (!chk)
        return std::nullopt;
    return _root / "files" / chkStorageIndex(chk->key);
}

Directory &GridStore::newDirectory(const std::string &writeKey)
{
    auto dir = std::make_unique<Directory>();
    dir->writeKey = writeKey;
    Directory &ref = *dir;
    _byWriteKey.emplace(writeKey, std::move(dir));
    _byCap.emplace(writeCapOf(ref), &ref);
    _byCap.emplace(readCapOf(ref), &ref);
    return ref;
}

Directory *GridStore::directoryByCap(const std::string &cap) const
{
    auto it = _byCap.find(cap);
    return it == _byCap.end() ? nullptr : it->second;
}

std::string GridStore::createDirectory()
{
    Directory &dir = newDirectory(base32(randomKey(16)));
    appendJournal(nlohmann::json{{"op", "mkdir"}, {"wk", dir.writeKey}}.dump());
    return writeCapOf(dir);
}

namespace {
nlohmann::json journalLink(const std::string &dir, const std::string &name, const ChildLink &link)
{
    nlohmann::json line{{"op", "link"},           {"dir", dir},       {"name", name},
                        {"d", link.isDirectory},  {"cap", link.cap},  {"size", link.size},
                        {"cr", link.linkcrtime},  {"mo", link.linkmotime}};
    if (link.isMutable)
        line["m"] = true;
    return line;
}
} // namespace

void GridStore::setChild(Directory &dir, const std::string &name, ChildLink link)
{
    appendJournal(journalLink(dir.writeKey, name, link).dump());
    dir.children[name] = std::move(link);
}

std::string GridStore::newMutable(const std::string &format)
{
    const std::string writeKey = base32(randomKey(16));
    return std::string(format == "MDMF" ? "URI:MDMF:" : "URI:SSK:") + writeKey + ":" + derived32(writeKey, "fingerprint", 32);
}

void GridStore::writeMutable(const std::string &cap, const ReceivedBody &body)
{
    // Replaced whole by a rename, so a reader that opened the old content keeps reading it.
    const fs::path target = *contentPath(cap);
    if (body.file.empty()) {
        const fs::path staged = newStagingPath();
        std::ofstream out(staged, std::ios::binary | std::ios::trunc);
        out.write(body.small.data(), std::streamsize(body.small.size()));
        out.close();
        if (!out)
            throw WebError{500, "builtins.OSError: could not write the mutable file", WebError::Form::Traceback};
        fs::rename(staged, target);
        return;
    }
    fs::rename(body.file, target);
}

void GridStore::dropContent(const ChildLink &link)
{
    // Every upload gets a cap of its own and is linked once, so a file that
    // loses its link is garbage; removing it keeps benchmarks' disks small.
    if (link.isDirectory)
        return;
    if (auto path = contentPath(link.cap)) {
        std::error_code ignored;
        fs::remove(*path, ignored);
    }
}

namespace {
WebError noSuchChild(const std::string &name) { return {404, "No such child: " + name}; }
WebError unrecoverable()
{
    return {410, "UnrecoverableFileError: the directory (or mutable file) could not be retrieved, because there "
                 "were insufficient good shares. This might indicate that no servers were connected, insufficient "
                 "servers were connected, the shares have been lost due to server departure, hard drive failure, or "
                 "disk corruption. You should perform a filecheck on this object to learn more."};
}
WebError filesHaveNoChildren(const std::string &name)
{
    return {400, "Files have no children named '" + name + "'"};
}
} // namespace

Resolved GridStore::resolve(const std::string &cap, const std::vector<std::string> &names) const
{
    Resolved r;
    Directory *dir = directoryByCap(cap);
    if (!dir) {
        if (looksLikeFileCap(cap)) {
            if (!names.empty())
                throw filesHaveNoChildren(names.front());
            r.kind = Resolved::Kind::File;
            r.fileCap = cap;
            if (auto data = literalData(cap)) {
                r.size = data->size();
            } else if (auto chk = parseChk(cap)) {
                r.size = chk->size;
            } else {
                std::error_code ignored;
                const auto size = fs::file_size(*contentPath(cap), ignored);
                r.size = ignored ? 0 : size;
            }
            return r;
        }
        if (looksLikeDirectoryCap(cap))
            throw unrecoverable();
        if (!names.empty())
            throw WebError{404, "No such child resource.", WebError::Form::HtmlPage, "No Such Resource"};
        return r; // unknown
    }
    for (size_t i = 0; i < names.size(); ++i) {
        auto it = dir->children.find(names[i]);
        if (it == dir->children.end())
            throw noSuchChild(names[i]);
        const ChildLink &link = it->second;
        if (link.isDirectory) {
            dir = directoryByCap(link.cap);
            if (!dir)
                throw unrecoverable();
            r.edge = link;
            continue;
        }
        if (i + 1 < names.size())
            throw filesHaveNoChildren(names[i + 1]);
        r.kind = Resolved::Kind::File;
        r.fileCap = link.cap;
        r.size = link.size;
        r.edge = link;
        return r;
    }
    r.kind = Resolved::Kind::Directory;
    r.directory = dir;
    return r;
}

namespace {
Directory *writableRoot(Directory *dir, const std::string &cap, const GridStore &store)
{
    if (!dir) {
        if (GridStore::looksLikeDirectoryCap(cap))
            throw unrecoverable();
        throw WebError{400, "Not a directory capability", WebError::Form::PlainText};
    }
    if (cap.rfind("URI:DIR2-RO:", 0) == 0)
        throw WebError{400, "NotWriteableError: the directory is read-only", WebError::Form::PlainText};
    return dir;
}
} // namespace

Directory *GridStore::walkCreating(Directory *dir, const std::vector<std::string> &names, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        auto it = dir->children.find(names[i]);
        if (it == dir->children.end()) {
            Directory &made = newDirectory(base32(randomKey(16)));
            appendJournal(nlohmann::json{{"op", "mkdir"}, {"wk", made.writeKey}}.dump());
            const double now = nowSeconds();
            setChild(*dir, names[i], ChildLink{true, writeCapOf(made), 0, now, now});
            dir = &made;
            continue;
        }
        if (!it->second.isDirectory) {
            const std::string below = i + 1 < names.size() ? names[i + 1] : names[i];
            throw WebError{409, "Cannot create directory '" + below + "', because its parent is a file, not a directory"};
        }
        dir = directoryByCap(it->second.cap);
        if (!dir)
            throw unrecoverable();
    }
    return dir;
}

std::string GridStore::makeDirectories(const std::string &cap, const std::vector<std::string> &names)
{
    Directory *root = writableRoot(directoryByCap(cap), cap, *this);
    if (!names.empty()) {
        auto *parent = walkCreating(root, names, names.size() - 1);
        auto it = parent->children.find(names.back());
        if (it != parent->children.end() && !it->second.isDirectory)
            throw WebError{400, "POST to file: bad t=mkdir", WebError::Form::PlainText};
    }
    return writeCapOf(*walkCreating(root, names, names.size()));
}

LinkResult GridStore::linkFile(const std::string &cap, const std::vector<std::string> &names, const ReceivedBody &body,
                               bool replace, const std::string &mutableFormat)
{
    Directory *parent = walkCreating(writableRoot(directoryByCap(cap), cap, *this), names, names.size() - 1);
    const std::string &name = names.back();
    auto it = parent->children.find(name);
    const bool exists = it != parent->children.end();
    if (exists && it->second.isDirectory)
        throw WebError{400, "PUT to a directory", WebError::Form::PlainText};
    if (exists && !replace)
        throw WebError{409, "There was already a child by that name, and you asked me to not replace it.",
                       WebError::Form::PlainText};
    if (exists && it->second.isMutable) {
        // New content in the same mutable file: the link, its cap and its times stay.
        ChildLink link = it->second;
        writeMutable(link.cap, body);
        link.size = body.size;
        setChild(*parent, name, link);
        return {false, link.cap};
    }
    ChildLink link{false, {}, body.size, 0, 0, !mutableFormat.empty()};
    if (link.isMutable) {
        link.cap = newMutable(mutableFormat);
        writeMutable(link.cap, body);
    } else {
        link.cap = stage(body).cap;
    }
    if (!exists) {
        link.linkcrtime = link.linkmotime = nowSeconds();
        setChild(*parent, name, link);
        return {true, link.cap};
    }
    const ChildLink old = it->second;
    link.linkcrtime = old.linkcrtime;
    link.linkmotime = laterThan(old.linkmotime);
    setChild(*parent, name, link);
    if (old.cap != link.cap)
        dropContent(old);
    return {false, link.cap};
}

std::string GridStore::unlink(const std::string &cap, const std::vector<std::string> &names)
{
    Directory *parent = writableRoot(directoryByCap(cap), cap, *this);
    for (size_t i = 0; i + 1 < names.size(); ++i) {
        auto it = parent->children.find(names[i]);
        if (it == parent->children.end())
            throw noSuchChild(names[i]);
        if (!it->second.isDirectory)
            throw filesHaveNoChildren(names[i + 1]);
        parent = directoryByCap(it->second.cap);
        if (!parent)
            throw unrecoverable();
    }
    auto it = parent->children.find(names.back());
    if (it == parent->children.end())
        throw noSuchChild(names.back());
    const ChildLink removed = it->second;
    parent->children.erase(it);
    appendJournal(nlohmann::json{{"op", "unlink"}, {"dir", parent->writeKey}, {"name", names.back()}}.dump());
    dropContent(removed);
    return removed.cap;
}

std::string GridStore::listingJson(const Directory &dir) const
{
    PythonJson j;
    j.beginArray();
    j.item();
    j.string("dirnode");
    j.item();
    j.beginObject();
    j.key("children");
    j.beginObject();
    for (const auto &[name, link] : dir.children) {
        j.key(name);
        writeChild(j, *this, link);
    }
    j.endObject();
    j.key("ro_uri");
    j.string(readCapOf(dir));
    j.key("rw_uri");
    j.string(writeCapOf(dir));
    j.key("verify_uri");
    j.string(verifyCapOf(dir));
    j.key("mutable");
    j.boolean(true);
    j.endObject();
    j.endArray();
    return j.text() + "\n";
}

std::string GridStore::fileJson(const std::string &fileCap, std::uint64_t size,
                                const std::optional<ChildLink> &edge) const
{
    PythonJson j;
    if (parseMutable(fileCap)) {
        writeMutableFile(j, fileCap, size, edge);
        return j.text() + "\n";
    }
    j.beginArray();
    j.item();
    j.string("filenode");
    j.item();
    j.beginObject();
    j.key("mutable");
    j.boolean(false);
    j.key("format");
    j.string("CHK");
    j.key("size");
    j.integer(size);
    j.key("ro_uri");
    j.string(fileCap);
    if (auto chk = parseChk(fileCap)) {
        j.key("verify_uri");
        j.string("URI:CHK-Verifier:" + chkStorageIndex(chk->key) + ":" + chk->uebHash + ":" + chk->k + ":" + chk->n +
                 ":" + std::to_string(chk->size));
    }
    if (edge) {
        j.key("metadata");
        j.beginObject();
        j.key("tahoe");
        j.beginObject();
        j.key("linkcrtime");
        j.number(edge->linkcrtime);
        j.key("linkmotime");
        j.number(edge->linkmotime);
        j.endObject();
        j.endObject();
    }
    j.endObject();
    j.endArray();
    return j.text() + "\n";
}

fs::path GridStore::newStagingPath()
{
    return _staging / (std::to_string(++_stagingCounter) + ".part");
}

StagedFile GridStore::stage(const ReceivedBody &body)
{
    const std::uint64_t size = body.size;
    if (size <= literalLimit)
        return StagedFile{"URI:LIT:" + base32(body.small), size, {}};
    const std::string key = base32(randomKey(16));
    const std::string cap = "URI:CHK:" + key + ":" + base32(randomKey(32)).substr(0, 52) + ":" +
                            std::to_string(_sharesNeeded) + ":" + std::to_string(_sharesTotal) + ":" +
                            std::to_string(size);
    const fs::path target = *contentPath(cap);
    fs::rename(body.file, target);
    return StagedFile{cap, size, target};
}

void GridStore::appendJournal(const std::string &line)
{
    // A torn tail left by a process that died mid-write ends here, so this line stays whole.
    const bool tornTail = ::lseek(_journalFd, 0, SEEK_END) != _journalRead;
    const std::string text = (tornTail ? "\n" : "") + line + "\n";
    // One write per change: a line is whole or (after a crash) a torn tail that readers skip.
    const char *p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(_journalFd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "writing the grid journal");
        }
        p += n;
        left -= size_t(n);
    }
    // The lock is held: nobody else wrote meanwhile, and this process knows its own change.
    _journalRead = ::lseek(_journalFd, 0, SEEK_END);
}

void GridStore::applyJournalLine(const std::string &line)
{
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded())
        return; // a torn line
    const std::string op = entry.value("op", "");
    if (op == "mkdir") {
        if (!_byWriteKey.count(entry["wk"]))
            newDirectory(entry["wk"]);
        return;
    }
    auto dir = _byWriteKey.find(entry.value("dir", ""));
    if (dir == _byWriteKey.end())
        return;
    if (op == "link") {
        dir->second->children[entry["name"]] =
            ChildLink{entry["d"], entry["cap"], entry["size"], entry["cr"], entry["mo"], entry.value("m", false)};
    } else if (op == "unlink") {
        dir->second->children.erase(entry["name"].get<std::string>());
    }
}

void GridStore::openJournal()
{
    const fs::path journal = _root / "dirs.journal";
    if (_journalFd >= 0)
        ::close(_journalFd);
    _journalFd = ::open(journal.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (_journalFd < 0)
        throw std::system_error(errno, std::generic_category(), "opening " + journal.string());
    struct stat st {};
    ::fstat(_journalFd, &st);
    _journalDevice = st.st_dev;
    _journalInode = st.st_ino;
}

void GridStore::catchUp()
{
    const fs::path journal = _root / "dirs.journal";
    struct stat st {};
    if (_journalFd < 0 || ::stat(journal.c_str(), &st) != 0 || st.st_ino != _journalInode ||
        st.st_dev != _journalDevice) {
        // Another node compacted the journal at its start: read the new file from the top.
        openJournal();
        _byWriteKey.clear();
        _byCap.clear();
        _journalRead = 0;
        ::fstat(_journalFd, &st);
    }
    if (st.st_size <= _journalRead)
        return;
    std::string text(size_t(st.st_size - _journalRead), '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::pread(_journalFd, text.data() + got, text.size() - got, _journalRead + off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += size_t(n);
    }
    text.resize(got);
    // Only whole lines: a tail without its LF is a write that died half way.
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        applyJournalLine(text.substr(start, end - start));
    _journalRead += off_t(start);
}

void GridStore::compact()
{
    // Rewrite the journal as the state it describes (the lock has just read all
    // of it), then append to that.
    const fs::path journal = _root / "dirs.journal";
    const fs::path compact = _root / "dirs.journal.tmp";
    {
        std::ofstream out(compact, std::ios::binary | std::ios::trunc);
        for (const auto &[key, dir] : _byWriteKey) {
            out << nlohmann::json{{"op", "mkdir"}, {"wk", key}}.dump() << '\n';
            for (const auto &[name, link] : dir->children)
                out << journalLink(key, name, link).dump() << '\n';
        }
        out.flush();
        if (!out)
            throw std::runtime_error("cannot write " + compact.string());
    }
    fs::rename(compact, journal);
    openJournal();
    _journalRead = ::lseek(_journalFd, 0, SEEK_END);
}
