#include "node_commands.h"

#include "faults.h"
#include "grid_store.h"
#include "web_server.h"

#include <httplib.h>

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace node_commands {

const char *const createClientUsage = R"(Usage: tahoe [global-options] create-client [options] [NODEDIR]
Options:
  -C, --basedir=         Same as --node-directory (default NODEDIR argument).
  -n, --nickname=        Specify the nickname for this node.
  -i, --introducer=      Specify the introducer FURL to use.
  -p, --webport=         Specify which TCP port to run the HTTP interface on.
                         Use 'none' to disable. [default: tcp:3456:interface=127.0.0.1]
      --shares-needed=   Needed shares required for uploaded files. [default: 3]
      --shares-happy=    How many servers new files must be placed on. [default: 7]
      --shares-total=    Total shares required for uploaded files. [default: 10]
      --hide-ip          Prohibit any configuration that would reveal the node's IP address.
      --listen=          Comma-separated list of listener types (tcp,tor,i2p,none). [default: none]
      --hostname=        Hostname to automatically set --location/--port when --listen=tcp.
      --location=        Server location to advertise.
      --port=            Server endpoint to listen on.
  -h, --help             Display this help and exit.

Create a client-only Tahoe-LAFS node (no storage server).
)";

const char *const runUsage = R"(Usage: tahoe [global-options] run [options] [NODEDIR]
Options:
      --allow-stdin-close  Do not exit when stdin closes ("tahoe run" otherwise
                           exits when stdin closes).
  -h, --help               Display this help and exit.

Run a Tahoe-LAFS node (here: the stand-in's gateway and grid) in the foreground.
The node stops on SIGTERM or SIGINT and exits 0.
)";

const char *const createAliasUsage = R"(Usage: tahoe [global-options] create-alias [options] ALIAS[:]
Options:
  -h, --help    Display this help and exit.

Create a new directory and add an alias for it.
)";

namespace {

std::string quoted(const fs::path &p) { return "'" + p.string() + "'"; }

fs::path absoluteDir(const std::string &dir)
{
    fs::path p = fs::absolute(fs::path(dir)).lexically_normal();
    if (p.has_relative_path() && p.filename().empty())
        p = p.parent_path();
    return p;
}

fs::path defaultBaseDir()
{
    const char *home = std::getenv("HOME");
    return fs::path(home ? home : ".") / ".tahoe";
}

// Prints what Tahoe's option parser prints for a bad option: the usage and the
// reason, both on stdout.
int usageError(const GlobalOptions &global, const char *usage, const std::string &reason)
{
    std::fputs(usage, stdout);
    std::printf("\n%s:  %s\n\n", global.program.c_str(), reason.c_str());
    return 1;
}

// Options of the form --name=value or --name value (or a short alias).
struct OptionParser {
    const std::vector<std::string> &args;
    size_t i = 0;

    bool value(const std::string &longName, const char *shortName, std::optional<std::string> &out)
    {
        const std::string &a = args[i];
        if (a.rfind(longName + "=", 0) == 0) {
            out = a.substr(longName.size() + 1);
            return true;
        }
        if (a == longName || (shortName && a == shortName)) {
            if (i + 1 >= args.size())
                throw std::invalid_argument("option " + longName + " requires argument");
            out = args[++i];
            return true;
        }
        return false;
    }
};

std::optional<int> toInt(const std::string &text)
{
    try {
        size_t used = 0;
        const int v = std::stoi(text, &used);
        if (used == text.size())
            return v;
    } catch (const std::exception &) {
    }
    return std::nullopt;
}

using Ini = std::map<std::string, std::map<std::string, std::string>>;

Ini readIni(const fs::path &file)
{
    Ini ini;
    std::ifstream in(file);
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#' || line[start] == ';')
            continue;
        if (line[start] == '[') {
            section = line.substr(start + 1, line.find(']') - start - 1);
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(" \t"));
            s.erase(s.find_last_not_of(" \t") + 1);
            return s;
        };
        ini[section][trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return ini;
}

void writeFile(const fs::path &file, const std::string &text, fs::perms perms)
{
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + file.string());
    fs::permissions(file, perms);
}

} // namespace

