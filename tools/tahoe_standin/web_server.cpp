#include "web_server.h"

#include "unicode_names.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace {

constexpr size_t chunkSize = 1 << 20;

// Tahoe decodes query arguments the way HTML forms encode them.
std::string decodeQueryPart(std::string s)
{
    std::replace(s.begin(), s.end(), '+', ' ');
    return unicode_names::percentDecode(s);
}

std::map<std::string, std::string> parseQuery(const std::string &query)
{
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string::npos)
            end = query.size();
        const std::string part = query.substr(start, end - start);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            const std::string key = decodeQueryPart(part.substr(0, eq));
            if (!out.count(key))
                out[key] = eq == std::string::npos ? "" : decodeQueryPart(part.substr(eq + 1));
        }
        start = end + 1;
    }
    return out;
}

std::string trim(std::string s)
{
    const auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

bool falseArg(const std::string &v)
{
    std::string l = v;
    std::transform(l.begin(), l.end(), l.begin(), ::tolower);
    return l == "false" || l == "f" || l == "0" || l == "off" || l == "no";
}

// `format=SDMF` or `MDMF` asks for a mutable file of that kind, `CHK` (or none) for an immutable one.
std::string mutableFormat(const std::map<std::string, std::string> &query)
{
    const auto format = query.find("format");
    if (format == query.end() || format->second.empty())
        return {};
    std::string l = format->second;
    std::transform(l.begin(), l.end(), l.begin(), ::toupper);
    if (l == "CHK")
        return {};
    if (l == "SDMF" || l == "MDMF")
        return l;
    throw WebError{400, "Unknown format: " + format->second + ", I know CHK, SDMF, MDMF", WebError::Form::PlainText};
}

std::string mimeTypeFor(const std::string &name)
{
    static const std::map<std::string, std::string> types = {
        {"txt", "text/plain"},        {"html", "text/html"},       {"htm", "text/html"},
        {"css", "text/css"},          {"csv", "text/csv"},         {"md", "text/markdown"},
        {"xml", "text/xml"},          {"js", "text/javascript"},   {"json", "application/json"},
        {"pdf", "application/pdf"},   {"zip", "application/zip"},  {"tar", "application/x-tar"},
        {"png", "image/png"},         {"jpg", "image/jpeg"},       {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},         {"svg", "image/svg+xml"},    {"webp", "image/webp"},
        {"mp3", "audio/mpeg"},        {"wav", "audio/x-wav"},      {"mp4", "video/mp4"},
        {"doc", "application/msword"}, {"py", "text/x-python"},    {"c", "text/plain"},
        {"h", "text/plain"},          {"sh", "application/x-sh"},
    };
    const auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return "application/octet-stream";
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

std::string tracebackPage(const std::string &exceptionLine)
{
    return "<!DOCTYPE html>\n<html><head><title>Exception</title></head><body><b>Exception</b><br />"
           "<pre>Traceback (most recent call last):\n"
           "  File \"/usr/lib/python3/dist-packages/twisted/internet/defer.py\", line 857, in _runCallbacks\n"
           "    current.result = callback(  # type: ignore[misc]\n"
           "  File \"/usr/lib/python3/dist-packages/allmydata/web/common.py\", line 561, in _render\n" +
           unicode_names::htmlEscape(exceptionLine) + "\n</pre></body></html>";
}

WebError notEnoughServers()
{
    return {500,
            "allmydata.interfaces.NotEnoughServersError: (\"Error while publishing: server selection failed "
            "for <Tahoe2ServerSelector for upload ...>: shares could be placed or found on only 0 server(s). We "
            "were asked to place shares on at least 1 server(s) such that any 1 of them have enough shares to "
            "recover the file. (placed 0 shares out of 2 total (2 homeless), want to place shares on at least 1 "
            "servers such that any 1 of them have enough shares to recover the file, sent 0 queries to 0 "
            "servers, 0 queries placed some shares, 0 placed none (of which 0 placed none due to the server "
            "being full and 0 placed none due to an error))\", None)",
            WebError::Form::Traceback};
}

// Splits "/uri/CAP/a/b" into the decoded cap and names, as the node reads them.
void splitUriPath(const std::string &rest, std::string &cap, std::vector<std::string> &names)
{
    size_t start = 0;
    bool first = true;
    while (true) {
        const size_t slash = rest.find('/', start);
        const std::string raw = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const std::string decoded = unicode_names::percentDecode(raw);
        if (first) {
            cap = decoded;
            first = false;
        } else {
            if (decoded.empty())
                throw WebError{400, "The webapi does not allow empty pathname components, i.e. a double slash",
                               WebError::Form::PlainText};
            if (!unicode_names::isValidUtf8(decoded))
                throw WebError{500,
                               "UnicodeDecodeError: 'utf-8' codec can't decode bytes in path segment: invalid "
                               "start byte",
                               WebError::Form::Traceback};
            names.push_back(unicode_names::toNfc(decoded));
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
}

void setCapReply(httplib::Response &res, int status, const std::string &cap)
{
    res.status = status;
    res.set_content(cap, "text/html");
}

} // namespace

thread_local std::optional<std::uint64_t> WebServer::_cutAfter;

void renderError(httplib::Response &res, const WebError &error)
{
    res.status = error.status;
    res.headers.erase("Content-Type");
    switch (error.form) {
    case WebError::Form::PlainText:
        res.set_content(error.text, "text/plain;charset=utf-8");
        return;
    case WebError::Form::Traceback:
        res.set_content(tracebackPage(error.text), "text/html; charset=utf-8");
        return;
    case WebError::Form::HtmlPage:
        // Twisted's ErrorPage, the detail escaped.
        res.set_content("\n<html>\n  <head><title>" + std::to_string(error.status) + " - " + error.brief +
                            "</title></head>\n  <body>\n    <h1>" + error.brief + "</h1>\n    <p>" +
                            unicode_names::htmlEscape(error.text) + "</p>\n  </body>\n</html>\n",
                        "text/html; charset=utf-8");
        return;
    }
}

std::string WebServer::Request::t() const
{
    auto it = query.find("t");
    return it == query.end() ? std::string() : trim(it->second);
}

WebServer::WebServer(GridStore &store, FaultPlan faults)
    : _store(store),
      _faults(std::move(faults)),
      _gateway(_faults.gatewayMsPerRequest, _faults.gatewayMsPerMib, _faults.gatewayConcurrency)
{
    // Stalled requests hold a worker each; keep plenty.
    _server.new_task_queue = [] { return new httplib::ThreadPool(64); };
    _server.set_keep_alive_max_count(100000);
    _server.set_keep_alive_timeout(30);
    _server.set_read_timeout(120);
    _server.set_write_timeout(120);
    _server.set_tcp_nodelay(true);
    // httplib's default adds SO_REUSEPORT, which lets a second node share the
    // port silently; a real node fails with "Address already in use".
    _server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });

    // Routing goes by the raw target, so every request reaches the handlers
    // under one path; a real node also never compresses its answers.
    _server.set_pre_routing_handler([](const httplib::Request &req, httplib::Response &) {
        auto &mutableReq = const_cast<httplib::Request &>(req);
        mutableReq.headers.erase("Accept-Encoding");
        mutableReq.path = "/";
        return httplib::Server::HandlerResponse::Unhandled;
    });
    _server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr ep) {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(ep);
        } catch (const std::exception &e) {
            what = e.what();
        } catch (...) {
        }
        renderError(res, WebError{500, "builtins.Exception: " + what, WebError::Form::Traceback});
    });

    auto plain = [this](const httplib::Request &req, httplib::Response &res) { handle(req, res, nullptr); };
    auto withBody = [this](const httplib::Request &req, httplib::Response &res, const httplib::ContentReader &reader) {
        handle(req, res, &reader);
    };
    _server.Get("/", plain);
    _server.Post("/", plain);
    _server.Post("/", withBody);
    _server.Put("/", plain);
    _server.Put("/", withBody);
    _server.Delete("/", plain);
    _server.Delete("/", withBody);
}

