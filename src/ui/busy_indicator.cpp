#include "ui/busy_indicator.h"

#include <QPainter>
#include <QVariantAnimation>
#include <QtMath>

namespace veltra {

BusyIndicator::BusyIndicator(int diameter, QWidget *parent)
    : QWidget(parent), _diameter(diameter), _animation(new QVariantAnimation(this))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(diameter, diameter);
    setAccessibleName(QStringLiteral("Busy"));
    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setDuration(1400);
    _animation->setLoopCount(-1);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _phase = v.toReal();
        update();
    });
}

void BusyIndicator::setColor(const QColor &color)
{
    _color = color;
    update();
}

QSize BusyIndicator::sizeHint() const
{
    return {_diameter, _diameter};
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _animation->start();
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    _animation->stop();
    QWidget::hideEvent(event);
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal stroke = qMax(2.0, _diameter / 10.0);
    const QRectF box = QRectF(rect()).adjusted(stroke / 2 + 1, stroke / 2 + 1, -stroke / 2 - 1, -stroke / 2 - 1);
    const QColor colour = _color.isValid() ? _color : palette().color(QPalette::Highlight);

    QColor track = colour;
    track.setAlphaF(0.15);
    p.setPen(QPen(track, stroke));
    p.drawEllipse(box);

    // The arc's length breathes between 30° and 270° while the whole turns.
    const qreal breath = 0.5 - 0.5 * qCos(_phase * 2 * M_PI);
    const qreal span = 30 + 240 * breath;
    const qreal start = -_phase * 720 - breath * 120;
    p.setPen(QPen(colour, stroke, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(box, int(start * 16), int(-span * 16));
}

} // namespace veltra
