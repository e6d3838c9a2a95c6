#pragma once

#include <string>
#include <vector>

// The `tahoe` subcommands the stand-in offers. Each returns the exit status
// a real Tahoe-LAFS 1.20 node gives in the same situation.
namespace node_commands {

struct GlobalOptions {
    std::string nodeDirectory; // --node-directory / -d
    std::string program;       // argv[0], for usage errors
};

int createClient(const GlobalOptions &global, const std::vector<std::string> &args);
int run(const GlobalOptions &global, const std::vector<std::string> &args);
int createAlias(const GlobalOptions &global, const std::vector<std::string> &args);

extern const char *const createClientUsage;
extern const char *const runUsage;
extern const char *const createAliasUsage;

} // namespace node_commands
