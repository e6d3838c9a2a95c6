#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// Runs a task to its end on a local event loop, with a time limit. QCoro::waitFor
// hangs on a throwing task in this QCoro version; this reports the exception instead.
template <typename T> struct TaskOutcome {
    bool finished = false;
    std::optional<T> value;
    std::exception_ptr error;
    QString errorText() const;
};

template <> struct TaskOutcome<void> {
    bool finished = false;
    std::exception_ptr error;
    QString errorText() const;
};

QString testErrorText(std::exception_ptr e);

template <typename T> QString TaskOutcome<T>::errorText() const { return testErrorText(error); }
inline QString TaskOutcome<void>::errorText() const { return testErrorText(error); }

namespace test_support_detail {
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, TaskOutcome<T> *out, QEventLoop *loop)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            out->value.emplace(co_await std::move(task));
    } catch (...) {
        out->error = std::current_exception();
    }
    out->finished = true;
    loop->quit();
}
} // namespace test_support_detail

template <typename T>
TaskOutcome<T> runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    TaskOutcome<T> out;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    auto driver = test_support_detail::drive(std::move(task), &out, &loop);
    if (!out.finished) {
        timer.start(limit);
        loop.exec();
    }
    return out;
}

// A plain call's outcome in the shape runTask gives: its value, or what it threw.
template <typename F> auto callCaught(F &&call)
{
    using T = std::invoke_result_t<F>;
    TaskOutcome<T> out;
    try {
        if constexpr (std::is_void_v<T>)
            call();
        else
            out.value.emplace(call());
    } catch (...) {
        out.error = std::current_exception();
    }
    out.finished = true;
    return out;
}

// Spins the event loop until `done()` holds or the limit passes; returns done().
template <typename F> bool waitUntil(F done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    if (done())
        return true;
    poll.start(5);
    deadline.start(limit);
    loop.exec();
    return done();
}

// Captures the debug log's lines while alive.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines;
    bool contains(const QString &fragment) const;
};

// The built stand-in `tahoe` executable and its folder (for putting it first on PATH).
QString standinTahoe();
QString standinTahoeDir();

// A free TCP port on 127.0.0.1.
quint16 freeLocalPort();
// Whether something accepts connections on this port of 127.0.0.1.
bool portIsOpen(quint16 port);

// Puts the process in a time zone 5 h 30 min east of UTC (a POSIX TZ rule, so no time zone
// database is needed), so a test of local times cannot pass on UTC ones. True when in force.
bool useNonUtcTimeZone();
