#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>

class QProcess;

namespace veltra {

// Starts a program without a shell and waits until it runs or the system refuses it.
namespace ProcessStarter {

// Starts `program` with `arguments` on `process` (set up by the caller: channels,
// child modifier). Throws ProcessStartError when the program cannot be started.
// `process` must outlive the wait; it is owned by the caller.
QCoro::Task<> start(QProcess *process, QString program, QStringList arguments);

// A bare program name looked up on PATH the way execvp does it.
QString resolveOnSearchPath(const QString &program);

// Waits until `process` has stopped running (no time limit).
QCoro::Task<> waitForExit(QProcess *process);
// The same within `limit`; true when it stopped (or is gone).
QCoro::Task<bool> waitForExit(QProcess *process, std::chrono::milliseconds limit);

// The error number behind a launch error text such as "execvp: No such file or directory",
// or -1. Qt reports only the text; it always ends with the system's description of the
// number, so the number is recovered by matching that description.
int errorNumberOf(const QString &launchErrorText);
QString describeErrorNumber(int code);

} // namespace ProcessStarter

} // namespace veltra
