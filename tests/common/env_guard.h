#pragma once

#include <QByteArray>
#include <QtGlobal>

// Puts an environment variable back as it was when the test ends.
class EnvGuard {
public:
    // Only remembers the variable; the test sets it as it likes.
    explicit EnvGuard(const char *name) : _name(name), _old(qgetenv(name)), _had(qEnvironmentVariableIsSet(name)) {}

    // Sets the variable for the test; a null value unsets it.
    EnvGuard(const char *name, const QByteArray &value) : EnvGuard(name)
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }

    ~EnvGuard() { _had ? qputenv(_name, _old) : qunsetenv(_name); }

    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    const char *_name;
    QByteArray _old;
    bool _had;
};
