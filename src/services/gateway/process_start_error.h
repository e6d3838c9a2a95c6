#pragma once

#include "core/veltra_error.h"

namespace veltra {

// The operating system refused to start a program. `code` is the error number
// (ENOENT, EACCES, …; -1 when it could not be told) and `description` its text.
class ProcessStartError : public VeltraError {
public:
    ProcessStartError(QString message, int code, QString description)
        : VeltraError(std::move(message)), _code(code), _description(std::move(description))
    {
    }

    int code() const { return _code; }
    const QString &description() const { return _description; }

private:
    int _code;
    QString _description;
};

} // namespace veltra