int createClient(const GlobalOptions &global, const std::vector<std::string> &args)
{
    std::optional<std::string> basedir, nickname, introducer, webport, needed, happy, total, listen, hostname,
        location, port;
    std::vector<std::string> positional;
    OptionParser p{args};
    try {
        for (; p.i < args.size(); ++p.i) {
            const std::string &a = args[p.i];
            if (a == "-h" || a == "--help") {
                std::fputs(createClientUsage, stdout);
                return 0;
            }
            if (a == "--hide-ip")
                continue;
            if (p.value("--basedir", "-C", basedir) || p.value("--nickname", "-n", nickname) ||
                p.value("--introducer", "-i", introducer) || p.value("--webport", "-p", webport) ||
                p.value("--shares-needed", nullptr, needed) || p.value("--shares-happy", nullptr, happy) ||
                p.value("--shares-total", nullptr, total) || p.value("--listen", nullptr, listen) ||
                p.value("--hostname", nullptr, hostname) || p.value("--location", nullptr, location) ||
                p.value("--port", nullptr, port))
                continue;
            if (a.size() > 1 && a[0] == '-')
                throw std::invalid_argument("option " + a.substr(0, a.find('=')) + " not recognized");
            positional.push_back(a);
        }
    } catch (const std::invalid_argument &e) {
        return usageError(global, createClientUsage, e.what());
    }
    int shares[3] = {3, 7, 10};
    const std::optional<std::string> *shareArgs[3] = {&needed, &happy, &total};
    for (int k = 0; k < 3; ++k) {
        if (!*shareArgs[k])
            continue;
        const auto v = toInt(**shareArgs[k]);
        if (!v)
            return usageError(global, createClientUsage,
                              "Parameter type enforcement failed: invalid literal for int() with base 10: '" +
                                  **shareArgs[k] + "'");
        shares[k] = *v;
    }
    if (positional.size() > 1)
        return usageError(global, createClientUsage, "Wrong number of arguments.");

    std::string chosen = positional.empty() ? (basedir ? *basedir : global.nodeDirectory) : positional.front();
    const fs::path dir = chosen.empty() ? defaultBaseDir() : absoluteDir(chosen);

    std::error_code ec;
    if (fs::exists(dir, ec)) {
        if (!fs::is_directory(dir) || !fs::is_empty(dir, ec)) {
            std::fprintf(stderr,
                         "The base directory %s is not empty.\n"
                         "To avoid clobbering anything, I am going to quit now.\n"
                         "Please use a different directory, or empty this one.\n",
                         quoted(dir).c_str());
            return 255;
        }
    } else if (!fs::create_directory(dir, ec)) {
        std::fprintf(stderr, "FileNotFoundError: [Errno 2] No such file or directory: %s\n", quoted(dir).c_str());
        return 1;
    }

    std::ostringstream cfg;
    cfg << "# -*- mode: conf; coding: utf-8 -*-\n\n"
           "# This file controls the configuration of the Tahoe node that\n"
           "# lives in this directory. It is only read at node startup.\n"
           "# For details about the keys that can be set here, please\n"
           "# read the 'docs/configuration.rst' file that came with your\n"
           "# Tahoe installation.\n\n\n"
           "[node]\n"
        << "nickname = " << nickname.value_or("") << "\n"
        << "web.port = " << webport.value_or("tcp:3456:interface=127.0.0.1") << "\n"
        << "web.static = public_html\n"
           "tub.port = disabled\n"
           "tub.location = disabled\n"
           "#log_gatherer.furl =\n"
           "#timeout.keepalive =\n"
           "#timeout.disconnect =\n"
           "#ssh.port = 8022\n"
           "#ssh.authorized_keys_file = ~/.ssh/authorized_keys\n\n"
           "[client]\n"
           "helper.furl =\n\n"
           "# Encoding parameters this client will use for newly-uploaded files\n"
           "# This can be changed at any time: the encoding is saved in each filecap,\n"
           "# and we can download old files with any encoding settings\n"
        << "shares.needed = " << shares[0] << "\n"
        << "shares.happy = " << shares[1] << "\n"
        << "shares.total = " << shares[2] << "\n\n"
        << "[storage]\n"
           "# Shall this node provide storage service?\n"
           "enabled = false\n"
           "#readonly =\n"
           "reserved_space = 1G\n"
           "#expire.enabled =\n"
           "#expire.mode =\n\n"
           "[helper]\n"
           "# Shall this node run a helper service that clients can use?\n"
           "enabled = false\n\n";
    try {
        fs::create_directory(dir / "private");
        fs::permissions(dir / "private", fs::perms::owner_all);
        writeFile(dir / "tahoe.cfg", cfg.str(), fs::perms(0644));
        if (introducer && !introducer->empty())
            writeFile(dir / "private" / "introducers.yaml",
                      "introducers:\n  default:\n    furl: " + *introducer + "\n", fs::perms(0600));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }

    std::printf("Node created in %s\n", quoted(dir).c_str());
    if (!introducer || introducer->empty())
        std::printf(" Please add introducers to %s!\n The node cannot connect to a grid without it.\n",
                    quoted(dir / "private" / "introducers.yaml").c_str());
    if (!nickname || nickname->empty())
        std::printf(" Please set [node]nickname= in %s\n", quoted(dir / "tahoe.cfg").c_str());
    return 0;
}

