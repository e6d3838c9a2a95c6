#pragma once

#include <string>

namespace bench {

struct ManifestResult {
    double loadSeconds = 0;
    double saveSeconds = 0;
    double referenceParseSeconds = 0;
    long long fileBytes = 0;
};

bool manifestBenchAvailable();
// Saves and loads a manifest of `entries` keys shaped like a nested tree's (median of 5 each).
ManifestResult measureManifest(const std::string &dir, int entries);

} // namespace bench
