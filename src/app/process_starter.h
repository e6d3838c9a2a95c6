#pragma once

#include <QString>
#include <QStringList>

// Starts a program detached, without a shell, each argument passed as one item.
class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;
    virtual void startDetached(const QString &program, const QStringList &arguments) = 0;
};

class QtProcessStarter : public ProcessStarter {
public:
    void startDetached(const QString &program, const QStringList &arguments) override;
};