bool WebServer::bind(const std::string &host, int port) { return _server.bind_to_port(host, port); }

void WebServer::serve() { _server.listen_after_bind(); }

void WebServer::stop()
{
    {
        std::lock_guard lock(_stopMutex);
        _stopping = true;
    }
    _stopped.notify_all();
    _server.stop();
}

void WebServer::waitForStop()
{
    std::unique_lock lock(_stopMutex);
    _stopped.wait(lock, [this] { return _stopping; });
}

namespace {
// A request without Content-Length or chunked coding has no body (RFC 9112);
// httplib would otherwise read until the client closes the connection.
bool hasBody(const httplib::Request &req)
{
    return req.has_header("Content-Length") || req.get_header_value("Transfer-Encoding").find("chunked") != std::string::npos;
}
} // namespace

void WebServer::drain(Request &r)
{
    if (r.reader && !r.bodyRead && hasBody(r.http)) {
        r.bodyRead = true;
        (*r.reader)([&r](const char *, size_t length) {
            r.received += length;
            return true;
        });
    }
}

void WebServer::handle(const httplib::Request &req, httplib::Response &res, const httplib::ContentReader *reader)
{
    Request r{req, reader};
    _cutAfter.reset();
    // The welcome page stays quick, as on a real node: it asks no storage server.
    const bool gridRequest = req.target.rfind("/uri", 0) == 0;
    if (gridRequest) {
        r.turn = _gateway.enter();
        _gateway.requestCost();
    }
    const bool picked = _faults.picks(req.method, req.target, _faultCount);
    if (picked) {
        if (_faults.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(_faults.delayMs));
        if (_faults.stall) {
            waitForStop();
            res.status = 503;
            res.set_header("Connection", "close");
            return;
        }
        if (_faults.status) {
            drain(r);
            res.status = *_faults.status;
            res.set_content(_faults.body, _faults.contentType.c_str());
            return;
        }
        _cutAfter = _faults.cutAfter;
    }

    try {
        route(r, res);
    } catch (const WebError &e) {
        renderError(res, e);
    }
    drain(r);
    if (gridRequest)
        _gateway.transferCost(r.received + res.body.size()); // a streamed file is paced as it goes

    if (_cutAfter && !res.body.empty()) {
        auto body = std::make_shared<std::string>(std::move(res.body));
        res.body.clear();
        const std::string type = res.get_header_value("Content-Type");
        res.headers.erase("Content-Type");
        const size_t limit = std::min<std::uint64_t>(*_cutAfter, body->size() - 1);
        res.set_content_provider(body->size(), type.c_str(),
                                 [body, limit](size_t offset, size_t length, httplib::DataSink &sink) {
                                     if (offset >= limit)
                                         return false;
                                     sink.write(body->data() + offset, std::min(length, limit - offset));
                                     return true;
                                 });
    }
}

