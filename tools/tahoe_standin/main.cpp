// A stand-in for the `tahoe` program of Tahoe-LAFS 1.20, for tests,
// benchmarks and trying Veltra without a grid. See `tahoe --help`.
#include "faults.h"
#include "node_commands.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char *const globalUsage = R"(Usage: tahoe [global-options] <command> [command-options]

This is Veltra's stand-in for Tahoe-LAFS 1.20: one process that plays a client
node and its whole grid, on loopback, keeping the grid under the node
directory (<NODEDIR>/grid). It is built into the project's build tree and is
never installed.

Two nodes, one grid: with TAHOE_STANDIN_GRIDS=DIR in the environment of
`tahoe run`, the grid is kept in DIR/<digest of the node's introducer FURL>
instead, so all nodes created with the same --introducer FURL see the same
directories and files, as the clients of a real grid share its storage
servers (several may run at once, each on its own web.port). Nodes with
another FURL, or none, keep apart.

Global options:
  -d, --node-directory=DIR   Specify which Tahoe node directory should be used.
      --version              Show the version and exit.
  -h, --help                 Show this text.

Commands:
  create-client [options] NODEDIR
                Create a client-only node (tahoe.cfg, private/).
  run [--allow-stdin-close] [NODEDIR]
                Run the node: its web API (the gateway) on the configured
                web.port, until SIGTERM or SIGINT (exit 0).
  create-alias ALIAS
                Make a new directory through the running node and record it
                in private/aliases.

The web API answers like a Tahoe-LAFS 1.20 gateway for: GET /, POST
/uri?t=mkdir, PUT /uri, and GET/PUT/POST?t=mkdir/DELETE on /uri/CAP[/PATH]
(?t=json listings and file info, file contents with Range support, LIT caps
for files of 55 bytes or less; names percent-decoded, "+" kept, and put in
Unicode NFC, full tables of Unicode 14 plus Hangul). PUT ?format=SDMF (or
MDMF) makes a mutable file: listed without a size, and a later PUT to its
name writes into it, keeping its cap and its link times.
Grid layout: grid/dirs.journal holds every directory (one JSON line per
change, compacted at start), grid/files/ one file per CHK cap or mutable
file, grid/lock is taken by each change.

)";

void printUsage(FILE *to)
{
    std::fputs(globalUsage, to);
    std::fputs(faultSwitchesHelp, to);
}

bool takeValue(const std::vector<std::string> &args, size_t &i, const std::string &longName, const char *shortName,
               std::string &value)
{
    const std::string &a = args[i];
    if (a.rfind(longName + "=", 0) == 0) {
        value = a.substr(longName.size() + 1);
        return true;
    }
    if ((a == longName || (shortName && a == shortName)) && i + 1 < args.size()) {
        value = args[++i];
        return true;
    }
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    node_commands::GlobalOptions global;
    global.program = argv[0];
    size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "-h" || a == "--help") {
            printUsage(stdout);
            return 0;
        }
        if (a == "--version" || a == "-V") {
            std::puts("tahoe-lafs: 1.20.0 (Veltra stand-in node)");
            return 0;
        }
        if (takeValue(args, i, "--node-directory", "-d", global.nodeDirectory))
            continue;
        if (!a.empty() && a[0] == '-') {
            printUsage(stdout);
            std::printf("%s:  option %s not recognized\n\n", argv[0], a.c_str());
            return 1;
        }
        break;
    }
    if (i == args.size()) {
        printUsage(stdout);
        std::printf("%s:  Please supply a command.\n\n", argv[0]);
        return 1;
    }
    const std::string command = args[i];
    const std::vector<std::string> rest(args.begin() + long(i) + 1, args.end());
    if (command == "create-client")
        return node_commands::createClient(global, rest);
    if (command == "run")
        return node_commands::run(global, rest);
    if (command == "create-alias")
        return node_commands::createAlias(global, rest);
    printUsage(stdout);
    std::printf("%s:  Unknown command: %s\n\n", argv[0], command.c_str());
    return 1;
}
