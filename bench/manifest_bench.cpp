#include "manifest_bench.h"

#include "bench_support.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#if __has_include("services/sync/sync_manifest.h")
#define VELTRA_BENCH_MANIFEST 1
#include "services/sync/sync_manifest.h"
#endif

using namespace veltra;

namespace fs = std::filesystem;

namespace bench {

#ifdef VELTRA_BENCH_MANIFEST

namespace {
SyncManifest timedLoad(const QString &path, const SyncManifest::FolderPair &pair, double *seconds)
{
    const double start = now();
    SyncManifest manifest = SyncManifest::load(path, pair);
    *seconds = now() - start;
    return manifest;
}

double timedSave(SyncManifest &manifest)
{
    const double start = now();
    manifest.save();
    return now() - start;
}

// Parses without building anything: the floor for reading the same text.
struct NullReader : nlohmann::json_sax<nlohmann::json> {
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t &) override { return true; }
    bool string(string_t &) override { return true; }
    bool binary(binary_t &) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool key(string_t &) override { return true; }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }
};
} // namespace

bool manifestBenchAvailable() { return true; }

ManifestResult measureManifest(const std::string &dir, int entries)
{
    fs::create_directories(dir);
    const QString path = QString::fromStdString(dir + "/sync_manifest.json");
    const SyncManifest::FolderPair pair{QString::fromStdString(dir + "/local"), QStringLiteral("Veltra")};
    const auto keys = treeKeys(entries);
    ManifestResult r;

    std::vector<double> saves, loads, parses;
    for (int round = 0; round < 5; ++round) {
        // Each round saves a manifest built as a cycle builds it, then loads it back.
        SyncManifest manifest(path, pair);
        // Records of both sides, as a cycle leaves them: a local version and a capability digest.
        for (int i = 0; i < entries; ++i) {
            const LocalVersion local{1797335194 + i, 123456789, 4096 + i, quint64(9000000 + i)};
            const QByteArray remote = QByteArray::number(i).toHex().leftJustified(16, '0');
            manifest.put(QString::fromStdString(keys[std::size_t(i)]), SyncManifest::Record{local.seconds, local, remote});
        }
        saves.push_back(timedSave(manifest));

        double loadSeconds = 0;
        const auto loaded = timedLoad(path, pair, &loadSeconds);
        if (loaded.size() != entries)
            throw std::runtime_error("the manifest did not load back whole");
        loads.push_back(loadSeconds);

        const double start = now();
        std::ifstream in(dir + "/sync_manifest.json", std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        NullReader reader;
        nlohmann::json::sax_parse(text, &reader);
        parses.push_back(now() - start);
    }
    r.saveSeconds = median(saves);
    r.loadSeconds = median(loads);
    r.referenceParseSeconds = median(parses);
    r.fileBytes = static_cast<long long>(fs::file_size(dir + "/sync_manifest.json"));
    return r;
}

#else

bool manifestBenchAvailable() { return false; }

ManifestResult measureManifest(const std::string &, int)
{
    throw std::runtime_error("the sync manifest is not built yet");
}

#endif

} // namespace bench
