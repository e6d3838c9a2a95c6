#include "app/process_launcher.h"

#include <QProcess>

namespace veltra {

void QtProcessLauncher::launchDetached(const QString &program, const QStringList &arguments)
{
    // The outcome is not reported: a file browser that fails to open is the desktop's business.
    QProcess::startDetached(program, arguments);
}

} // namespace veltra
