#include "models/status_summary.h"

#include "models/progress_text.h"

#include <QRegularExpression>

namespace veltra {

namespace {

bool containsAny(const QString &text, std::initializer_list<const char *> needles)
{
    for (const char *n : needles)
        if (text.contains(QLatin1String(n), Qt::CaseInsensitive))
            return true;
    return false;
}

QString cut(const QString &text, qsizetype length)
{
    if (text.size() <= length)
        return text;
    return text.left(std::max<qsizetype>(length - 1, 0)).trimmed() + QStringLiteral("…");
}

} // namespace

QString StatusSummary::statusLine(const SyncState &state)
{
    switch (state.status) {
    // One line each: a progress text or an error page with line breaks would stretch the menu.
    case SyncStatus::startingGateway:
        return firstLine(state.message.value_or(QStringLiteral("Starting gateway…")));
    case SyncStatus::idle:
        // A cycle that kept both versions of a file says so until the next one.
        return firstLine(state.message.value_or(QStringLiteral("Idle")));
    case SyncStatus::syncing:
        if (state.progress && !state.message)
            return ProgressText::line(*state.progress);
        return firstLine(state.message.value_or(QStringLiteral("Syncing…")));
    case SyncStatus::paused:
        return QStringLiteral("Paused");
    case SyncStatus::error:
        // The whole text is in the activity and the debug log.
        return state.message ? errorLine(*state.message, state.retryAt) : QStringLiteral("Error");
    }
    return {};
}

QString StatusSummary::firstLine(const QString &whole)
{
    const QString text = whole.trimmed();
    const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]")));
    if (end < 0)
        return text;
    return text.left(end).trimmed() + QStringLiteral(" …");
}

QString StatusSummary::ofError(const QString &fullText)
{
    if (fullText.trimmed().isEmpty())
        return QStringLiteral("Error");
    if (fullText.startsWith(gridUnreachable()))
        return gridUnreachable();
    if (containsAny(fullText, {"Connection refused", "Gateway is not responding", "Host not found",
                               "Network unreachable", "Connection closed", "remote host closed",
                               "Socket operation timed out", "Connection timed out", "gateway did not answer"}))
        return QStringLiteral("Can't reach the Tahoe gateway");
    if (containsAny(fullText, {"NotEnoughServersError", "UnrecoverableFileError", "NoSharesError",
                               "connectorStatuses", "TahoeException(410)"}))
        return QStringLiteral("No storage servers reachable");
    if (containsAny(fullText, {"No space left on device"}))
        return QStringLiteral("The disk is full");

    // Anything else: its first line, without the transport's request line "(GET http://…)".
    QString line = firstLine(fullText);
    line.remove(QRegularExpression(QStringLiteral("^TahoeException(\\(\\d+\\))?: ")));
    line.remove(QRegularExpression(QStringLiteral("\\s*\\((GET|PUT|POST|DELETE|HEAD) [^)]*\\)?")));
    return cut(line, maxLength);
}

QString StatusSummary::errorLine(const QString &fullText, const std::optional<QDateTime> &retryAt)
{
    const QString summary = ofError(fullText);
    if (!retryAt)
        return summary;
    const QString when = QStringLiteral(" — retrying at ") + retryAt->toLocalTime().toString(QStringLiteral("HH:mm"));
    // The words of the grid hint are given; they are not cut for the time.
    if (summary == gridUnreachable())
        return summary;
    return cut(summary, maxLength - when.size()) + when;
}

std::optional<QString> StatusSummary::ofRootDirectoryFailure(std::optional<int> status)
{
    // The gateway answered, but the grid would not take a new directory: no storage servers
    // connected, or a node whose introducer cannot be reached (a traceback page).
    if (status && (*status == 410 || (*status >= 500 && *status <= 599)))
        return gridUnreachable();
    return std::nullopt;
}

} // namespace veltra
