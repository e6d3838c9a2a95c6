#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>

// Misbehaviour on demand, read from the environment of `tahoe run` (the
// usage text lists the variables). Selectors pick requests; actions say what
// happens to the picked ones; without any selector every request is picked.
struct FaultPlan {
    // Selectors.
    std::string method;                // TAHOE_STANDIN_FAULT_METHOD
    std::string match;                 // TAHOE_STANDIN_FAULT_MATCH (substring of the request target)
    std::optional<std::regex> regex;   // TAHOE_STANDIN_FAULT_REGEX (searched in the request target)
    std::optional<std::uint64_t> nthFrom, nthTo; // TAHOE_STANDIN_FAULT_NTH: N, N-, N-M

    // Actions on picked requests.
    std::optional<int> status;         // TAHOE_STANDIN_FAULT_STATUS
    std::string body;                  // TAHOE_STANDIN_FAULT_BODY
    std::string contentType = "text/plain"; // TAHOE_STANDIN_FAULT_CONTENT_TYPE
    int delayMs = 0;                   // TAHOE_STANDIN_FAULT_DELAY_MS
    bool stall = false;                // TAHOE_STANDIN_FAULT_STALL
    std::optional<std::uint64_t> cutAfter; // TAHOE_STANDIN_FAULT_CUT_AFTER

    // Whole-node switches.
    bool noStorage = false;            // TAHOE_STANDIN_NO_STORAGE
    int startDelayMs = 0;              // TAHOE_STANDIN_START_DELAY_MS
    int exitDelayMs = 0;               // TAHOE_STANDIN_EXIT_DELAY_MS

    // A real gateway's pace (requests under /uri only).
    int gatewayMsPerRequest = 0;       // TAHOE_STANDIN_GATEWAY_MS_PER_REQUEST
    int gatewayMsPerMib = 0;           // TAHOE_STANDIN_GATEWAY_MS_PER_MIB
    int gatewayConcurrency = 0;        // TAHOE_STANDIN_GATEWAY_CONCURRENCY (0: no limit)

    // Throws std::invalid_argument naming the variable that does not parse.
    static FaultPlan fromEnvironment();

    bool hasAction() const { return status || delayMs > 0 || stall || cutAfter; }

    // Counts the request when it passes method/match/regex; true when it is
    // picked. `seen` counts the passing requests (for NTH).
    bool picks(const std::string &method, const std::string &target, std::atomic<std::uint64_t> &seen) const;
};

// The usage text's section on these switches.
extern const char *const faultSwitchesHelp;
