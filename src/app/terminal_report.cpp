#include "app/terminal_report.h"

#include "core/capabilities.h"
#include "tray/tray_manager.h"

#include <algorithm>

namespace veltra {

namespace {

QString symbolOf(SyncEventType type)
{
    switch (type) {
    case SyncEventType::upload:
        return QStringLiteral("↑");
    case SyncEventType::download:
        return QStringLiteral("↓");
    case SyncEventType::delete_:
        return QStringLiteral("✕");
    case SyncEventType::error:
        return QStringLiteral("!");
    case SyncEventType::info:
        break;
    }
    return QStringLiteral("i");
}

bool sameEvent(const SyncEvent &a, const SyncEvent &b)
{
    return a.type == b.type && a.time == b.time && a.message == b.message;
}

} // namespace

QStringList TerminalReport::linesFor(const SyncState &state, const QList<SyncEvent> &recent)
{
    QStringList lines;
    const QString now = QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
    for (const SyncEvent &event : recent) {
        const bool seen = std::any_of(_printed.cbegin(), _printed.cend(),
                                      [&](const SyncEvent &p) { return sameEvent(p, event); });
        if (seen)
            continue;
        _printed.append(event);
        lines << event.time.toString(QStringLiteral("HH:mm:ss")) + QStringLiteral("  ") + symbolOf(event.type)
                     + QStringLiteral(" ") + event.message;
    }
    while (_printed.size() > 200) // well above what the activity holds
        _printed.removeFirst();

    // Every cycle passes through "Syncing…"; its transfers say more than the state itself.
    if (state.status == SyncStatus::syncing && !state.message)
        return lines;
    const QString status = TrayController::statusText(state);
    if (status != _lastStatus) {
        _lastStatus = status;
        lines << now + QStringLiteral("  Veltra — ") + status;
    }
    return lines;
}

void TerminalReport::update(const SyncState &state, const QList<SyncEvent> &recent)
{
    for (const QString &line : linesFor(state, recent)) {
        const QByteArray bytes = Capabilities::shortenAll(line).toUtf8() + '\n';
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), _out);
    }
    std::fflush(_out);
}

void TerminalReport::bootFailed(const QString &text)
{
    const QByteArray bytes = (QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))
                              + QStringLiteral("  Veltra failed to start: ") + Capabilities::shortenAll(text) + u'\n')
                                 .toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), _out);
    std::fflush(_out);
}

} // namespace veltra
