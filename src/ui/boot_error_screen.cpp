#include "ui/boot_error_screen.h"

#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

BootErrorScreen::BootErrorScreen(QString errorText, std::function<void()> onRetry, QWidget *parent)
    : QWidget(parent), _error(new QLabel(this)), _retry(new QPushButton(QStringLiteral("Retry"), this))
{
    auto *heading = new QLabel(QStringLiteral("Veltra failed to start"), this);
    heading->setFont(Theme::scaled(font(), 18, QFont::Bold));

    _error->setObjectName(QStringLiteral("bootErrorText"));
    _error->setFont(Theme::monospace(12));
    _error->setWordWrap(true);
    _error->setTextFormat(Qt::PlainText);
    _error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _error->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    _error->setStyleSheet(QStringLiteral("QLabel#bootErrorText { background: %1; border: 1px solid %2;"
                                         " border-radius: 10px; padding: 14px 16px; color: #5F1410; }")
                              .arg(Theme::errorContainer().name(), Theme::error().name()));

    Theme::setVariant(_retry, "primary");
    _retry->setObjectName(QStringLiteral("retryButton"));
    connect(_retry, &QPushButton::clicked, this, [this] {
        if (_onRetry)
            _onRetry();
    });

    auto *buttonRow = new QHBoxLayout;
    buttonRow->addWidget(_retry);
    buttonRow->addStretch();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 32, 32, 32);
    layout->setSpacing(20);
    layout->addStretch();
    layout->addWidget(heading);
    layout->addWidget(_error);
    layout->addLayout(buttonRow);
    layout->addStretch();

    setInputs(std::move(errorText), std::move(onRetry));
}

void BootErrorScreen::setInputs(QString errorText, std::function<void()> onRetry)
{
    _error->setText(errorText);
    _onRetry = std::move(onRetry);
}

QString BootErrorScreen::errorText() const
{
    return _error->text();
}
