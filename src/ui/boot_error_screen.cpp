#include "ui/boot_error_screen.h"

#include "ui/info_box.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltra {

BootErrorScreen::BootErrorScreen(QString errorText, QWidget *parent)
    : QWidget(parent), _retry(new QPushButton(QStringLiteral("Retry"), this))
{
    auto *box = new InfoBox(QString(), InfoBox::Tone::error, this);
    _error = box->label();
    auto *heading = new QLabel(QStringLiteral("Veltra failed to start"), this);
    heading->setFont(Theme::scaled(font(), 18, QFont::Bold));

    _error->setObjectName(QStringLiteral("bootErrorText"));
    _error->setFont(Theme::monospace(12));
    _error->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);

    _retry->setDefault(true);
    _retry->setObjectName(QStringLiteral("retryButton"));
    connect(_retry, &QPushButton::clicked, this, &BootErrorScreen::retryRequested);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(_retry);
    buttonRow->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(20);
    layout->addStretch();
    layout->addWidget(heading);
    layout->addWidget(box);
    layout->addLayout(buttonRow);
    layout->addStretch();

    setInputs(std::move(errorText));
}

void BootErrorScreen::setInputs(QString errorText)
{
    _error->setText(errorText);
}

QString BootErrorScreen::errorText() const
{
    return _error->text();
}

} // namespace veltra
