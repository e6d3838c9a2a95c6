#pragma once

#include <QIODevice>
#include <QString>

namespace veltra {

// A download while it arrives: a new file in the synced folder's scratch folder, renamed
// over the target once whole and removed otherwise.
// Writes go straight to the file, so a failed one reports the system's own reason
// ("No space left on device"), which a buffered file loses when a write lands half-way.
// The disk is set to work a little behind the writes, so making the file durable later
// (before a manifest may claim it) finds little left to write.
class PartialFile : public QIODevice {
    Q_OBJECT
    Q_PROPERTY(QString fileName READ fileName)
public:
    // Creates the file; when that fails the device is not open and errorString() says why.
    PartialFile(QString target, const QString &scratchDirectory, QObject *parent = nullptr);
    ~PartialFile() override;

    const QString &fileName() const { return _path; }
    const QString &target() const { return _target; }
    // Another name in the same folder to rename the file to when it is committed.
    void retarget(QString target) { _target = std::move(target); }

    // Gives the file `mode`, closes it and renames it over the target. False on failure,
    // with the reason in errorString(); the partial file is then removed with the device.
    // The content is on its way to the disk but not yet durable: see Platform::flushFileData.
    bool commit(unsigned mode);

    // How far behind the writes the disk is set to work.
    static constexpr qint64 writeBackStep = 8 * 1024 * 1024;

    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void _fail();
    void _closeDescriptor();
    void _startWriteBack();

    QString _target;
    QString _path;
    int _fd = -1;
    qint64 _written = 0;
    qint64 _writtenBack = 0; // where the disk was last set to work up to
    bool _committed = false;
};

} // namespace veltra
