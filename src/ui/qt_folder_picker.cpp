#include "ui/qt_folder_picker.h"

#include <QCoroSignal>
#include <QFileDialog>
#include <memory>

QCoro::Task<std::optional<QString>> QtFolderPicker::pickFolder(QString title)
{
    // The dialog belongs to this call and has no parent widget: a screen that goes away while it
    // is open cannot take the dialog with it, which would leave us waiting for a `finished`
    // signal that never comes.
    auto dialog = std::make_unique<QFileDialog>(nullptr, title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->open();
    const int result = co_await qCoro(dialog.get(), &QFileDialog::finished);
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
}
