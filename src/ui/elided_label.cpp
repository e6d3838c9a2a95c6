#include "ui/elided_label.h"

#include <QPainter>
#include "models/status_summary.h"

namespace veltra {

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QWidget(parent), _text(text), _line(StatusSummary::firstLine(text))
{
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setToolTip(text);
}

void ElidedLabel::setText(const QString &text)
{
    _text = text;
    _line = StatusSummary::firstLine(text);
    setToolTip(text);
    updateGeometry();
    update();
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(_line, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const
{
    return {fontMetrics().horizontalAdvance(_line), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(foregroundRole()));
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

} // namespace veltra
