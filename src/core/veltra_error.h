#pragma once

#include <QString>
#include <exception>
#include <string>

namespace veltra {

// Base of Veltra's own errors: a message written for the user, a text form for
// states, events and screens, and the stack where it was raised (for the debug log).
class VeltraError : public std::exception {
public:
    explicit VeltraError(QString message);

    const QString &message() const { return _message; }
    // What a state, an event or a screen shows.
    virtual QString text() const { return _message; }
    QString stackTrace() const { return _stack; }
    const char *what() const noexcept override { return _what.c_str(); }

    // The text form of any error: VeltraError::text(), else what().
    static QString textOf(const std::exception &e);
    static QString textOf(std::exception_ptr e);
    static QString stackTraceOf(const std::exception &e);

private:
    QString _message;
    QString _stack;
    std::string _what;
};

// A transport failure (connection refused, reset, cancelled); the text carries no capability.
class TransportError : public VeltraError {
public:
    using VeltraError::VeltraError;
};

// A local file-system failure; `path` names the file it concerns.
class FileError : public VeltraError {
public:
    FileError(QString message, QString path) : VeltraError(std::move(message)), _path(std::move(path)) {}
    const QString &path() const { return _path; }

private:
    QString _path;
};

} // namespace veltra
