// Veltra's benchmarks. Each scenario starts its own stand-in node, measures Veltra and the
// reference it is held against in the same run, and prints one line per figure:
//   name: value (limit: …, ratio: …) ok|MISSED
// bench/run.sh builds everything and runs every scenario, each in a process of its own.

#include "bench_scenarios.h"
#include "bench_support.h"

#include "core/debug_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <iostream>

using namespace veltra;

namespace {

void usage()
{
    std::fputs(
        "usage: veltra_bench SCENARIO [options]\n"
        "scenarios:\n"
        "  cycle     no-change cycle over nested trees against the bare limit (walk + listings)\n"
        "  manifest  load and save of a manifest of --manifest-entries entries\n"
        "  large     upload and download of one --large-mib file against curl, peak memory\n"
        "  small     first sync of --small-files files of 1 KiB both ways against curl\n"
        "  idle      CPU and memory of a running `veltra` over --duration seconds\n"
        "  parallel  first sync of --parallel-files files of 1 KiB with each of --transfers at once against\n"
        "            the stand-in's gateway model; memory of that many --parallel-mib files at once\n"
        "  live      a save in a running `veltra` until it is on the grid: latency and CPU per save\n"
        "options:\n"
        "  --work DIR              scratch folder (default: ./bench-work)\n"
        "  --sizes N,N,…           cycle tree sizes (default: 1000,10000,100000)\n"
        "  --repeats N             measured cycles per size (default: 5)\n"
        "  --pairs N               curl/Veltra pairs of large and small, order alternated (default: 4)\n"
        "  --manifest-entries N    (default: 100000)\n"
        "  --large-mib N           (default: 1024)\n"
        "  --small-files N         (default: 10000)\n"
        "  --duration S            idle measurement in seconds (default: 300)\n"
        "  --interval S            sync interval of the idle run (default: 30)\n"
        "  --idle-files N          files of the idle run (default: 10000)\n"
        "  --transfers N,N,…       transfers at once compared by `parallel` (default: 1,2,4,8)\n"
        "  --parallel-files N      (default: 400; one at a time costs the model's time per file)\n"
        "  --gateway-ms MS         the gateway model's time per request (default: 100)\n"
        "  --gateway-concurrency N requests the gateway model serves at once (default: 4)\n"
        "  --parallel-mib N        size of each large file moved at once (default: 256)\n"
        "  --live-files N          files of the live run (default: 10000)\n"
        "  --live-interval S       sync interval of the live run (default: 60)\n"
        "  --saves N               saves timed by the live run (default: 20)\n"
        "  --tahoe PATH            the stand-in node (default: the one built with this program)\n"
        "  --veltra PATH           the program for `idle` (default: the built veltra)\n",
        stderr);
}

std::vector<int> parseSizes(const QString &text)
{
    std::vector<int> sizes;
    for (const auto &part : text.split(QLatin1Char(','), Qt::SkipEmptyParts))
        sizes.push_back(part.toInt());
    return sizes;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    auto args = app.arguments().mid(1);
    if (args.isEmpty() || args.first().startsWith(QLatin1Char('-'))) {
        usage();
        return 2;
    }
    const QString scenario = args.takeFirst();

    bench::Options o;
    o.tahoe = VELTRA_TAHOE_STANDIN;
#ifdef VELTRA_PROGRAM
    o.veltra = VELTRA_PROGRAM;
#else
    o.veltra = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../src/veltra")).toStdString();
#endif
    o.work = QDir::current().filePath(QStringLiteral("bench-work")).toStdString();
    for (int i = 0; i < args.size(); ++i) {
        const QString a = args[i];
        const auto value = [&]() -> QString {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "%s needs a value\n", qPrintable(a));
                std::exit(2);
            }
            return args[++i];
        };
        if (a == QLatin1String("--work"))
            o.work = QFileInfo(value()).absoluteFilePath().toStdString();
        else if (a == QLatin1String("--sizes"))
            o.sizes = parseSizes(value());
        else if (a == QLatin1String("--repeats"))
            o.repeats = value().toInt();
        else if (a == QLatin1String("--pairs"))
            o.pairs = std::max(1, value().toInt());
        else if (a == QLatin1String("--manifest-entries"))
            o.manifestEntries = value().toInt();
        else if (a == QLatin1String("--large-mib"))
            o.largeMiB = value().toLongLong();
        else if (a == QLatin1String("--small-files"))
            o.smallFiles = value().toInt();
        else if (a == QLatin1String("--duration"))
            o.idleSeconds = value().toDouble();
        else if (a == QLatin1String("--interval"))
            o.idleInterval = value().toInt();
        else if (a == QLatin1String("--idle-files"))
            o.idleFiles = value().toInt();
        else if (a == QLatin1String("--live-files"))
            o.liveFiles = value().toInt();
        else if (a == QLatin1String("--live-interval"))
            o.liveInterval = value().toInt();
        else if (a == QLatin1String("--saves"))
            o.saves = value().toInt();
        else if (a == QLatin1String("--transfers"))
            o.transfers = parseSizes(value());
        else if (a == QLatin1String("--parallel-files"))
            o.parallelFiles = value().toInt();
        else if (a == QLatin1String("--gateway-ms"))
            o.gatewayMs = value().toInt();
        else if (a == QLatin1String("--gateway-concurrency"))
            o.gatewayConcurrency = value().toInt();
        else if (a == QLatin1String("--parallel-mib"))
            o.parallelMiB = value().toLongLong();
        else if (a == QLatin1String("--tahoe"))
            o.tahoe = QFileInfo(value()).absoluteFilePath().toStdString();
        else if (a == QLatin1String("--veltra"))
            o.veltra = QFileInfo(value()).absoluteFilePath().toStdString();
        else {
            usage();
            return 2;
        }
    }

    try {
        QDir().mkpath(QString::fromStdString(o.work));
        // The program keeps its debug log in a file; here the terminal is left to the figures.
        DebugLog::setEcho(false);
        DebugLog::setFile(QString::fromStdString(o.work + "/veltra-debug.log"));
        if (scenario == QLatin1String("cycle"))
            bench::cycleScenario(o);
        else if (scenario == QLatin1String("manifest"))
            bench::manifestScenario(o);
        else if (scenario == QLatin1String("large"))
            bench::largeScenario(o);
        else if (scenario == QLatin1String("small"))
            bench::smallScenario(o);
        else if (scenario == QLatin1String("idle"))
            bench::idleScenario(o);
        else if (scenario == QLatin1String("parallel"))
            bench::parallelScenario(o);
        else if (scenario == QLatin1String("live"))
            bench::liveScenario(o);
        else {
            usage();
            return 2;
        }
    } catch (const std::exception &e) {
        std::fprintf(stderr, "veltra_bench %s: %s\n", qPrintable(scenario), e.what());
        return 1;
    }
    return bench::anyGoalMissed() ? 3 : 0;
}
