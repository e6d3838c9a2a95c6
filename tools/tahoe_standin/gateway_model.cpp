#include "gateway_model.h"

#include <chrono>
#include <thread>

GatewayModel::GatewayModel(int msPerRequest, int msPerMib, int concurrency)
    : _msPerRequest(msPerRequest), _msPerMib(msPerMib), _concurrency(concurrency)
{
}

std::shared_ptr<GatewayModel::Turn> GatewayModel::enter()
{
    if (_concurrency <= 0)
        return nullptr;
    std::unique_lock lock(_mutex);
    // Tickets in order of arrival: ticket t is served once all but `concurrency - 1`
    // of the requests before it have left.
    const std::uint64_t ticket = _nextTicket++;
    _turnFree.wait(lock, [&] { return ticket < _left + std::uint64_t(_concurrency); });
    return std::make_shared<Turn>(*this);
}

void GatewayModel::leave()
{
    {
        std::lock_guard lock(_mutex);
        ++_left;
    }
    _turnFree.notify_all();
}

void GatewayModel::requestCost() const
{
    if (_msPerRequest > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(_msPerRequest));
}

void GatewayModel::transferCost(std::uint64_t bytes) const
{
    if (_msPerMib <= 0 || bytes == 0)
        return;
    const double micros = double(_msPerMib) * 1000.0 * double(bytes) / double(1 << 20);
    std::this_thread::sleep_for(std::chrono::microseconds(std::uint64_t(micros)));
}
