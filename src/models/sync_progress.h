#pragma once

#include <QString>
#include <QtGlobal>

namespace veltra {

// How far a cycle has come with the transfers it decided on.
class SyncProgress {
public:
    qsizetype done = 0;  // transfers finished (or given up) this cycle
    qsizetype total = 0; // transfers this cycle decided on
    QString key;         // the file of the transfer started last
    qint64 bytesDone = 0;
    qint64 bytesTotal = 0; // 0 when the file's size is not known

    bool operator==(const SyncProgress &) const = default;
};

} // namespace veltra
