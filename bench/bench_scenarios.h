#pragma once

#include <string>
#include <vector>

namespace bench {

struct Options {
    std::string work;
    std::string tahoe;
    std::string veltra;
    std::vector<int> sizes{1000, 10000, 100000};
    int repeats = 5;
    int pairs = 4; // curl/Veltra pairs of `large` and `small`, in alternating order
    int manifestEntries = 100000;
    long long largeMiB = 1024;
    int smallFiles = 10000;
    double idleSeconds = 300;
    int idleInterval = 30;
    int idleFiles = 10000;
    // Several transfers at once: the numbers compared, the files of the first sync, the
    // stand-in's gateway model, and the size of each of the large files moved side by side.
    std::vector<int> transfers{1, 2, 4, 8};
    int parallelFiles = 400;
    int gatewayMs = 100;
    int gatewayConcurrency = 4;
    long long parallelMiB = 256;
    // A save on its way to the grid through the running program.
    int liveFiles = 10000;
    int liveInterval = 60;
    int saves = 20;
};

void cycleScenario(const Options &o);
void manifestScenario(const Options &o);
void largeScenario(const Options &o);
void smallScenario(const Options &o);
void idleScenario(const Options &o);
void parallelScenario(const Options &o);
void liveScenario(const Options &o);

} // namespace bench
