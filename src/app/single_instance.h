#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

class QLocalServer;
class QLockFile;

namespace veltra {

// One Veltra per profile. Two on one profile would share one gateway, and quitting either
// would stop the other's. The first start holds a lock and listens on a local socket in the
// user's runtime folder; a later start finds it there, asks it to show its window and ends.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The socket and lock go in `runtimeDir`, named after `profileKey` (the settings folder),
    // so separate profiles never meet.
    SingleInstance(const QString &runtimeDir, const QString &profileKey, QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when no other start holds the profile.
    bool claim();
    // Answers later starts from now on (after claim() returned true).
    void listen();
    // Asks the start that holds the profile to show its window; true when it answered.
    // It may still be starting, so connecting is tried again until `limit`.
    QCoro::Task<bool> askToShow(std::chrono::milliseconds limit) const;

    // XDG_RUNTIME_DIR, or a folder of the user's own that Qt makes when it is not set.
    static QString defaultRuntimeDir();
    QString socketPath() const { return _base + QStringLiteral(".socket"); }

signals:
    // A later start asked for the window.
    void showRequested();

private:
    void _onConnection();

    QString _base;
    std::unique_ptr<QLockFile> _lock;
    QLocalServer *_server = nullptr;
};

} // namespace veltra
