#include "services/sync/partial_file.h"

#include "core/platform.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace veltra {

PartialFile::PartialFile(QString target, const QString &scratchDirectory, QObject *parent)
    : QIODevice(parent), _target(std::move(target))
{
    QByteArray pattern = QFile::encodeName(scratchDirectory + QStringLiteral("/download-XXXXXX"));
    _fd = Platform::makeUniqueFile(pattern.data());
    if (_fd < 0) {
        _fail();
        return;
    }
    _path = QFile::decodeName(pattern);
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

PartialFile::~PartialFile()
{
    _closeDescriptor();
    if (!_committed && !_path.isEmpty())
        Platform::removeFile(QFile::encodeName(_path).constData());
}

bool PartialFile::commit(unsigned mode)
{
    if (_fd < 0)
        return false;
    Platform::setDescriptorMode(_fd, mode);
    // Only a large file's tail is sent on its way now. A small file waits for the flush of
    // the volume that covers many downloads at once: starting each one's write here cost it
    // a disk write of its own, and held small downloads to half their speed on a busy disk.
    if (_writtenBack > 0)
        _startWriteBack();
    // A full disk on a network volume may show only when the file is closed.
    int error = Platform::closeFile(_fd) ? 0 : errno;
    _fd = -1;
    close();
    if (!error && !Platform::replaceFile(QFile::encodeName(_path).constData(), QFile::encodeName(_target).constData()))
        error = errno;
    if (error) {
        errno = error;
        _fail();
        return false;
    }
    _committed = true;
    return true;
}

qint64 PartialFile::readData(char *, qint64)
{
    return -1;
}

qint64 PartialFile::writeData(const char *data, qint64 size)
{
    if (!Platform::writeAll(_fd, data, size)) {
        _fail();
        return -1;
    }
    _written += size;
    if (_written - _writtenBack >= writeBackStep)
        _startWriteBack();
    emit bytesWritten(size); // a download's progress
    return size;
}

void PartialFile::_fail()
{
    setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
}

void PartialFile::_startWriteBack()
{
    // A large download otherwise leaves its whole body dirty in memory, and the first flush
    // after it (this file's, the manifest's: a journal commit) waits for all of it at once.
    if (_written > _writtenBack)
        Platform::startWriteBack(_fd, _writtenBack, _written - _writtenBack);
    _writtenBack = _written;
}

void PartialFile::_closeDescriptor()
{
    if (_fd >= 0)
        Platform::closeFile(_fd);
    _fd = -1;
}

} // namespace veltra
