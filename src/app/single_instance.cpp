#include "app/single_instance.h"

#include "core/debug_log.h"

#include <QCoroLocalSocket>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

namespace veltra {

namespace {
const QByteArray showRequest = "show\n";
const QByteArray shownAnswer = "shown\n";
} // namespace

SingleInstance::SingleInstance(const QString &runtimeDir, const QString &profileKey, QObject *parent)
    : QObject(parent)
{
    const QByteArray digest = QCryptographicHash::hash(profileKey.toUtf8(), QCryptographicHash::Sha256).toHex();
    _base = runtimeDir + QStringLiteral("/veltra-") + QString::fromLatin1(digest.left(16));
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultRuntimeDir()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

bool SingleInstance::claim()
{
    _lock = std::make_unique<QLockFile>(_base + QStringLiteral(".lock"));
    // Held for the program's whole life: only a lock whose holder is gone counts as stale.
    _lock->setStaleLockTime(0);
    if (!_lock->tryLock(0)) {
        if (_lock->error() != QLockFile::LockFailedError) {
            // No lock can be taken in this folder at all: run rather than refuse to start.
            DebugLog::write(QStringLiteral("[instance] cannot take the lock ") + _base + QStringLiteral(".lock"));
            return true;
        }
        return false;
    }
    return true;
}

void SingleInstance::listen()
{
    // A socket left by a start that crashed would stop the listen.
    QLocalServer::removeServer(socketPath());
    _server = new QLocalServer(this);
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server, &QLocalServer::newConnection, this, &SingleInstance::_onConnection);
    if (!_server->listen(socketPath()))
        DebugLog::write(QStringLiteral("[instance] cannot listen on ") + socketPath() + QStringLiteral(": ")
                        + _server->errorString());
    else
        DebugLog::write(QStringLiteral("[instance] listening on ") + socketPath());
}

void SingleInstance::_onConnection()
{
    while (QLocalSocket *socket = _server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            if (socket->readLine(64) == showRequest) {
                DebugLog::write(QStringLiteral("[instance] another start asked for the window"));
                socket->write(shownAnswer);
                emit showRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

QCoro::Task<bool> SingleInstance::askToShow(std::chrono::milliseconds limit) const
{
    using namespace std::chrono_literals;
    const QString path = socketPath();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        QLocalSocket socket;
        if (!co_await qCoro(socket).connectToServer(path, QIODevice::ReadWrite, 2s)) {
            co_await QCoro::sleepFor(100ms);
            continue;
        }
        socket.write(showRequest);
        co_await qCoro(socket).waitForBytesWritten(2s);
        while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState)
            if (!co_await qCoro(socket).waitForReadyRead(5s))
                break;
        co_return socket.canReadLine() && socket.readLine(64) == shownAnswer;
    }
    co_return false;
}

} // namespace veltra
