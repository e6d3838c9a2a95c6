#include "services/gateway/process_starter.h"

#include "services/gateway/process_start_error.h"

#include <QCoroSignal>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>

#include <cstring>

namespace veltra {

namespace {
constexpr int highestErrorNumber = 200;
}

int ProcessStarter::errorNumberOf(const QString &text)
{
    // The longest matching description wins ("Permission denied" inside a longer text).
    int best = -1;
    qsizetype bestLength = 0;
    for (int code = 1; code <= highestErrorNumber; ++code) {
        const QString description = describeErrorNumber(code);
        if (description.isEmpty() || description.startsWith(QLatin1String("Unknown error")))
            continue;
        if (text.endsWith(description) && description.size() > bestLength) {
            best = code;
            bestLength = description.size();
        }
    }
    return best;
}

QString ProcessStarter::describeErrorNumber(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QString ProcessStarter::resolveOnSearchPath(const QString &program)
{
    if (program.contains(u'/'))
        return program;
    // As execvp does: the first executable file wins; a file found without execute rights
    // is still used when nothing else is, so the start fails with "Permission denied"
    // rather than "No such file".
    QString refused;
    const QStringList dirs = qEnvironmentVariable("PATH").split(u':');
    for (const QString &dir : dirs) {
        const QString candidate = (dir.isEmpty() ? QStringLiteral(".") : dir) + u'/' + program;
        const QFileInfo info(candidate);
        if (!info.isFile())
            continue;
        if (info.isExecutable())
            return candidate;
        if (refused.isEmpty())
            refused = candidate;
    }
    return refused.isEmpty() ? program : refused;
}

QCoro::Task<> ProcessStarter::start(QProcess *process, QString program, QStringList arguments)
{
    QPointer<QProcess> guard(process);
    process->setProgram(resolveOnSearchPath(program));
    process->setArguments(arguments);
    process->start();
    // The fork happens in start(); whether exec succeeded is reported through the event loop.
    while (guard && guard->state() == QProcess::Starting)
        co_await qCoro(guard.data(), &QProcess::stateChanged);
    // A program that ran and already ended has started too; only a refused exec counts.
    if (!guard || guard->error() != QProcess::FailedToStart)
        co_return;

    const QString text = guard->errorString();
    const int code = errorNumberOf(text);
    const QString description = code > 0 ? describeErrorNumber(code) : text;
    throw ProcessStartError(QStringLiteral("Could not start \"%1\": %2").arg(program, description), code,
                            description);
}

QCoro::Task<> ProcessStarter::waitForExit(QProcess *process)
{
    QPointer<QProcess> guard(process);
    while (guard && guard->state() != QProcess::NotRunning)
        co_await qCoro(guard.data(), &QProcess::stateChanged);
}

QCoro::Task<bool> ProcessStarter::waitForExit(QProcess *process, std::chrono::milliseconds limit)
{
    QPointer<QProcess> guard(process);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (guard && guard->state() != QProcess::NotRunning) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            co_return false;
        co_await qCoro(guard.data(), &QProcess::stateChanged, left);
    }
    co_return true;
}

} // namespace veltra
