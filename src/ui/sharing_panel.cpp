#include "ui/sharing_panel.h"

#include "models/folder_code.h"
#include "services/grid/alias_file.h"
#include "ui/theme.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace veltra {

namespace {

// Stands for the code while it is hidden; its length says nothing about the code's.
const QString hiddenCode = QString(24, QChar(0x2022));

QLabel *greyLine(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    Theme::mute(label);
    return label;
}

// Wide enough for its other text too, so the row does not shift when the text changes.
void fitLongerText(QPushButton *button, const QString &other)
{
    const QFontMetrics metrics(button->font());
    const int extra = metrics.horizontalAdvance(other) - metrics.horizontalAdvance(button->text());
    button->setMinimumWidth(button->sizeHint().width() + std::max(0, extra));
}

} // namespace

SharingPanel::SharingPanel(QString nodeDir, QWidget *parent) : QWidget(parent), _nodeDir(std::move(nodeDir))
{
    auto *explanation = greyLine(QStringLiteral("Use this code on another computer to sync the same folder. Anyone "
                                                "with the code can read and change your synced files."),
                                 this);
    explanation->setObjectName(QStringLiteral("sharingExplanation"));

    _codeView = new QLineEdit(hiddenCode, this);
    _codeView->setObjectName(QStringLiteral("folderCode"));
    _codeView->setAccessibleName(QStringLiteral("Folder code"));
    _codeView->setReadOnly(true);
    _codeView->setFont(Theme::monospace(11));

    _showButton = new QPushButton(QStringLiteral("Show"), this);
    _showButton->setObjectName(QStringLiteral("showCodeButton"));
    connect(_showButton, &QPushButton::clicked, this, &SharingPanel::_showPressed);
    fitLongerText(_showButton, QStringLiteral("Hide"));
    _copyButton = new QPushButton(QStringLiteral("Copy"), this);
    _copyButton->setObjectName(QStringLiteral("copyCodeButton"));
    connect(_copyButton, &QPushButton::clicked, this, &SharingPanel::_copyPressed);
    fitLongerText(_copyButton, QStringLiteral("Copied"));

    _unavailable = greyLine(QStringLiteral("There is no folder code yet: Veltra has not set up its folder on the "
                                           "grid. Try again once it has synced."),
                            this);
    _unavailable->setObjectName(QStringLiteral("codeUnavailable"));
    _unavailable->setVisible(false);

    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(_codeView, 1);
    row->addWidget(_showButton);
    row->addWidget(_copyButton);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(explanation);
    layout->addLayout(row);
    layout->addWidget(_unavailable);
}

std::optional<QString> SharingPanel::_readCode() const
{
    try {
        const std::optional<QString> text = AliasFile::readText(AliasFile::pathFor(_nodeDir));
        const std::optional<QString> cap = text ? AliasFile::rootCap(AliasFile::lines(*text)) : std::nullopt;
        // Only a code the other computer will take is given out.
        if (cap && FolderCode::parse(FolderCode::format(*cap)).rootWriteCap)
            return FolderCode::format(*cap);
    } catch (const std::exception &) {
        // An unreadable alias file gives no code; the error itself may quote the file's text.
    }
    return std::nullopt;
}

void SharingPanel::_setUnavailable(bool unavailable)
{
    _unavailable->setVisible(unavailable);
}

void SharingPanel::_showPressed()
{
    if (_shown) {
        hideCode();
        return;
    }
    const std::optional<QString> code = _readCode();
    _setUnavailable(!code);
    if (!code)
        return;
    _shown = true;
    _codeView->setText(*code);
    _codeView->setCursorPosition(0);
    _showButton->setText(QStringLiteral("Hide"));
    emit codeGivenOut();
}

void SharingPanel::_copyPressed()
{
    const std::optional<QString> code = _readCode();
    _setUnavailable(!code);
    if (!code)
        return;
    auto *data = new QMimeData;
    data->setText(*code);
    // Asks clipboard managers that honour it not to keep the code in their history.
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    QGuiApplication::clipboard()->setMimeData(data);
    _copyButton->setText(QStringLiteral("Copied"));
    QPointer<QPushButton> button(_copyButton);
    QTimer::singleShot(copiedFeedbackMs, this, [button] {
        if (button)
            button->setText(QStringLiteral("Copy"));
    });
    emit codeGivenOut();
}

void SharingPanel::hideCode()
{
    _shown = false;
    _codeView->setText(hiddenCode);
    _showButton->setText(QStringLiteral("Show"));
}

void SharingPanel::hideEvent(QHideEvent *event)
{
    // A code left showing would still be there when the window is opened again.
    hideCode();
    QWidget::hideEvent(event);
}

} // namespace veltra
