#include "core/veltra_error.h"

#include "core/platform.h"

namespace veltra {

namespace {
QString captureStack()
{
    const std::vector<std::string> frames = Platform::stackFrames(33);
    QString out;
    // Skip the frames of the platform call, this helper and the constructor.
    for (size_t i = 3; i < frames.size(); ++i) {
        out += QStringLiteral("#%1 ").arg(i - 3) + QString::fromLocal8Bit(frames[i].c_str());
        if (i + 1 < frames.size())
            out += u'\n';
    }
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

} // namespace veltra