void WebServer::route(Request &r, httplib::Response &res)
{
    const std::string &target = r.http.target;
    const size_t q = target.find('?');
    r.path = target.substr(0, q);
    if (q != std::string::npos)
        r.query = parseQuery(target.substr(q + 1));

    const bool read = r.http.method == "GET" || r.http.method == "HEAD"; // httplib drops a HEAD's body
    if (r.path == "/" && read)
        return welcome(res);
    if (r.path == "/uri" || r.path == "/uri/" || r.path.rfind("/uri/", 0) == 0)
        return onUri(r, res);
    throw WebError{404, "No such child resource.", WebError::Form::HtmlPage, "No Such Resource"};
}

void WebServer::onUri(Request &r, httplib::Response &res)
{
    const std::string &method = r.http.method;
    if (r.path == "/uri" || r.path == "/uri/") {
        if (method == "POST" && r.t() == "mkdir") {
            drain(r);
            if (_faults.noStorage)
                throw notEnoughServers();
            std::lock_guard lock(_store.mutex());
            return setCapReply(res, 200, _store.createDirectory());
        }
        if (method == "PUT" && r.t().empty()) {
            if (_faults.noStorage) {
                drain(r);
                throw notEnoughServers();
            }
            const ReceivedBody body = receiveFile(r);
            try {
                return setCapReply(res, 200, _store.stage(body).cap);
            } catch (...) {
                std::error_code ignored;
                if (!body.file.empty())
                    std::filesystem::remove(body.file, ignored);
                throw;
            }
        }
        throw WebError{400, "/uri accepts only PUT, PUT?t=mkdir, POST?t=upload, and POST?t=mkdir",
                       WebError::Form::PlainText};
    }

    std::string cap;
    std::vector<std::string> names;
    splitUriPath(r.path.substr(5), cap, names);

    if (_faults.noStorage && !GridStore::literalData(cap) &&
        (GridStore::looksLikeDirectoryCap(cap) || GridStore::looksLikeFileCap(cap))) {
        drain(r);
        throw WebError{410,
                       "UnrecoverableFileError: the directory (or mutable file) could not be retrieved, because "
                       "there were insufficient good shares. This might indicate that no servers were connected, "
                       "insufficient servers were connected, the shares have been lost due to server departure, "
                       "hard drive failure, or disk corruption. You should perform a filecheck on this object to "
                       "learn more."};
    }

    if (method == "GET" || method == "HEAD")
        return onGet(r, res, cap, names);
    if (method == "PUT")
        return onPut(r, res, cap, names);
    if (method == "POST")
        return onPost(r, res, cap, names);
    if (method == "DELETE")
        return onDelete(r, res, cap, names);
    throw WebError{405, "Method not allowed", WebError::Form::PlainText};
}

