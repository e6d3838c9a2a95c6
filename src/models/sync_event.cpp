#include "models/sync_event.h"

namespace veltra {

QString textForm(SyncEventType type)
{
    switch (type) {
    case SyncEventType::upload: return QStringLiteral("SyncEventType.upload");
    case SyncEventType::download: return QStringLiteral("SyncEventType.download");
    case SyncEventType::delete_: return QStringLiteral("SyncEventType.delete");
    case SyncEventType::error: return QStringLiteral("SyncEventType.error");
    case SyncEventType::info: return QStringLiteral("SyncEventType.info");
    }
    return {};
}

} // namespace veltra
