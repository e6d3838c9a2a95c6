#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

namespace veltra {

// Asks the user for a folder. The real one opens the platform's folder dialog; tests answer it.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // `title` may be empty (no dialog title); the picker opens at `startFolder` (or the nearest
    // folder above it that exists). Yields the chosen folder, or nothing when cancelled.
    virtual QCoro::Task<std::optional<QString>> pickFolder(QString title, QString startFolder) = 0;
};

} // namespace veltra
