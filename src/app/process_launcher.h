#pragma once

#include <QString>
#include <QStringList>

namespace veltra {

// Starts a program detached, without a shell, each argument passed as one item.
class ProcessLauncher {
public:
    virtual ~ProcessLauncher() = default;
    virtual void launchDetached(const QString &program, const QStringList &arguments) = 0;
};

class QtProcessLauncher : public ProcessLauncher {
public:
    void launchDetached(const QString &program, const QStringList &arguments) override;
};

} // namespace veltra
