#include "ui/collapsible_panel.h"

#include "ui/theme.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace veltra {

CollapsiblePanel::CollapsiblePanel(const QString &title, QWidget *parent)
    : QWidget(parent), _header(new QToolButton(this)), _content(new QWidget(this)),
      _contentLayout(new QVBoxLayout(_content))
{
    _header->setText(title);
    // Not a checkable button: a checked one is drawn sunk in, like a bar, while the panel is open.
    _header->setAutoRaise(true);
    _header->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _header->setArrowType(Qt::RightArrow);
    _header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    _header->setFont(Theme::scaled(font(), font().pointSizeF(), QFont::DemiBold));
    // A disclosure arrow about as tall as the title's small letters, not a button-sized icon.
    const int arrow = qMax(8, _header->fontMetrics().xHeight() + 3);
    _header->setIconSize(QSize(arrow, arrow));

    _contentLayout->setContentsMargins(0, 4, 0, 8);
    _contentLayout->setSpacing(10);
    _content->setVisible(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(_header);
    layout->addWidget(_content);

    connect(_header, &QToolButton::clicked, this, [this] { setExpanded(!_expanded); });
}

bool CollapsiblePanel::isExpanded() const
{
    return _expanded;
}

void CollapsiblePanel::setExpanded(bool expanded)
{
    if (expanded == _expanded)
        return;
    _expanded = expanded;
    _header->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    _content->setVisible(expanded);
    emit expandedChanged(expanded);
}

} // namespace veltra
