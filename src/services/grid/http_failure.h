#pragma once

#include "core/veltra_error.h"

#include <QByteArray>
#include <QString>

class QIODevice;

namespace veltra {

// How a request to the gateway fails below HTTP, worded once for both transports. `verb` and
// `logUrl` name the request (the URL in its logged form, so no capability stands whole).
namespace HttpFailure {

// The client was closed before or while the request went.
TransportError closed(const QByteArray &verb, const QString &logUrl);
// A request of a client that has gone away.
TransportError closed();

// Whether a body that declared `declared` bytes (negative: no length declared) ended early.
bool cutShort(qint64 declared, qint64 received);
TransportError endedEarly(qint64 received, qint64 declared, const QByteArray &verb, const QString &logUrl);

// The connection failed: `reason` is the network stack's own text.
TransportError transport(const QString &reason, const QByteArray &verb, const QString &logUrl);

// A download's destination refused a write.
FileError cannotWrite(QIODevice *destination);
// An upload's file could not be read: `why` is the file system's text.
FileError cannotRead(const QString &path, const QString &why);

} // namespace HttpFailure

} // namespace veltra
