#pragma once

#include "models/sync_event.h"
#include "models/sync_state.h"

#include <QList>
#include <QString>
#include <cstdio>

namespace veltra {

// What a person watching the terminal wants: one line per transfer and per change of the
// status, not the debug log (which goes to its file, or here too when asked for).
class TerminalReport {
public:
    explicit TerminalReport(std::FILE *out = stdout) : _out(out) {}

    // Called with each state the tray shows and the activity as it stands then.
    void update(const SyncState &state, const QList<SyncEvent> &recent);

    void bootFailed(const QString &text);

    // The lines this state and activity add, without writing them.
    QStringList linesFor(const SyncState &state, const QList<SyncEvent> &recent);

private:
    std::FILE *_out;
    QString _lastStatus;
    QList<SyncEvent> _printed;
};

} // namespace veltra
