#include "bench_scenarios.h"

#include "bench_support.h"
#include "engine_runner.h"
#include "manifest_bench.h"

#include "core/platform.h"
#include "services/sync/sync_cycle.h"

#include <QProcess>
#include <QStringList>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

using namespace veltra;

namespace fs = std::filesystem;

namespace bench {

namespace {

QString q(const std::string &s) { return QString::fromStdString(s); }

std::string count(long long n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

// As many listings at once as the engine runs.
constexpr int listingsAtOnce = 4;
// As many transfers at once as the engine runs; curl gets the same.
constexpr int transfersAtOnce = SyncCycle::transfersAtOnce;

std::string rate(double files, double seconds) { return fmt(files / seconds, 0) + " files/s"; }
std::string throughput(double bytes, double seconds) { return fmt(bytes / seconds / (1024.0 * 1024.0), 0) + " MiB/s"; }

void notBuilt(const std::string &what)
{
    reference(what, "not measured", "the sync engine is not in this build yet");
}

// Counts regular files below a folder.
std::size_t fileCount(const std::string &root)
{
    std::size_t n = 0;
    for (auto &e : fs::recursive_directory_iterator(root))
        n += e.is_regular_file();
    return n;
}

// Prepares a local tree of `files` files and the same files, with the same times, on the node.
void preparedTree(StandinNode &node, const std::string &local, const std::string &folder, int files, int bytes)
{
    const std::string ready = local + ".ready";
    if (fs::exists(ready))
        return;
    removeTree(local);
    const double t0 = now();
    const auto keys = treeKeys(files);
    writeTree(local, keys, bytes);
    mirrorTreeToRemote(node, local, folder, keys);
    std::ofstream(ready) << "ok\n";
    std::fprintf(stderr, "  (prepared %s files in %s)\n", count(files).c_str(), ms(now() - t0).c_str());
}

} // namespace

// ---- 1. the no-change cycle ---------------------------------------------------

void cycleScenario(const Options &o)
{
    StandinNode node(o.tahoe, o.work + "/cycle/node");
    node.start();
    std::vector<std::unique_ptr<PlainClient>> plain;
    for (int i = 0; i < listingsAtOnce; ++i)
        plain.push_back(std::make_unique<PlainClient>(node.port()));

    struct Point {
        int files;
        double bare;
        double cycle;
    };
    std::vector<Point> points;
    for (int files : o.sizes) {
        const std::string tag = count(files) + "_files";
        const std::string local = o.work + "/cycle/local-" + std::to_string(files);
        const std::string folder = "cycle-" + std::to_string(files);
        preparedTree(node, local, folder, files, 64);

        std::vector<double> bare, walk;
        std::vector<double> cycles, clientListings;
        std::unique_ptr<EngineRunner> runner;
        if (EngineRunner::available()) {
            runner = std::make_unique<EngineRunner>(node.baseUrl(), node.nodeDir(),
                                                    o.work + "/cycle/client-" + std::to_string(files), local, folder);
            const auto warm = runner->cycle();
            if (warm.transfers())
                std::fprintf(stderr, "  warning: the first cycle over %s moved %d files\n", tag.c_str(),
                             warm.transfers());
        }
        BareResult last;
        PairRatios pairs;
        const int repeats = files >= 100000 ? std::max(3, o.repeats / 2) : o.repeats;
        const auto measureBare = [&] {
            last = bareNoChangeCycle(plain, node, local, folder);
            bare.push_back(last.seconds);
            walk.push_back(last.walkSeconds);
        };
        const auto measureCycle = [&] {
            const auto c = runner->cycle();
            if (c.transfers())
                throw std::runtime_error("a no-change cycle over " + tag + " moved files");
            cycles.push_back(c.seconds);
        };
        for (int r = 0; r < repeats; ++r) {
            if (!runner) {
                measureBare();
                continue;
            }
            if (referenceFirst(r)) {
                measureBare();
                measureCycle();
            } else {
                measureCycle();
                measureBare();
            }
            pairs.ratios.push_back(cycles.back() / bare.back());
            clientListings.push_back(runner->listTree());
        }
        if (last.localFiles != std::size_t(files) || last.remoteFiles != std::size_t(files))
            throw std::runtime_error("the trees of " + tag + " do not hold " + std::to_string(files) + " files");
        const double b = median(bare);
        reference("bare_limit_" + tag, ms(b),
                  "walk " + ms(median(walk)) + " + " + count(long(last.listings)) + " listings fetched and parsed " +
                      ms(b - median(walk)) + ", " + std::to_string(listingsAtOnce) +
                      " at once over kept-alive connections; median of " + std::to_string(repeats));
        if (!runner) {
            notBuilt("no_change_cycle_" + tag);
            continue;
        }
        const double c = median(cycles);
        reference("veltra_client_listings_" + tag, ms(median(clientListings)),
                  "the same listings through TahoeClient alone, one after another");
        figure("no_change_cycle_" + tag, ms(c) + ", " + pairs.text(), "1.5 × bare " + ms(b), pairs.median(), 1.5,
               true);
        points.push_back({files, b, c});
    }
    // Linear growth: from each size to the next, the cost per file of the cycle against the same
    // for the bare limit (linear by construction); the worst step is the figure.
    for (std::size_t i = 1; i < points.size(); ++i) {
        const auto &lo = points[i - 1], &hi = points[i];
        const double n = double(hi.files) / lo.files;
        const double cycleGrowth = (hi.cycle / lo.cycle) / n;
        const double bareGrowth = (hi.bare / lo.bare) / n;
        const double nlogn = std::log(double(hi.files)) / std::log(double(lo.files));
        figure("cycle_cost_per_file_growth_" + count(lo.files) + "_to_" + count(hi.files),
               fmt(cycleGrowth) + " × (bare limit: " + fmt(bareGrowth) + " ×)",
               "n log n growth " + fmt(nlogn) + " × the bare limit's", cycleGrowth / bareGrowth, nlogn, true);
    }
}

// ---- 2. the manifest ----------------------------------------------------------

void manifestScenario(const Options &o)
{
    if (!manifestBenchAvailable()) {
        notBuilt("manifest");
        return;
    }
    const auto r = measureManifest(o.work + "/manifest", o.manifestEntries);
    const std::string tag = count(o.manifestEntries) + "_entries";
    reference("manifest_file_size_" + tag, mib(double(r.fileBytes)), count(r.fileBytes) + " bytes");
    // A tenth of a second each way is the goal the engine was given for 100,000 entries.
    const double limit = 0.1 * o.manifestEntries / 100000.0;
    figure("manifest_load_" + tag, ms(r.loadSeconds), ms(limit), r.loadSeconds / limit, 1.0, true);
    figure("manifest_save_" + tag, ms(r.saveSeconds), ms(limit), r.saveSeconds / limit, 1.0, true);
    reference("manifest_reference_parse_" + tag, ms(r.referenceParseSeconds),
              "nlohmann SAX parse of the same file, no structure built");
}

// ---- 3. one large file ----------------------------------------------------------

void largeScenario(const Options &o)
{
    const std::string dir = o.work + "/large";
    // A work folder left by an earlier run keeps its big file, never its grid or its clients'
    // records: with them the cycles would find nothing to move.
    removeTree(dir + "/node");
    for (int round = 0; round < o.pairs; ++round)
        for (const char *side : {"/client-up-", "/client-down-"})
            removeTree(dir + side + std::to_string(round));
    StandinNode node(o.tahoe, dir + "/node");
    node.start();
    const double bytes = double(o.largeMiB) * 1024 * 1024;
    const std::string name = "big.bin";
    const std::string source = dir + "/src/" + name;
    if (!fs::exists(source) || double(fs::file_size(source)) != bytes)
        writeBigFile(source, std::int64_t(bytes));
    const std::string sizeTag = o.largeMiB % 1024 == 0 ? std::to_string(o.largeMiB / 1024) + "GiB"
                                                        : std::to_string(o.largeMiB) + "MiB";
    if (!EngineRunner::available()) {
        notBuilt("veltra_upload_" + sizeTag);
        return;
    }

    // curl against the same node: the stand-in's own speed, and the reference for Veltra.
    const auto url = [&](const std::string &folder) { return q(node.baseUrl() + node.path(folder, name)); };
    std::vector<double> curlUps, curlDowns, veltraUps, veltraDowns, nodeCpuUp, nodeCpuDown;
    PairRatios upRatios, downRatios;
    const pid_t self = pid_t(Platform::currentProcessId());
    long idleKiB = 0, peakUpKiB = 0, peakDownKiB = 0;
    for (int round = 0; round < o.pairs; ++round) {
        const std::string tag = std::to_string(round);
        const auto curlUp = [&] {
            const double cpu0 = cpuSeconds(node.pid());
            curlUps.push_back(timeCurl({"-sS", "--fail", "-H", "Expect:", "-o", "/dev/null", "-T", q(source),
                                        url("curl-large-" + tag)}));
            nodeCpuUp.push_back((cpuSeconds(node.pid()) - cpu0) / curlUps.back());
        };
        const auto curlDown = [&] {
            const std::string out = dir + "/curl-down.bin";
            const double cpu0 = cpuSeconds(node.pid());
            curlDowns.push_back(timeCurl({"-sS", "--fail", "-o", q(out), url("curl-large-" + tag)}));
            nodeCpuDown.push_back((cpuSeconds(node.pid()) - cpu0) / curlDowns.back());
            if (double(fs::file_size(out)) != bytes)
                throw std::runtime_error("curl fetched a file of the wrong size");
            fs::remove(out);
        };
        const std::string folder = "veltra-large-" + tag;
        const std::string up = dir + "/up-" + tag;
        const std::string down = dir + "/down-" + tag;
        const auto veltraUp = [&] {
            removeTree(up);
            fs::create_directories(up);
            fs::create_hard_link(source, up + "/" + name);
            EngineRunner runner(node.baseUrl(), node.nodeDir(), dir + "/client-up-" + tag, up, folder);
            runner.touchClient();
            const long idle = procStatusKiB(self, "VmRSS");
            resetPeakRss();
            const auto c = runner.cycle();
            const long peak = procStatusKiB(self, "VmHWM");
            if (c.uploads != 1)
                throw std::runtime_error("the upload cycle did not upload the file");
            veltraUps.push_back(c.seconds);
            idleKiB = std::max(idleKiB, idle);
            peakUpKiB = std::max(peakUpKiB, peak - idle);
        };
        const auto veltraDown = [&] {
            removeTree(down);
            fs::create_directories(down);
            EngineRunner runner(node.baseUrl(), node.nodeDir(), dir + "/client-down-" + tag, down, folder);
            runner.touchClient();
            const long idle = procStatusKiB(self, "VmRSS");
            resetPeakRss();
            const auto c = runner.cycle();
            const long peak = procStatusKiB(self, "VmHWM");
            if (c.downloads != 1 || double(fs::file_size(down + "/" + name)) != bytes)
                throw std::runtime_error("the download cycle did not fetch the whole file");
            veltraDowns.push_back(c.seconds);
            peakDownKiB = std::max(peakDownKiB, peak - idle);
        };
        runUpAndDown(round, curlUp, veltraUp, curlDown, veltraDown);
        upRatios.ratios.push_back(curlUps.back() / veltraUps.back());
        downRatios.ratios.push_back(curlDowns.back() / veltraDowns.back());
        removeTree(up);
        removeTree(down);
    }
    const std::string pairs = "median of " + std::to_string(o.pairs) + " alternated pairs";
    reference("curl_upload_" + sizeTag, throughput(bytes, median(curlUps)),
              "stand-in node used " + fmt(median(nodeCpuUp) * 100, 0) + " % of a core; " + pairs);
    reference("curl_download_" + sizeTag, throughput(bytes, median(curlDowns)),
              "stand-in node used " + fmt(median(nodeCpuDown) * 100, 0) + " % of a core; " + pairs);
    figure("veltra_upload_" + sizeTag, throughput(bytes, median(veltraUps)) + ", " + upRatios.text(),
           "0.8 × curl " + throughput(bytes, median(curlUps)), upRatios.median(), 0.8, false);
    figure("veltra_download_" + sizeTag, throughput(bytes, median(veltraDowns)) + ", " + downRatios.text(),
           "0.8 × curl " + throughput(bytes, median(curlDowns)), downRatios.median(), 0.8, false);
    reference("veltra_idle_rss", mib(idleKiB * 1024.0), "this process before the transfers");
    figure("veltra_upload_peak_rss_over_idle", mib(peakUpKiB * 1024.0), "64 MiB", peakUpKiB / 65536.0, 1.0, true);
    figure("veltra_download_peak_rss_over_idle", mib(peakDownKiB * 1024.0), "64 MiB", peakDownKiB / 65536.0, 1.0,
           true);
}

// ---- 4. many small files ----------------------------------------------------------

void smallScenario(const Options &o)
{
    const std::string dir = o.work + "/small";
    StandinNode node(o.tahoe, dir + "/node");
    node.start();
    const auto keys = treeKeys(o.smallFiles);
    const std::string source = dir + "/src";
    removeTree(source);
    writeTree(source, keys, 1024);
    const std::string tag = count(o.smallFiles) + "_files_1KiB";
    if (!EngineRunner::available()) {
        notBuilt("veltra_first_sync_upload_" + tag);
        return;
    }

    // curl with the engine's concurrency: that many processes at once, each one kept-alive
    // connection through its share of the files.
    const auto curlRun = [&](const std::string &folder, const std::string &root, bool upload) {
        std::vector<QStringList> runs;
        for (int i = 0; i < transfersAtOnce; ++i) {
            const std::string config = dir + "/curl-" + (upload ? "up-" : "down-") + std::to_string(i) + ".cfg";
            writeCurlConfig(config, node, folder, keys, root, upload, std::size_t(i), std::size_t(transfersAtOnce));
            runs.push_back(upload ? QStringList{"-sS", "--fail", "-o", "/dev/null", "-K", q(config)}
                                  : QStringList{"-sS", "--fail", "--create-dirs", "-K", q(config)});
        }
        return timeCurls(runs);
    };
    std::vector<double> curlUps, curlDowns, veltraUps, veltraDowns;
    PairRatios upRatios, downRatios;
    for (int round = 0; round < o.pairs; ++round) {
        const std::string r = std::to_string(round);
        const std::string curlFolder = "curl-small-" + r;
        const std::string curlOut = dir + "/curl-down-" + r;
        const std::string folder = "veltra-small-" + r;
        const std::string up = dir + "/up-" + r;
        const std::string down = dir + "/down-" + r;
        const auto curlUp = [&] { curlUps.push_back(curlRun(curlFolder, source, true)); };
        const auto curlDown = [&] {
            removeTree(curlOut);
            curlDowns.push_back(curlRun(curlFolder, curlOut, false));
            if (fileCount(curlOut) != keys.size())
                throw std::runtime_error("curl did not fetch every file");
            removeTree(curlOut);
        };
        const auto veltraUp = [&] {
            removeTree(up);
            fs::copy(source, up, fs::copy_options::recursive);
            EngineRunner runner(node.baseUrl(), node.nodeDir(), dir + "/client-up-" + r, up, folder);
            const auto c = runner.cycle();
            veltraUps.push_back(c.seconds);
            if (c.uploads < std::min<int>(50, o.smallFiles))
                throw std::runtime_error("the upload cycle did not upload the files");
            const auto again = runner.cycle();
            if (again.transfers())
                std::fprintf(stderr, "  warning: the cycle after the first upload moved %d files\n", again.transfers());
        };
        const auto veltraDown = [&] {
            removeTree(down);
            fs::create_directories(down);
            EngineRunner runner(node.baseUrl(), node.nodeDir(), dir + "/client-down-" + r, down, folder);
            veltraDowns.push_back(runner.cycle().seconds);
            if (fileCount(down) != keys.size())
                throw std::runtime_error("the download cycle did not fetch every file");
        };
        runUpAndDown(round, curlUp, veltraUp, curlDown, veltraDown);
        upRatios.ratios.push_back(curlUps.back() / veltraUps.back());
        downRatios.ratios.push_back(curlDowns.back() / veltraDowns.back());
        removeTree(up);
        removeTree(down);
    }
    const std::string how = std::to_string(transfersAtOnce) + " kept-alive connection" +
                            (transfersAtOnce > 1 ? "s at once" : "") + "; median of " + std::to_string(o.pairs) +
                            " alternated pairs";
    reference("curl_upload_" + tag, rate(keys.size(), median(curlUps)), how);
    reference("curl_download_" + tag, rate(keys.size(), median(curlDowns)), how);
    figure("veltra_first_sync_upload_" + tag, rate(keys.size(), median(veltraUps)) + ", " + upRatios.text(),
           "0.8 × curl " + rate(keys.size(), median(curlUps)), upRatios.median(), 0.8, false);
    figure("veltra_first_sync_download_" + tag, rate(keys.size(), median(veltraDowns)) + ", " + downRatios.text(),
           "0.8 × curl " + rate(keys.size(), median(curlDowns)), downRatios.median(), 0.8, false);
}

// ---- 5. the idle program ------------------------------------------------------------

// Starts the built program, offscreen, with a configured profile that finds the gateway
// already running, and waits until its first cycle has ended (the manifest is written).
static pid_t startVeltra(const Options &o, const std::string &dir, StandinNode &node, const std::string &local,
                  const std::string &folder, int interval, QProcess &veltra)
{
    const std::string config = dir + "/config";
    fs::create_directories(config + "/Veltra");
    nlohmann::json settings = {
        {"local_directory", local},
        {"gateway_url", node.baseUrl()},
        {"tahoe_folder", folder},
        {"gateway_data_dir", node.nodeDir()},
        {"auto_start_gateway", false},
        {"sync_interval_seconds", interval},
        {"introducer_furl", "pb://bench@127.0.0.1:1/x"},
        {"shares_needed", 1},
        {"shares_happy", 1},
        {"shares_total", 1},
    };
    std::ofstream(config + "/Veltra/settings.json") << settings.dump(2) << "\n";

    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), q(config));
    env.insert(QStringLiteral("XDG_DATA_HOME"), q(dir + "/data"));
    env.insert(QStringLiteral("HOME"), q(dir + "/home"));
    fs::create_directories(dir + "/home");
    veltra.setProcessEnvironment(env);
    veltra.setStandardOutputFile(q(dir + "/veltra.out"));
    veltra.setStandardErrorFile(q(dir + "/veltra.err"));
    veltra.start(q(o.veltra), {});
    if (!veltra.waitForStarted(-1))
        throw std::runtime_error("cannot start " + o.veltra);
    const pid_t pid = pid_t(veltra.processId());

