#pragma once

#include <chrono>

// The gateway managers' waits. The defaults are the program's; tests pass short ones.
struct GatewayTiming {
    // How long a launched gateway may take to answer.
    std::chrono::milliseconds startDeadline = std::chrono::seconds(60);
    // Pause before each probe while waiting for it.
    std::chrono::milliseconds probePause = std::chrono::seconds(2);
    // A probe's limit for opening the connection and sending the request…
    std::chrono::milliseconds probeConnectLimit = std::chrono::seconds(3);
    // …and then for the answer's status line and headers.
    std::chrono::milliseconds probeAnswerLimit = std::chrono::seconds(3);
};
