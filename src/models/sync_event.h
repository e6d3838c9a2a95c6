#pragma once

#include <QDateTime>
#include <QString>

namespace veltra {

enum class SyncEventType { upload, download, delete_, error, info };

QString textForm(SyncEventType type); // "SyncEventType.upload"

// One entry of the activity log; its time is always the moment it was made.
class SyncEvent {
public:
    SyncEvent(SyncEventType type, QString message)
        : type(type), message(std::move(message)), time(QDateTime::currentDateTime()) {}
    // For tests and displays that need a fixed moment.
    SyncEvent(SyncEventType type, QString message, QDateTime time)
        : type(type), message(std::move(message)), time(std::move(time)) {}

    SyncEventType type;
    QString message;
    QDateTime time;
};

} // namespace veltra
