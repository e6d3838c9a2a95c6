#include "app/process_starter.h"

#include <QProcess>

void QtProcessStarter::startDetached(const QString &program, const QStringList &arguments)
{
    // The outcome is not reported: a file browser that fails to open is the desktop's business.
    QProcess::startDetached(program, arguments);
}
