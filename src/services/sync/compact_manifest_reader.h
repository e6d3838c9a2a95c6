#pragma once

#include "services/sync/sync_manifest.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace veltra {

// Reads the manifest as Veltra writes it, fast: one compact object of records
// [seconds, nanos, size, inode, "remote"] whose strings hold no escapes. It declines any text
// that differs from that shape in the least (spaces, escapes, first-shape members, damage), and
// then the general JSON reader decides, so a text reads the same either way.
namespace CompactManifestReader {

using Take = std::function<void(QString &&, SyncManifest::Record &&)>;
// False when the text is not in the compact shape; records already handed to `take` are
// then to be dropped.
bool read(const QByteArray &text, const Take &take);
// An upper bound on the records a compact text holds.
qsizetype recordsAtMost(const QByteArray &text);

} // namespace CompactManifestReader

} // namespace veltra
