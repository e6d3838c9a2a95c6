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

    VeltraApp veltra(app);
    veltra.start();
    return app.exec();
}
