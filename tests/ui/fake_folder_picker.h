#pragma once

#include "ui/folder_picker.h"

#include <QStringList>

// Answers the folder picker with a preset folder (or a cancel) and records the titles asked.
class FakeFolderPicker : public FolderPicker {
public:
    std::optional<QString> answer;
    QStringList titles;

    QCoro::Task<std::optional<QString>> pickFolder(QString title) override
    {
        titles << title;
        co_return answer;
    }
};
