#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

// The pace of a real gateway, so benchmarks can show what serving several
// requests at once gains without a real grid: every request served costs a
// fixed time plus a time per MiB moved, and at most `concurrency` of them are
// served at once; the others wait their turn, in the order they came. With
// zeros everywhere it costs nothing and lets every request through.
class GatewayModel {
public:
    GatewayModel(int msPerRequest, int msPerMib, int concurrency);

    // A request's place among those being served; the place is free again
    // when the last copy goes (a streamed answer keeps one until its end).
    class Turn {
    public:
        explicit Turn(GatewayModel &model) : _model(model) {}
        ~Turn() { _model.leave(); }
        Turn(const Turn &) = delete;
        Turn &operator=(const Turn &) = delete;

    private:
        GatewayModel &_model;
    };

    // Blocks until the request may be served (null when there is no limit).
    std::shared_ptr<Turn> enter();
    // Sleep for the fixed part, and for moving `bytes`.
    void requestCost() const;
    void transferCost(std::uint64_t bytes) const;

private:
    void leave();

    const int _msPerRequest;
    const int _msPerMib;
    const int _concurrency;
    std::mutex _mutex;
    std::condition_variable _turnFree;
    std::uint64_t _nextTicket = 0;
    std::uint64_t _left = 0;
};
