#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

namespace veltra {

// Tells which paths below one folder changed, so a cycle can start soon after a save instead
// of at the next interval. Keys are relative to the folder, "/"-separated, as the file system
// spells them; a key may name a file, a directory or something gone. The program uses the
// platform's watcher; tests drive a fake.
class FolderWatcher : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~FolderWatcher() override = default;

    // Starts watching `root` and everything below it, except Veltra's own scratch folder at
    // its top. A watch that cannot be set up is reported through `unavailable`, at once.
    virtual void watch(const QString &root) = 0;
    virtual void stop() = 0;
    // Whether changes are being reported now.
    virtual bool isWatching() const = 0;

    // The system's watcher for this platform; nothing where there is none.
    static std::unique_ptr<FolderWatcher> createForPlatform();

signals:
    void changed(const QStringList &keys);
    // Changes were lost (the system's queue overflowed, or the folder itself was moved):
    // only a look at the whole folder finds what they were. The watch goes on.
    void overflowed();
    // The folder cannot be watched (the system's limit on watches, a network file system);
    // the watcher has stopped, and the reason says why.
    void unavailable(const QString &reason);
};

} // namespace veltra
