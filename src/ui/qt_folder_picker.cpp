#include "ui/qt_folder_picker.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <memory>

namespace veltra {

QCoro::Task<std::optional<QString>> QtFolderPicker::pickFolder(QString title, QString startFolder)
{
    // The dialog belongs to this call and has no parent widget: a screen that goes away while it
    // is open cannot take the dialog with it, which would leave us waiting for a `finished`
    // signal that never comes.
    auto dialog = std::make_unique<QFileDialog>(nullptr, title);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setWindowModality(Qt::ApplicationModal);
    // At the field's folder, or the nearest one above it that exists (a folder yet to be made).
    QString start = startFolder.trimmed().isEmpty() ? QDir::homePath() : QDir::cleanPath(startFolder.trimmed());
    while (!QFileInfo(start).isDir() && QFileInfo(start).path() != start)
        start = QFileInfo(start).path();
    dialog->setDirectory(start);
    dialog->open();
    const int result = co_await qCoro(dialog.get(), &QFileDialog::finished);
    if (result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().constFirst();
}

} // namespace veltra
