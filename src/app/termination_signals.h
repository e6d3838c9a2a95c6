#pragma once

#include <QObject>

class QSocketNotifier;

namespace veltra {

// Turns SIGTERM and SIGINT into a Qt signal on the event loop (self-pipe), so a logout or
// `kill` runs the same orderly quit as the tray's Quit instead of orphaning the gateway.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested(int signalNumber);

private:
    void _drain();

    QSocketNotifier *_notifier = nullptr;
};

} // namespace veltra
