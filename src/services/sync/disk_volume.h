#pragma once

#include "services/sync/local_volume.h"

namespace veltra {

// The local disk itself: every answer comes from trying on it.
class DiskVolume : public LocalVolume {
public:
    Traits probe(const QString &scratchDirectory) override;
    std::optional<QString> refusal(const QString &scratchDirectory, const QString &name) override;
    void flush(const std::vector<QByteArray> &files, const QString &directory) override;
};

} // namespace veltra
