#pragma once

#include <QString>

namespace veltra {

// Capabilities (and the introducer FURL) are secrets: logs and messages show only a prefix.
namespace Capabilities {

// First 20 characters followed by "…" (the whole text and "…" when it is shorter).
QString shorten(const QString &cap);

// Shortens every capability inside a text: "URI:" runs, also percent-encoded
// ("URI%3A…") as they appear in URLs quoted by transport errors, and "pb://" FURLs.
// Shortening a text twice gives the text shortened once.
QString shortenAll(const QString &text);

} // namespace Capabilities

} // namespace veltra
