#pragma once

#include "ui/folder_picker.h"

#include <QStringList>

using namespace veltra;

// Answers the folder picker with a preset folder (or a cancel) and records the titles asked.
class FakeFolderPicker : public FolderPicker {
public:
    std::optional<QString> answer;
    QStringList titles;
    QStringList startFolders;

    QCoro::Task<std::optional<QString>> pickFolder(QString title, QString startFolder) override
    {
        titles << title;
        startFolders << startFolder;
        co_return answer;
    }
};
