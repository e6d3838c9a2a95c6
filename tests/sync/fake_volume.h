#pragma once

#include "services/sync/local_volume.h"

#include <QSet>
#include <QStringList>

using namespace veltra;

// A disk with the traits a test gives it; names in `refused` it will not hold.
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
};
