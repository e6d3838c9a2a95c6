#pragma once

#include "services/grid/tahoe_entry.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

namespace veltra {

// Reads the gateway's JSON listing of a directory in one pass over the text, keeping the
// children in the order the reply gives them and telling whole numbers from fractions.
namespace ListingParser {

// The children of the listed directory; nullopt when the gateway reports its node as
// "unknown". `listedPath` names the directory in error messages. Throws TahoeException
// (no status) for a body that is not JSON, is not a non-empty array, names another node
// type, or holds a value of the wrong kind anywhere the entries are read from.
// The body is UTF-8 text.
std::optional<QList<TahoeEntry>> parse(const QByteArray &body, const QString &listedPath);

} // namespace ListingParser

} // namespace veltra
