#include "ui/toggle_switch.h"

#include "ui/theme.h"

#include <QPainter>
#include <QVariantAnimation>

ToggleSwitch::ToggleSwitch(QWidget *parent) : QAbstractButton(parent), _slide(new QVariantAnimation(this))
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    _slide->setDuration(120);
    connect(_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        _position = v.toReal();
        update();
    });
}

QSize ToggleSwitch::sizeHint() const
{
    return {44, 26};
}

void ToggleSwitch::checkStateSet()
{
    // Set from code: jump without animating.
    _slide->stop();
    _position = isChecked() ? 1 : 0;
    update();
}

void ToggleSwitch::nextCheckState()
{
    QAbstractButton::nextCheckState();
    _slide->stop();
    _slide->setStartValue(_position);
    _slide->setEndValue(isChecked() ? 1.0 : 0.0);
    _slide->start();
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal r = track.height() / 2;
    const QColor on = isEnabled() ? Theme::primary() : Theme::outlineVariant();
    const QColor off = Theme::outlineVariant();
    QColor fill;
    fill.setRgbF(off.redF() + (on.redF() - off.redF()) * _position, off.greenF() + (on.greenF() - off.greenF()) * _position,
                 off.blueF() + (on.blueF() - off.blueF()) * _position);
    p.setPen(hasFocus() ? QPen(Theme::primary().lighter(150), 1.5) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, r, r);

    const qreal d = track.height() - 6;
    const qreal x = track.left() + 3 + (track.width() - 6 - d) * _position;
    p.setPen(QPen(QColor(0, 0, 0, 40), 1));
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 3, d, d));
}
