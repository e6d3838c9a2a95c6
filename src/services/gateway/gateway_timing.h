#pragma once

#include <chrono>

namespace veltra {

// The gateway managers' waits. The defaults are the program's; tests pass short ones.
struct GatewayTiming {
    // How long a launched gateway may take to answer.
    std::chrono::milliseconds startDeadline = std::chrono::seconds(60);
    // Pause before each probe while waiting for it.
    std::chrono::milliseconds probePause = std::chrono::seconds(2);
    // A probe's limit for opening the connection and sending the request…
    std::chrono::milliseconds probeConnectLimit = std::chrono::seconds(3);
    // …and then for the reply's status line and headers.
    std::chrono::milliseconds probeReplyLimit = std::chrono::seconds(3);
    // How long a launched gateway may take to exit after SIGTERM before it is killed.
    std::chrono::milliseconds stopLimit = std::chrono::seconds(10);
    // The pause before starting again a gateway that stopped on its own; it doubles with each
    // death in a row, up to the cap.
    std::chrono::milliseconds restartPause = std::chrono::seconds(1);
    std::chrono::milliseconds restartPauseCap = std::chrono::seconds(60);
    // A gateway that dies sooner than this after its start died quickly; five such deaths in
    // a row and it is not started again.
    std::chrono::milliseconds quickDeath = std::chrono::seconds(60);
    // One that ran this long before dying starts the pauses over from the first.
    std::chrono::milliseconds steadyRun = std::chrono::minutes(10);
};

} // namespace veltra
