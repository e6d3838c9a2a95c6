// Several transfers at once: a first sync against the stand-in's model of a real gateway (a
// fixed time per request, a few requests served at once) with each number of transfers at
// once, and the memory of that many large transfers running side by side.
#include "bench_scenarios.h"
#include "bench_support.h"
#include "engine_runner.h"

#include "core/platform.h"
#include "services/sync/sync_cycle.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>

using namespace veltra;

namespace fs = std::filesystem;

namespace bench {

namespace {

// The stand-in takes its gateway model from the environment it is started in.
class GatewayModelEnvironment {
public:
    GatewayModelEnvironment(int msPerRequest, int concurrency)
    {
        ::setenv("TAHOE_STANDIN_GATEWAY_MS_PER_REQUEST", std::to_string(msPerRequest).c_str(), 1);
        ::setenv("TAHOE_STANDIN_GATEWAY_CONCURRENCY", std::to_string(concurrency).c_str(), 1);
    }
    ~GatewayModelEnvironment()
    {
        ::unsetenv("TAHOE_STANDIN_GATEWAY_MS_PER_REQUEST");
        ::unsetenv("TAHOE_STANDIN_GATEWAY_CONCURRENCY");
    }
    GatewayModelEnvironment(const GatewayModelEnvironment &) = delete;
    GatewayModelEnvironment &operator=(const GatewayModelEnvironment &) = delete;
};

std::size_t filesBelow(const std::string &root)
{
    std::size_t n = 0;
    for (auto &e : fs::recursive_directory_iterator(root))
        n += e.is_regular_file();
    return n;
}

struct FirstSync {
    double up = 0;
    double down = 0;
};

// One cycle uploading `source` into a new remote folder, then one downloading that folder onto
// an empty local folder, both with `atOnce` transfers at once.
FirstSync firstSync(const StandinNode &node, const std::string &dir, const std::string &source, std::size_t files,
                    int atOnce, const std::string &tag)
{
    FirstSync out;
    const std::string folder = "parallel-" + tag;
    const std::string up = dir + "/up-" + tag;
    removeTree(up);
    fs::copy(source, up, fs::copy_options::recursive);
    {
        EngineRunner runner(node.baseUrl(), node.nodeDir(), dir + "/client-up-" + tag, up, folder);
        runner.setTransfersAtOnce(atOnce);
        const auto c = runner.cycle();
        out.up = c.seconds;
        if (c.uploads < int(std::min<std::size_t>(50, files)))
            throw std::runtime_error("the upload cycle did not upload the files");
    }
    const std::string down = dir + "/down-" + tag;
    removeTree(down);
    fs::create_directories(down);
    {
        EngineRunner runner(node.baseUrl(), node.nodeDir(), dir + "/client-down-" + tag, down, folder);
        runner.setTransfersAtOnce(atOnce);
        out.down = runner.cycle().seconds;
    }
    if (filesBelow(down) != files)
        throw std::runtime_error("the download cycle did not fetch every file");
    removeTree(up);
    removeTree(down);
    return out;
}

double best(const std::vector<double> &values) { return *std::min_element(values.begin(), values.end()); }

void smallFilesAtOnce(const Options &o, const std::string &dir)
{
    const GatewayModelEnvironment model(o.gatewayMs, o.gatewayConcurrency);
    StandinNode node(o.tahoe, dir + "/node");
    node.start();
    const auto keys = treeKeys(o.parallelFiles);
    const std::string source = dir + "/src";
    removeTree(source);
    writeTree(source, keys, 1024);
    const std::string gateway =
        std::to_string(o.gatewayMs) + " ms per request, " + std::to_string(o.gatewayConcurrency) + " at once";

    // Two rounds, the second in the reverse order, so no number always runs first.
    std::map<int, std::vector<double>> up, down;
    for (int round = 0; round < 2; ++round) {
        std::vector<int> order = o.transfers;
        if (round % 2)
            std::reverse(order.begin(), order.end());
        for (int n : order) {
            const auto r = firstSync(node, dir, source, keys.size(), n, std::to_string(n) + "-" + std::to_string(round));
            up[n].push_back(r.up);
            down[n].push_back(r.down);
            std::fprintf(stderr, "  (%d at once, round %d: up %s, down %s)\n", n, round + 1, ms(r.up).c_str(),
                         ms(r.down).c_str());
        }
    }
    const std::string files = std::to_string(keys.size()) + "_files_1KiB";
    const double count = double(keys.size());
    for (int n : o.transfers) {
        const std::string note = "gateway model " + gateway + "; best of 2";
        reference("first_sync_upload_" + files + "_" + std::to_string(n) + "_at_once",
                  fmt(count / best(up[n]), 1) + " files/s (" + ms(best(up[n])) + ")", note);
        reference("first_sync_download_" + files + "_" + std::to_string(n) + "_at_once",
                  fmt(count / best(down[n]), 1) + " files/s (" + ms(best(down[n])) + ")", note);
    }
    const int chosen = SyncCycle::transfersAtOnce;
    if (!up.count(1) || !up.count(chosen))
        return;
    const double upRatio = best(up[1]) / best(up[chosen]);
    const double downRatio = best(down[1]) / best(down[chosen]);
    const std::string name = std::to_string(chosen) + "_at_once_speedup";
    figure("first_sync_upload_" + files + "_" + name, fmt(upRatio) + " × one at a time", "3 × one at a time", upRatio,
           3.0, false);
    figure("first_sync_download_" + files + "_" + name, fmt(downRatio) + " × one at a time", "3 × one at a time",
           downRatio, 3.0, false);
}

struct LargeRun {
    double upSeconds = 0;
    double downSeconds = 0;
    long upPeakKiB = 0; // peak RSS over the RSS before the cycle
    long downPeakKiB = 0;
};

// One cycle uploading `n` files of `source`'s size at once, then one downloading them.
LargeRun largeAtOnce(const StandinNode &node, const std::string &dir, const std::string &source, int n)
{
    const std::string tag = std::to_string(n);
    const std::string up = dir + "/large-up-" + tag;
    const std::string down = dir + "/large-down-" + tag;
    removeTree(up);
    removeTree(down);
    fs::create_directories(up);
    fs::create_directories(down);
    for (int i = 0; i < n; ++i) // the engine reads each as a file of its own
        fs::create_hard_link(source, up + "/big" + std::to_string(i) + ".bin");

    const pid_t self = pid_t(Platform::currentProcessId());
    LargeRun out;
    const auto measured = [&](const std::string &local, const std::string &client, double *seconds, long *peak) {
        EngineRunner runner(node.baseUrl(), node.nodeDir(), dir + "/" + client + "-" + tag, local, "large-" + tag);
        runner.setTransfersAtOnce(n);
        runner.touchClient();
        const long idle = procStatusKiB(self, "VmRSS");
        resetPeakRss();
        const auto c = runner.cycle();
        *peak = procStatusKiB(self, "VmHWM") - idle;
        *seconds = c.seconds;
        return c;
    };
    if (measured(up, "client-large-up", &out.upSeconds, &out.upPeakKiB).uploads != n)
        throw std::runtime_error("the large upload cycle did not upload every file");
    if (measured(down, "client-large-down", &out.downSeconds, &out.downPeakKiB).downloads != n)
        throw std::runtime_error("the large download cycle did not fetch every file");
    for (int i = 0; i < n; ++i)
        if (fs::file_size(down + "/big" + std::to_string(i) + ".bin") != fs::file_size(source))
            throw std::runtime_error("a large download is not whole");
    removeTree(up);
    removeTree(down);
    return out;
}

void largeFilesAtOnce(const Options &o, const std::string &dir)
{
    StandinNode node(o.tahoe, dir + "/node-large");
    node.start();
    const std::int64_t bytes = o.parallelMiB * 1024 * 1024;
    const std::string source = dir + "/big.bin";
    writeBigFile(source, bytes);
    const int n = SyncCycle::transfersAtOnce;
    const LargeRun one = largeAtOnce(node, dir, source, 1);
    const LargeRun many = largeAtOnce(node, dir, source, n);
    fs::remove(source);

    const std::string size = std::to_string(o.parallelMiB) + "MiB";
    const std::string tag = std::to_string(n) + "x" + size + "_at_once";
    const auto rate = [](double total, double seconds) { return fmt(total / seconds / (1024.0 * 1024.0), 0) + " MiB/s"; };
    reference("upload_1x" + size, rate(double(bytes), one.upSeconds),
              "peak RSS over idle " + mib(one.upPeakKiB * 1024.0) + "; no gateway model");
    reference("download_1x" + size, rate(double(bytes), one.downSeconds),
              "peak RSS over idle " + mib(one.downPeakKiB * 1024.0) + "; no gateway model");
    reference("upload_" + tag, rate(double(bytes) * n, many.upSeconds), "no gateway model");
    reference("download_" + tag, rate(double(bytes) * n, many.downSeconds), "no gateway model");
    figure("upload_" + tag + "_peak_rss_over_idle", mib(many.upPeakKiB * 1024.0), "64 MiB",
           many.upPeakKiB / 65536.0, 1.0, true);
    figure("download_" + tag + "_peak_rss_over_idle", mib(many.downPeakKiB * 1024.0), "64 MiB",
           many.downPeakKiB / 65536.0, 1.0, true);
}

} // namespace

void parallelScenario(const Options &o)
{
    const std::string dir = o.work + "/parallel";
    smallFilesAtOnce(o, dir);
    largeFilesAtOnce(o, dir);
}

} // namespace bench
