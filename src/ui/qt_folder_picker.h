#pragma once

#include "ui/folder_picker.h"

#include <QPointer>
#include <QWidget>

// The platform folder dialog, opened without blocking the event loop.
class QtFolderPicker : public FolderPicker {
public:
    // The dialog is placed over `parent` when one is given.
    explicit QtFolderPicker(QWidget *parent = nullptr) : _parent(parent) {}

    QCoro::Task<std::optional<QString>> pickFolder(QString title) override;

private:
    QPointer<QWidget> _parent;
};
