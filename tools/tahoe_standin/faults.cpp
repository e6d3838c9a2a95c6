#include "faults.h"

#include <cstdlib>
#include <stdexcept>
#include <strings.h>

const char *const faultSwitchesHelp = R"(Fault switches (environment variables read by `tahoe run`; stand-in only):
  Which requests are hit (without any of these: every request):
    TAHOE_STANDIN_FAULT_METHOD=PUT      only requests with this method
    TAHOE_STANDIN_FAULT_MATCH=TEXT      only requests whose target (path and
                                        query as sent, still percent-encoded)
                                        contains TEXT
    TAHOE_STANDIN_FAULT_REGEX=RE        only targets where the ECMAScript
                                        regular expression RE is found
    TAHOE_STANDIN_FAULT_NTH=N|N-|N-M    only the Nth (N and later; N to M) of
                                        the requests passing the filters above,
                                        counted from 1 since the start of `run`
                                        (GET / probes count too)
  What happens to them (combinable; applied in this order):
    TAHOE_STANDIN_FAULT_DELAY_MS=MS     wait MS milliseconds before answering
    TAHOE_STANDIN_FAULT_STALL=1         read the request head, never answer (the
                                        connection stays open until SIGTERM)
    TAHOE_STANDIN_FAULT_STATUS=CODE     answer CODE instead of the real answer
                                        (a request body is read and dropped;
                                        nothing changes on the grid), with
    TAHOE_STANDIN_FAULT_BODY=TEXT       this body (default empty) of
    TAHOE_STANDIN_FAULT_CONTENT_TYPE=T  this type (default text/plain)
    TAHOE_STANDIN_FAULT_CUT_AFTER=BYTES send the head with the full
                                        Content-Length, then only the first
                                        BYTES bytes of the body (never all of
                                        it), then close the connection
  Whole node:
    TAHOE_STANDIN_NO_STORAGE=1          behave as a gateway whose grid has no
                                        storage servers: GET / still answers
                                        200; POST /uri?t=mkdir and PUT /uri
                                        answer 500 with an HTML traceback
                                        (NotEnoughServersError); anything
                                        through a directory or CHK cap answers
                                        410 Gone (UnrecoverableFileError)
    TAHOE_STANDIN_START_DELAY_MS=MS     open the web port only after MS ms
                                        (a real node needs 2 to 3 seconds)
    TAHOE_STANDIN_EXIT_DELAY_MS=MS      after SIGTERM or SIGINT, go on answering
                                        for MS ms before closing the web port
                                        and exiting (a real node answers for a
                                        few ms more and exits within seconds)
  A real gateway's pace (for benchmarks; every request under /uri, not the
  welcome page GET /):
    TAHOE_STANDIN_GATEWAY_MS_PER_REQUEST=MS
                                        each request takes MS milliseconds more
                                        (a real gateway: about 100 to 350 ms for
                                        a small file)
    TAHOE_STANDIN_GATEWAY_MS_PER_MIB=MS each MiB of a request body or an answer
                                        takes MS milliseconds more (file
                                        contents are sent at that pace as they
                                        go; other bodies wait before answering)
    TAHOE_STANDIN_GATEWAY_CONCURRENCY=N serve at most N requests at once (from
                                        the start of the request to the last
                                        byte of its answer); the others wait
                                        their turn in the order they came
                                        (0 or unset: no limit)
)";

