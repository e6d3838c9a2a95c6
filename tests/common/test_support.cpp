#include "test_support.h"

#include <QDateTime>
#include <ctime>

#include "core/debug_log.h"
#include "core/veltra_error.h"

#include <QTcpServer>
#include <QTcpSocket>

using namespace veltra;

QString testErrorText(std::exception_ptr e)
{
    if (!e)
        return {};
    return VeltraError::textOf(e);
}

LogCapture::LogCapture()
{
    DebugLog::setSink([this](const QString &line) { lines << line; });
}

LogCapture::~LogCapture()
{
    DebugLog::setSink({});
}

bool LogCapture::contains(const QString &fragment) const
{
    for (const auto &l : lines)
        if (l.contains(fragment))
            return true;
    return false;
}

QString standinTahoe() { return QStringLiteral(VELTRA_TAHOE_STANDIN); }
QString standinTahoeDir() { return QStringLiteral(VELTRA_TAHOE_STANDIN_DIR); }

quint16 freeLocalPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

bool portIsOpen(quint16 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    return socket.waitForConnected(1000);
}

bool useNonUtcTimeZone()
{
    qputenv("TZ", "XST-5:30");
    ::tzset();
    return QDateTime::currentDateTime().offsetFromUtc() == 5 * 3600 + 30 * 60;
}
