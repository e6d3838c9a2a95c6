#pragma once

#include "ui/folder_picker.h"

namespace veltra {

// The platform folder dialog, opened without blocking the event loop.
class QtFolderPicker : public FolderPicker {
public:
    QCoro::Task<std::optional<QString>> pickFolder(QString title, QString startFolder) override;
};

} // namespace veltra
