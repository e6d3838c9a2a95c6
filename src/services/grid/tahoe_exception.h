#pragma once

#include "core/veltra_error.h"

#include <optional>

namespace veltra {

// A failure of the gateway's web API or of the alias file.
class TahoeException : public VeltraError {
public:
    explicit TahoeException(QString message, std::optional<int> statusCode = std::nullopt)
        : VeltraError(std::move(message)), _statusCode(statusCode) {}

    std::optional<int> statusCode() const { return _statusCode; }

    // "TahoeException(404): …" or "TahoeException: …"
    QString text() const override
    {
        if (_statusCode)
            return QStringLiteral("TahoeException(%1): ").arg(*_statusCode) + message();
        return QStringLiteral("TahoeException: ") + message();
    }

private:
    std::optional<int> _statusCode;
};

} // namespace veltra
