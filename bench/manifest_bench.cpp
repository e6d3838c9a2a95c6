#include "manifest_bench.h"

#include <stdexcept>

namespace bench {

bool manifestBenchAvailable() { return false; }

ManifestResult measureManifest(const std::string &, int)
{
    throw std::runtime_error("the sync manifest is not built yet");
}

} // namespace bench