namespace {

struct WebPort {
    std::string host = "127.0.0.1";
    int port = 0;
};

// "tcp:3456:interface=127.0.0.1", "tcp:3456" or "3456"; "none" or empty: no web API.
std::optional<WebPort> parseWebPort(const std::string &text)
{
    if (text.empty() || text == "none")
        return std::nullopt;
    WebPort w;
    std::vector<std::string> parts;
    std::stringstream ss(text);
    for (std::string part; std::getline(ss, part, ':');)
        parts.push_back(part);
    size_t next = 0;
    if (parts.size() > 1 && parts[0] == "tcp")
        next = 1;
    w.port = toInt(parts.at(next)).value_or(-1);
    for (size_t k = next + 1; k < parts.size(); ++k)
        if (parts[k].rfind("interface=", 0) == 0)
            w.host = parts[k].substr(10);
    if (w.port < 0 || w.port > 65535)
        throw std::invalid_argument("cannot read web.port '" + text + "'");
    return w;
}

} // namespace

int run(const GlobalOptions &global, const std::vector<std::string> &args)
{
    bool allowStdinClose = false;
    std::vector<std::string> positional;
    for (const auto &a : args) {
        if (a == "-h" || a == "--help") {
            std::fputs(runUsage, stdout);
            std::fputs("\n", stdout);
            std::fputs(faultSwitchesHelp, stdout);
            return 0;
        }
        if (a == "--allow-stdin-close") {
            allowStdinClose = true;
            continue;
        }
        if (a.size() > 1 && a[0] == '-')
            return usageError(global, runUsage, "option " + a.substr(0, a.find('=')) + " not recognized");
        positional.push_back(a);
    }
    if (positional.size() > 1)
        return usageError(global, runUsage, "Wrong number of arguments.");
    const std::string chosen = positional.empty() ? global.nodeDirectory : positional.front();
    const fs::path dir = chosen.empty() ? defaultBaseDir() : absoluteDir(chosen);
    if (!fs::is_directory(dir)) {
        std::fprintf(stderr, "%s does not look like a directory at all\n", quoted(dir).c_str());
        return 1;
    }
    if (!fs::exists(dir / "tahoe.cfg")) {
        std::fprintf(stderr, "%s is not a recognizable node directory\n", quoted(dir).c_str());
        return 1;
    }

    FaultPlan faults;
    std::optional<WebPort> web;
    const Ini cfg = readIni(dir / "tahoe.cfg");
    auto setting = [&](const char *section, const char *key, const std::string &fallback) {
        auto s = cfg.find(section);
        if (s == cfg.end())
            return fallback;
        auto k = s->second.find(key);
        return k == s->second.end() ? fallback : k->second;
    };
    try {
        faults = FaultPlan::fromEnvironment();
        web = parseWebPort(setting("node", "web.port", ""));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const int needed = toInt(setting("client", "shares.needed", "3")).value_or(3);
    const int total = toInt(setting("client", "shares.total", "10")).value_or(10);

    // Signals are taken by one thread with sigwait; every other thread inherits the block.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::printf("running node in %s\n", quoted(dir).c_str());
    std::fflush(stdout);
    if (faults.startDelayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(faults.startDelayMs));

    std::optional<GridStore> store;
    try {
        store.emplace(GridStore::locate(dir), needed, total);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "cannot open the grid under %s: %s\n", quoted(dir).c_str(), e.what());
        return 1;
    }
    WebServer server(*store, faults);
    if (web) {
        if (!server.bind(web->host, web->port)) {
            std::fprintf(stderr, "twisted.internet.error.CannotListenError: Couldn't listen on %s:%d: "
                                 "[Errno 98] Address already in use.\n",
                         web->host.c_str(), web->port);
            return 1;
        }
        const std::string url = "http://" + web->host + ":" + std::to_string(web->port) + "/";
        std::ofstream(dir / "node.url") << url << "\n";
        std::printf("web API listening on %s\n", url.c_str());
        std::fflush(stdout);
    }

    auto finish = [&store]() {
        // Holding the grid's lock means no change is half written when the process ends.
        store->mutex().lock();
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(0);
    };
    const int exitDelayMs = faults.exitDelayMs;
    std::thread([&server, &stopSignals, finish, exitDelayMs] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        std::printf("received %s, stopping\n", sig == SIGTERM ? "SIGTERM" : "SIGINT");
        std::fflush(stdout);
        if (exitDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(exitDelayMs));
        server.stop();
        // Open keep-alive connections may hold the server a while; do not wait for them.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        finish();
    }).detach();
    if (!allowStdinClose) {
        std::thread([finish] {
            char buf[256];
            while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
            }
            std::printf("stdin closed, stopping (run with --allow-stdin-close to keep running)\n");
            finish();
        }).detach();
    }

    if (web) {
        server.serve();
    } else {
        sigset_t none;
        sigemptyset(&none);
        for (;;)
            pause();
    }
    finish();
    return 0;
}

