#include "app/terminal_report.h"
#include "app/veltra_app.h"
#include "services/debug_log.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    VeltraApp::configure(app);

    const QString dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dataDir);
    DebugLog::setFile(dataDir + QStringLiteral("/veltra.log"));

    // The terminal gets one line per transfer and per change of state; the whole debug log
    // stays in its file unless asked for here too.
    const bool verbose = QCoreApplication::arguments().contains(QStringLiteral("--verbose"))
                         || qEnvironmentVariableIntValue("VELTRA_VERBOSE") > 0;
    DebugLog::setEcho(verbose);
    TerminalReport report;

    VeltraApp veltra(app);
    veltra.start(verbose ? nullptr : &report);
    return app.exec();
}