void WebServer::onGet(Request &r, httplib::Response &res, const std::string &cap, const std::vector<std::string> &names)
{
    const std::string t = r.t();
    std::unique_lock lock(_store.mutex());
    const Resolved found = _store.resolve(cap, names);
    switch (found.kind) {
    case Resolved::Kind::Directory:
        if (t == "json") {
            res.set_content(_store.listingJson(*found.directory), "text/plain");
            return;
        }
        if (t.empty()) {
            std::string page = "<!DOCTYPE html>\n<html><head><title>Tahoe-LAFS - Directory</title></head><body><ul>\n";
            for (const auto &[name, link] : found.directory->children)
                page += "<li>" + unicode_names::htmlEscape(name) + (link.isDirectory ? "/" : "") + "</li>\n";
            page += "</ul></body></html>\n";
            res.set_content(page, "text/html; charset=utf-8");
            return;
        }
        throw WebError{400, "GET unknown t=" + t, WebError::Form::PlainText};
    case Resolved::Kind::File:
        if (t == "json") {
            res.set_content(_store.fileJson(found.fileCap, found.size, found.edge), "text/plain");
            return;
        }
        if (t.empty()) {
            // Opened under the lock, so a concurrent replace cannot remove the content first.
            return serveFile(r, res, found.fileCap, found.size, names.empty() ? std::string() : names.back());
        }
        throw WebError{400, "GET unknown t=" + t, WebError::Form::PlainText};
    case Resolved::Kind::Unknown:
        if (t == "json") {
            res.set_content("[\n \"unknown\",\n {}\n]\n", "text/plain");
            return;
        }
        throw WebError{400, "GET unknown URI type: can only do t=info and t=json, not t=" + t,
                       WebError::Form::PlainText};
    }
}

void WebServer::serveFile(Request &r, httplib::Response &res, const std::string &fileCap, std::uint64_t size,
                          const std::string &name)
{
    const std::string type = mimeTypeFor(name);
    res.set_header("Accept-Ranges", "bytes");
    if (auto data = GridStore::literalData(fileCap)) {
        res.set_content(*data, type.c_str()); // a cut fault, if any, is applied by handle()
        return;
    }
    const auto path = _store.contentPath(fileCap);
    const int fd = path ? ::open(path->c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0)
        throw WebError{410, "NotEnoughSharesError: the file's shares could not be found"};
    const std::uint64_t limit = _cutAfter ? std::min<std::uint64_t>(*_cutAfter, size ? size - 1 : 0) : size;
    _cutAfter.reset();
    // The answer keeps the request's turn until its last byte is sent.
    res.set_content_provider(
        size, type.c_str(),
        [fd, limit, gateway = &_gateway, turn = r.turn](size_t offset, size_t length, httplib::DataSink &sink) {
            if (offset >= limit)
                return false;
            thread_local std::vector<char> buffer(chunkSize);
            const size_t want = std::min({length, chunkSize, size_t(limit - offset)});
            const ssize_t got = ::pread(fd, buffer.data(), want, off_t(offset));
            if (got <= 0)
                return false;
            gateway->transferCost(std::uint64_t(got));
            return sink.write(buffer.data(), size_t(got));
        },
        [fd](bool) { ::close(fd); });
}