    const std::string manifest = node.nodeDir() + "/sync_manifest.json";
    const double deadline = now() + 600;
    while (!fs::exists(manifest)) {
        if (veltra.state() == QProcess::NotRunning || now() > deadline) {
            veltra.kill();
            throw std::runtime_error("veltra did not finish its first cycle (see " + dir + "/veltra.err)");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return pid;
}

void idleScenario(const Options &o)
{
    if (!fs::exists(o.veltra)) {
        reference("idle_cpu", "not measured", "no program at " + o.veltra);
        return;
    }
    const std::string dir = o.work + "/idle-" + std::to_string(o.idleFiles);
    StandinNode node(o.tahoe, dir + "/node");
    node.start();
    const std::string local = dir + "/local";
    const std::string folder = "idle";
    preparedTree(node, local, folder, o.idleFiles, 64);
    fs::remove(node.nodeDir() + "/sync_manifest.json");

    QProcess veltra;
    const pid_t pid = startVeltra(o, dir, node, local, folder, o.idleInterval, veltra);
    const double firstCycleCpu = cpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double cpu0 = cpuSeconds(pid), t0 = now();
    const auto errBefore = fs::file_size(dir + "/veltra.err");
    while (now() - t0 < o.idleSeconds) {
        if (veltra.state() == QProcess::NotRunning)
            throw std::runtime_error("veltra ended during the idle run (see " + dir + "/veltra.err)");
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    const double cpu1 = cpuSeconds(pid), t1 = now();
    const long rss = procStatusKiB(pid, "VmRSS"), hwm = procStatusKiB(pid, "VmHWM");

    // The debug log tells how many requests and transfers the idle cycles made.
    std::ifstream err(dir + "/veltra.err");
    err.seekg(std::streamoff(errBefore));
    std::string line;
    int gets = 0, writes = 0, syncErrors = 0;
    while (std::getline(err, line)) {
        gets += line.rfind("[tahoe] GET ", 0) == 0;
        writes += line.rfind("[tahoe] PUT ", 0) == 0 || line.rfind("[tahoe] DELETE ", 0) == 0;
        syncErrors += line.rfind("[sync] error", 0) == 0;
    }

    Platform::askToEnd(pid);
    if (!veltra.waitForFinished(20000))
        veltra.kill();

    const double span = t1 - t0;
    const double share = (cpu1 - cpu0) / span;
    reference("idle_first_cycle_cpu", fmt(firstCycleCpu) + " CPU s", "start-up and the first cycle over " +
                                                                          count(o.idleFiles) + " files");
    figure("idle_cpu_" + count(o.idleFiles) + "_files_" + std::to_string(o.idleInterval) + "s_interval",
           fmt(share * 100, 3) + " % of one core (" + fmt(cpu1 - cpu0) + " CPU s over " + fmt(span, 0) + " s)",
           "1 % of one core", share * 100, 1.0, true);
    reference("idle_rss", mib(rss * 1024.0), "peak " + mib(hwm * 1024.0) + "; " + std::to_string(gets) +
                                                 " listings, " + std::to_string(writes) + " writes, " +
                                                 std::to_string(syncErrors) + " failed cycles while idle");
    if (syncErrors || writes)
        throw std::runtime_error("the idle run was not idle (see " + dir + "/veltra.err)");
}

// ---- 7. a save on its way to the grid --------------------------------------------

void liveScenario(const Options &o)
{
    if (!fs::exists(o.veltra)) {
        reference("save_to_grid", "not measured", "no program at " + o.veltra);
        return;
    }
    const std::string tag = count(o.liveFiles) + "_files";
    const std::string dir = o.work + "/live-" + std::to_string(o.liveFiles);
    StandinNode node(o.tahoe, dir + "/node");
    node.start();
    const std::string local = dir + "/local";
    const std::string folder = "live";
    preparedTree(node, local, folder, o.liveFiles, 64);
    fs::remove(node.nodeDir() + "/sync_manifest.json");

    QProcess veltra;
    const pid_t pid = startVeltra(o, dir, node, local, folder, o.liveInterval, veltra);
    std::this_thread::sleep_for(std::chrono::seconds(2)); // the first cycle's own writes settle
    const std::string manifest = node.nodeDir() + "/sync_manifest.json";
    const auto keys = treeKeys(o.liveFiles);
    PlainClient client(node.port());

    std::vector<double> latencies, cpus;
    for (int save = 0; save < o.saves; ++save) {
        // A save of a file deep in the tree, each one different in size and content.
        const std::string key = keys[std::size_t(save) * 7919 % keys.size()];
        const std::string content(std::size_t(100 + save), char('a' + save % 26));
        const auto manifestBefore = fs::last_write_time(manifest);
        const double cpu0 = cpuSeconds(pid), t0 = now();
        std::ofstream(local + "/" + key, std::ios::trunc) << content;
        double t1 = 0;
        while (true) {
            if (now() - t0 > 60 || veltra.state() == QProcess::NotRunning)
                throw std::runtime_error("save " + std::to_string(save) + " never reached the grid (see " + dir +
                                         "/veltra.err)");
            try {
                if (client.get(node.path(folder, key)) == content) {
                    t1 = now();
                    break;
                }
            } catch (const std::exception &) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The cycle ends by saving the manifest; its CPU counts to the save.
        while (fs::last_write_time(manifest) == manifestBefore && now() - t1 < 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cpus.push_back(cpuSeconds(pid) - cpu0);
        latencies.push_back(t1 - t0);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
    }
    Platform::askToEnd(pid);
    if (!veltra.waitForFinished(20000))
        veltra.kill();

    std::vector<double> sorted = latencies;
    std::sort(sorted.begin(), sorted.end());
    const double p95 = sorted[std::min(sorted.size() - 1, std::size_t(std::ceil(0.95 * double(sorted.size()))) - 1)];
    const std::string what = std::to_string(o.saves) + " saves, " + std::to_string(o.liveInterval) + " s interval";
    figure("save_to_grid_p95_" + tag, ms(p95) + " (median " + ms(median(latencies)) + ", max " + ms(sorted.back()) +
                                          "; " + what + ")",
           "2 s", p95 / 2.0, 1.0, true);
    std::vector<double> sortedCpu = cpus;
    std::sort(sortedCpu.begin(), sortedCpu.end());
    figure("save_cpu_" + tag, ms(median(cpus)) + " CPU per save (max " + ms(sortedCpu.back()) + ")", "100 ms",
           median(cpus) / 0.1, 1.0, true);
}

} // namespace bench
