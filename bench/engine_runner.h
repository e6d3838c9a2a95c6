#pragma once

#include <memory>
#include <string>

namespace bench {

// What one engine cycle did, counted from its activity log.
struct CycleOutcome {
    double seconds = 0;
    int uploads = 0;
    int downloads = 0;
    int deletes = 0;
    int errors = 0;
    std::string firstError;
    int transfers() const { return uploads + downloads + deletes; }
};

// One TahoeClient and one SyncEngine over a local folder and a remote folder, the way the
// program wires them; every cycle is one start() awaited to its end, then stop().
class EngineRunner {
public:
    // `clientDir` plays the node directory: it gets the node's alias file and keeps the manifest.
    EngineRunner(const std::string &gatewayUrl, const std::string &nodeDir, const std::string &clientDir,
                 const std::string &localDir, const std::string &folder);
    ~EngineRunner();
    static bool available();

    // How many transfers the engine's cycles run at once (the engine's own number otherwise).
    void setTransfersAtOnce(int count);
    // Throws when the cycle ends in an error.
    CycleOutcome cycle();
    // A listing of the remote folder through the client (warms the HTTP client up).
    void touchClient();
    // Every remote folder listed through the client alone, one after another; returns seconds.
    double listTree();

private:
    struct Parts;
    std::unique_ptr<Parts> _p;
};

} // namespace bench
