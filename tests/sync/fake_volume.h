#pragma once

#include "core/veltra_error.h"
#include "services/sync/local_volume.h"

#include <QSet>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

using namespace veltra;

// A disk with the traits a test gives it; names in `refused` it will not hold. Its flushes
// make nothing durable; a test can hold them at a gate or make them fail.
class FakeVolume : public LocalVolume {
public:
    explicit FakeVolume(Traits traits) : traits(traits) {}

    Traits traits;
    QSet<QString> refused;
    int probes = 0;
    QStringList namesTried; // every name refusal() was asked about, in order

    Traits probe(const QString &) override
    {
        ++probes;
        return traits;
    }
    std::optional<QString> refusal(const QString &, const QString &name) override
    {
        namesTried << name;
        if (refused.contains(name))
            return QStringLiteral("the local disk refuses this name");
        return std::nullopt;
    }

    // Flushes wait at the gate until it opens, or until `gateLimit` has passed.
    void closeGate()
    {
        std::lock_guard<std::mutex> hold(_mutex);
        _gateOpen = false;
    }
    void openGate()
    {
        {
            std::lock_guard<std::mutex> hold(_mutex);
            _gateOpen = true;
        }
        _opened.notify_all();
    }
    std::chrono::milliseconds gateLimit{5000};
    std::atomic<bool> failFlushes{false};
    std::atomic<int> flushesDone{0};
    std::function<void()> onFlushed; // on the flushing thread, after a flush that did not fail

    void flush(const std::vector<QByteArray> &, const QString &directory) override
    {
        {
            std::unique_lock<std::mutex> hold(_mutex);
            _opened.wait_for(hold, gateLimit, [this] { return _gateOpen; });
        }
        if (failFlushes)
            throw FileError(QStringLiteral("Could not write %1: Input/output error").arg(directory), directory);
        ++flushesDone;
        if (onFlushed)
            onFlushed();
    }

private:
    std::mutex _mutex;
    std::condition_variable _opened;
    bool _gateOpen = true;
};