namespace {

std::map<std::string, std::string> readAliases(const fs::path &file)
{
    std::map<std::string, std::string> aliases;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(": ");
        if (colon == std::string::npos || line.empty() || line[0] == '#')
            continue;
        std::string name = line.substr(0, colon);
        name.erase(0, name.find_first_not_of(" \t"));
        aliases.emplace(name, line.substr(colon + 2));
    }
    return aliases;
}

} // namespace

int createAlias(const GlobalOptions &global, const std::vector<std::string> &args)
{
    std::vector<std::string> positional;
    for (const auto &a : args) {
        if (a == "-h" || a == "--help") {
            std::fputs(createAliasUsage, stdout);
            return 0;
        }
        if (a.size() > 1 && a[0] == '-')
            return usageError(global, createAliasUsage, "option " + a.substr(0, a.find('=')) + " not recognized");
        positional.push_back(a);
    }
    if (positional.size() != 1)
        return usageError(global, createAliasUsage, "Wrong number of arguments.");
    std::string alias = positional.front();
    if (!alias.empty() && alias.back() == ':')
        alias.pop_back();
    if (alias.find(':') != std::string::npos) {
        std::fprintf(stderr, "Alias names cannot contain colons.\n");
        return 1;
    }
    if (alias.find(' ') != std::string::npos) {
        std::fprintf(stderr, "Alias names cannot contain spaces.\n");
        return 1;
    }
    const fs::path dir = global.nodeDirectory.empty() ? defaultBaseDir() : absoluteDir(global.nodeDirectory);
    const fs::path aliasFile = dir / "private" / "aliases";
    if (readAliases(aliasFile).count(alias)) {
        std::fprintf(stderr, "Alias %s already exists!\n", ("'" + alias + "'").c_str());
        return 1;
    }

    std::string nodeUrl;
    std::ifstream(dir / "node.url") >> nodeUrl;
    if (nodeUrl.empty()) {
        std::fprintf(stderr, "Error: %s has no node.url; is the node running?\n", quoted(dir).c_str());
        return 1;
    }
    while (!nodeUrl.empty() && nodeUrl.back() == '/')
        nodeUrl.pop_back();
    httplib::Client client(nodeUrl);
    auto reply = client.Post("/uri?t=mkdir");
    if (!reply) {
        std::fprintf(stderr, "Error trying to connect to %s/: %s\n", nodeUrl.c_str(),
                     httplib::to_string(reply.error()).c_str());
        return 1;
    }
    if (reply->status != 200 && reply->status != 201) {
        std::fprintf(stderr, "Error: %d %s\n%s\n", reply->status, reply->reason.c_str(), reply->body.c_str());
        return 1;
    }
    std::string cap = reply->body;
    cap.erase(0, cap.find_first_not_of(" \t\r\n"));
    cap.erase(cap.find_last_not_of(" \t\r\n") + 1);

    // Like Tahoe: keep the old text, end it with LF, add the line, move into place.
    std::string text;
    if (fs::exists(aliasFile)) {
        std::ifstream in(aliasFile, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
        if (!text.empty() && text.back() != '\n')
            text += '\n';
    }
    text += alias + ": " + cap + "\n";
    try {
        fs::create_directories(dir / "private");
        writeFile(aliasFile.string() + ".tmp", text, fs::perms(0644));
        fs::rename(aliasFile.string() + ".tmp", aliasFile);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("Alias %s created\n", ("'" + alias + "'").c_str());
    return 0;
}

} // namespace node_commands