ReceivedBody WebServer::receiveFile(Request &r)
{
    // Small bodies stay in memory (they may become LIT caps); larger ones go
    // to a staging file through a 1 MiB buffer.
    std::string buffer;
    std::uint64_t total = 0;
    int fd = -1;
    std::filesystem::path staging;
    auto flush = [&] {
        if (fd < 0) {
            staging = _store.newStagingPath();
            fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0)
                return false;
        }
        const char *p = buffer.data();
        size_t left = buffer.size();
        while (left > 0) {
            const ssize_t n = ::write(fd, p, left);
            if (n <= 0)
                return false;
            p += n;
            left -= size_t(n);
        }
        buffer.clear();
        return true;
    };
    bool ok = true;
    buffer.reserve(chunkSize);
    if (r.reader && hasBody(r.http)) {
        r.bodyRead = true;
        ok = (*r.reader)([&](const char *data, size_t length) {
            total += length;
            buffer.append(data, length);
            if (buffer.size() >= chunkSize)
                ok = flush();
            return ok;
        });
        r.received += total;
    }
    if (ok && total > GridStore::literalLimit)
        ok = flush();
    if (fd >= 0)
        ::close(fd);
    if (!ok) {
        std::error_code ignored;
        if (!staging.empty())
            std::filesystem::remove(staging, ignored);
        throw WebError{500, "builtins.OSError: could not receive the upload", WebError::Form::Traceback};
    }
    return ReceivedBody{std::move(buffer), std::move(staging), total};
}

void WebServer::onPut(Request &r, httplib::Response &res, const std::string &cap, const std::vector<std::string> &names)
{
    const std::string t = r.t();
    if (t == "mkdir") {
        drain(r);
        std::lock_guard lock(_store.mutex());
        return setCapReply(res, 200, _store.makeDirectories(cap, names));
    }
    if (!t.empty()) {
        drain(r);
        throw WebError{400, "PUT to a file: bad t=" + t, WebError::Form::PlainText};
    }
    if (names.empty()) {
        drain(r);
        if (GridStore::looksLikeFileCap(cap))
            throw WebError{400, "PUT to a file: bad t=", WebError::Form::PlainText};
        throw WebError{400, "PUT to a directory", WebError::Form::PlainText};
    }
    auto replace = r.query.find("replace");
    const bool mayReplace = replace == r.query.end() || !falseArg(replace->second);
    const std::string makeMutable = mutableFormat(r.query);
    const ReceivedBody body = receiveFile(r);
    try {
        std::lock_guard lock(_store.mutex());
        const LinkResult linked = _store.linkFile(cap, names, body, mayReplace, makeMutable);
        setCapReply(res, linked.created ? 201 : 200, linked.cap);
    } catch (...) {
        // The body is gone from staging once stored; what is left there was not.
        std::error_code ignored;
        if (!body.file.empty())
            std::filesystem::remove(body.file, ignored);
        throw;
    }
}

void WebServer::onPost(Request &r, httplib::Response &res, const std::string &cap, std::vector<std::string> names)
{
    drain(r);
    const std::string t = r.t();
    if (t != "mkdir")
        throw WebError{400, "POST to a directory with bad t=" + t, WebError::Form::PlainText};
    if (auto name = r.query.find("name"); name != r.query.end() && !name->second.empty()) {
        if (!unicode_names::isValidUtf8(name->second))
            throw WebError{500, "UnicodeDecodeError: 'utf-8' codec can't decode the name argument",
                           WebError::Form::Traceback};
        names.push_back(unicode_names::toNfc(name->second));
    }
    std::lock_guard lock(_store.mutex());
    setCapReply(res, 200, _store.makeDirectories(cap, names));
}

void WebServer::onDelete(Request &r, httplib::Response &res, const std::string &cap,
                         const std::vector<std::string> &names)
{
    drain(r);
    if (names.empty())
        throw WebError{400, "DELETE needs a parent directory and a child name", WebError::Form::PlainText};
    std::lock_guard lock(_store.mutex());
    setCapReply(res, 200, _store.unlink(cap, names));
}

void WebServer::welcome(httplib::Response &res)
{
    const int servers = _faults.noStorage ? 0 : 2;
    res.set_content("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\"/>\n"
                    "<title>Tahoe-LAFS - Welcome</title>\n</head>\n<body>\n"
                    "<h1>Welcome to Tahoe-LAFS</h1>\n"
                    "<p>Tahoe-LAFS 1.20.0 (Veltra stand-in node)</p>\n"
                    "<h2>Connected to <span class=\"connected-storage-servers\">" +
                        std::to_string(servers) + "</span> of <span class=\"total-storage-servers\">" +
                        std::to_string(servers) + "</span> known storage servers</h2>\n"
                        "</body>\n</html>\n",
                    "text/html; charset=utf-8");
}
