#include "services/veltra_error.h"

#include <execinfo.h>
#include <cstdlib>

namespace {
QString captureStack()
{
    void *frames[32];
    const int count = backtrace(frames, 32);
    char **symbols = backtrace_symbols(frames, count);
    if (!symbols)
        return {};
    QString out;
    // Skip the frames of this helper and the constructor.
    for (int i = 2; i < count; ++i) {
        out += QStringLiteral("#%1 ").arg(i - 2) + QString::fromLocal8Bit(symbols[i]);
        if (i + 1 < count)
            out += u'\n';
    }
    std::free(symbols);
    return out;
}
} // namespace

VeltraError::VeltraError(QString message)
    : _message(std::move(message)), _stack(captureStack()), _what(_message.toStdString())
{
}

QString VeltraError::textOf(const std::exception &e)
{
    if (auto *v = dynamic_cast<const VeltraError *>(&e))
        return v->text();
    return QString::fromUtf8(e.what());
}

QString VeltraError::textOf(std::exception_ptr e)
{
    try {
        std::rethrow_exception(e);
    } catch (const std::exception &ex) {
        return textOf(ex);
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

QString VeltraError::stackTraceOf(const std::exception &e)
{
    if (auto *v = dynamic_cast<const VeltraError *>(&e))
        return v->stackTrace();
    return {};
}
