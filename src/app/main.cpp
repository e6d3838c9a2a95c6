#include "app/single_instance.h"
#include "app/terminal_report.h"
#include "app/veltra_app.h"
#include "core/debug_log.h"

#include <QApplication>
#include <QDir>
#include <QStandardPaths>

#include <chrono>
#include <cstdio>

using namespace veltra;

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    VeltraApp::configure(app);

    SingleInstance instance(SingleInstance::defaultRuntimeDir(),
                            QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
    if (!instance.claim()) {
        const bool shown = QCoro::waitFor(instance.askToShow(std::chrono::seconds(10)));
        std::fputs(shown ? "Veltra is already running; its window is shown.\n" : "Veltra is already running.\n", stderr);
        return 0;
    }

    // Opened only once this is the one Veltra of the profile: a second start must not
    // rotate the log the first one is writing.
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
    QObject::connect(&instance, &SingleInstance::showRequested, &veltra, &VeltraApp::showWindow);
    veltra.start(verbose ? nullptr : &report);
    instance.listen();
    return app.exec();
}
