#include "app/termination_signals.h"

#include "core/platform.h"

#include <QSocketNotifier>

namespace veltra {

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    const int fd = Platform::catchTerminationSignals();
    if (fd < 0)
        return;
    _notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &TerminationSignals::_drain);
}

TerminationSignals::~TerminationSignals()
{
    Platform::releaseTerminationSignals();
}

void TerminationSignals::_drain()
{
    for (int signalNumber : Platform::takeTerminationSignals())
        emit terminationRequested(signalNumber);
}

} // namespace veltra