namespace {

std::optional<std::string> env(const char *name)
{
    const char *v = std::getenv(name);
    if (!v || !*v)
        return std::nullopt;
    return std::string(v);
}

std::uint64_t number(const std::string &text, const char *name)
{
    size_t used = 0;
    unsigned long long v = 0;
    try {
        v = std::stoull(text, &used);
    } catch (const std::exception &) {
        used = 0;
    }
    if (used != text.size() || text.empty() || text[0] == '-')
        throw std::invalid_argument(std::string(name) + " must be a whole number, not '" + text + "'");
    return v;
}

int smallNumber(const std::string &text, const char *name)
{
    const std::uint64_t v = number(text, name);
    if (v > 1'000'000'000)
        throw std::invalid_argument(std::string(name) + " is too large: '" + text + "'");
    return int(v);
}

bool flag(const char *name)
{
    auto v = env(name);
    return v && *v != "0" && strcasecmp(v->c_str(), "false") != 0 && strcasecmp(v->c_str(), "no") != 0;
}

} // namespace

FaultPlan FaultPlan::fromEnvironment()
{
    FaultPlan plan;
    if (auto v = env("TAHOE_STANDIN_FAULT_METHOD"))
        plan.method = *v;
    if (auto v = env("TAHOE_STANDIN_FAULT_MATCH"))
        plan.match = *v;
    if (auto v = env("TAHOE_STANDIN_FAULT_REGEX")) {
        try {
            plan.regex.emplace(*v, std::regex::ECMAScript);
        } catch (const std::regex_error &e) {
            throw std::invalid_argument("TAHOE_STANDIN_FAULT_REGEX is not a valid regular expression: " +
                                        std::string(e.what()));
        }
    }
    if (auto v = env("TAHOE_STANDIN_FAULT_NTH")) {
        const auto dash = v->find('-');
        plan.nthFrom = number(v->substr(0, dash), "TAHOE_STANDIN_FAULT_NTH");
        if (dash == std::string::npos)
            plan.nthTo = plan.nthFrom;
        else if (dash + 1 < v->size())
            plan.nthTo = number(v->substr(dash + 1), "TAHOE_STANDIN_FAULT_NTH");
        if (*plan.nthFrom == 0)
            throw std::invalid_argument("TAHOE_STANDIN_FAULT_NTH counts from 1");
    }
    if (auto v = env("TAHOE_STANDIN_FAULT_STATUS")) {
        const auto code = number(*v, "TAHOE_STANDIN_FAULT_STATUS");
        if (code < 100 || code > 599)
            throw std::invalid_argument("TAHOE_STANDIN_FAULT_STATUS must lie between 100 and 599");
        plan.status = int(code);
    }
    if (auto v = env("TAHOE_STANDIN_FAULT_BODY"))
        plan.body = *v;
    if (auto v = env("TAHOE_STANDIN_FAULT_CONTENT_TYPE"))
        plan.contentType = *v;
    if (auto v = env("TAHOE_STANDIN_FAULT_DELAY_MS"))
        plan.delayMs = int(number(*v, "TAHOE_STANDIN_FAULT_DELAY_MS"));
    plan.stall = flag("TAHOE_STANDIN_FAULT_STALL");
    if (auto v = env("TAHOE_STANDIN_FAULT_CUT_AFTER"))
        plan.cutAfter = number(*v, "TAHOE_STANDIN_FAULT_CUT_AFTER");
    plan.noStorage = flag("TAHOE_STANDIN_NO_STORAGE");
    if (auto v = env("TAHOE_STANDIN_START_DELAY_MS"))
        plan.startDelayMs = int(number(*v, "TAHOE_STANDIN_START_DELAY_MS"));
    if (auto v = env("TAHOE_STANDIN_EXIT_DELAY_MS"))
        plan.exitDelayMs = int(number(*v, "TAHOE_STANDIN_EXIT_DELAY_MS"));
    if (auto v = env("TAHOE_STANDIN_GATEWAY_MS_PER_REQUEST"))
        plan.gatewayMsPerRequest = smallNumber(*v, "TAHOE_STANDIN_GATEWAY_MS_PER_REQUEST");
    if (auto v = env("TAHOE_STANDIN_GATEWAY_MS_PER_MIB"))
        plan.gatewayMsPerMib = smallNumber(*v, "TAHOE_STANDIN_GATEWAY_MS_PER_MIB");
    if (auto v = env("TAHOE_STANDIN_GATEWAY_CONCURRENCY"))
        plan.gatewayConcurrency = smallNumber(*v, "TAHOE_STANDIN_GATEWAY_CONCURRENCY");
    return plan;
}

bool FaultPlan::picks(const std::string &requestMethod, const std::string &target,
                      std::atomic<std::uint64_t> &seen) const
{
    if (!hasAction())
        return false;
    if (!method.empty() && strcasecmp(method.c_str(), requestMethod.c_str()) != 0)
        return false;
    if (!match.empty() && target.find(match) == std::string::npos)
        return false;
    if (regex && !std::regex_search(target, *regex))
        return false;
    const std::uint64_t n = ++seen;
    if (nthFrom && n < *nthFrom)
        return false;
    if (nthTo && n > *nthTo)
        return false;
    return true;
}
