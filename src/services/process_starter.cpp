#include "services/process_starter.h"

#include "services/process_start_error.h"

#include <QCoroSignal>
#include <QPointer>
#include <QProcess>

#include <cstring>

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

QCoro::Task<> ProcessStarter::start(QProcess *process, QString program, QStringList arguments)
{
    QPointer<QProcess> guard(process);
    process->setProgram(program);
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
