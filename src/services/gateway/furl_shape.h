#pragma once

#include <QString>

namespace veltra {

// Whether a text can be an introducer FURL at all: "pb://" + tub id + "@" + one or more
// location hints (comma-separated, each with a port) + "/" + name, blanks around it ignored.
// `tahoe create-client` accepts anything, and a node made from a wrong FURL only fails later,
// with a traceback, when the first directory is created.
namespace FurlShape {

bool fits(const QString &text);

} // namespace FurlShape

} // namespace veltra
