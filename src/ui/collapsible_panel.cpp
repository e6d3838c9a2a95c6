#include "ui/collapsible_panel.h"

#include "ui/theme.h"

#include <QToolButton>
#include <QVBoxLayout>

CollapsiblePanel::CollapsiblePanel(const QString &title, QWidget *parent)
    : QWidget(parent), _header(new QToolButton(this)), _content(new QWidget(this)),
      _contentLayout(new QVBoxLayout(_content))
{
    _header->setText(title);
    _header->setCheckable(true);
    _header->setChecked(false);
    _header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _header->setArrowType(Qt::RightArrow);
    _header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _header->setCursor(Qt::PointingHandCursor);
    _header->setFont(Theme::scaled(font(), font().pointSizeF() * 1.05, QFont::DemiBold));
    _header->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 8px; padding: 8px 4px 8px 0;"
                                          " text-align: left; background: transparent; }"
                                          "QToolButton:hover { background: rgba(21, 101, 192, 0.06); }"));

    _contentLayout->setContentsMargins(0, 4, 0, 8);
    _contentLayout->setSpacing(12);
    _content->setVisible(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_header);
    layout->addWidget(_content);

    connect(_header, &QToolButton::toggled, this, [this](bool on) {
        _header->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        _content->setVisible(on);
        emit expandedChanged(on);
    });
}

bool CollapsiblePanel::isExpanded() const
{
    return _header->isChecked();
}

void CollapsiblePanel::setExpanded(bool expanded)
{
    _header->setChecked(expanded);
}
