#include "ui/qt_folder_picker.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <memory>

QCoro::Task<std::optional<QString>> QtFolderPicker::pickFolder(QString title)
{
    // The dialog belongs to this call, not to a widget, so nobody can delete it while we wait
    // for its `finished` signal (a destroyed sender would never resume us).
    auto dialog = std::make_unique<QFileDialog>(_parent.data(), title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    const int result = co_await qCoro(dialog.get(), &QFileDialog::finished);
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
}
