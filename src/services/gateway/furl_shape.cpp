#include "services/gateway/furl_shape.h"

#include <QRegularExpression>

namespace veltra {

bool FurlShape::fits(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^pb://([^@/\\s]+)@([^@/\\s]+)/([^/\\s]+)$"));
    const QRegularExpressionMatch m = shape.match(text.trimmed());
    if (!m.hasMatch())
        return false;
    // Each hint is host:port or type:host:port (tcp:, tor:, i2p:); the port is what a
    // half-typed FURL most often lacks.
    static const QRegularExpression hint(QStringLiteral("^[^:,]+(:[^:,]+)*:[0-9]+$"));
    for (const QString &h : m.captured(2).split(QLatin1Char(',')))
        if (!hint.match(h).hasMatch())
            return false;
    return true;
}

} // namespace veltra
