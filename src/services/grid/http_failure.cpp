#include "services/grid/http_failure.h"

#include "core/capabilities.h"

#include <QFileDevice>

namespace veltra {

namespace HttpFailure {

TransportError closed(const QByteArray &verb, const QString &logUrl)
{
    return TransportError(QStringLiteral("The connection to the gateway is closed (%1 %2)")
                              .arg(QString::fromLatin1(verb), logUrl));
}

TransportError closed()
{
    return TransportError(QStringLiteral("The connection to the gateway is closed"));
}

bool cutShort(qint64 declared, qint64 received)
{
    return declared >= 0 && received < declared;
}

TransportError endedEarly(qint64 received, qint64 declared, const QByteArray &verb, const QString &logUrl)
{
    return TransportError(QStringLiteral("The gateway's answer ended after %1 of %2 bytes (%3 %4)")
                              .arg(received)
                              .arg(declared)
                              .arg(QString::fromLatin1(verb), logUrl));
}

TransportError transport(const QString &reason, const QByteArray &verb, const QString &logUrl)
{
    return TransportError(
        QStringLiteral("%1 (%2 %3)").arg(Capabilities::shortenAll(reason), QString::fromLatin1(verb), logUrl));
}

FileError cannotWrite(QIODevice *destination)
{
    // Only a file has a name to give; a buffer in memory is named by nothing.
    const auto *file = qobject_cast<QFileDevice *>(destination);
    const QString name = file ? file->fileName() : QString();
    return FileError(QStringLiteral("Cannot write %1: %2").arg(name, destination->errorString()), name);
}

FileError cannotRead(const QString &path, const QString &why)
{
    return FileError(QStringLiteral("Cannot read %1: %2").arg(path, why), path);
}

} // namespace HttpFailure

} // namespace veltra
