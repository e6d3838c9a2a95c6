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

namespace {
QColor mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t, a.alphaF() + (b.alphaF() - a.alphaF()) * t);
}
} // namespace

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal t = _position;
    const QRectF track = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    const qreal r = track.height() / 2;
    const QColor on = isEnabled() ? Theme::primary() : Theme::outlineVariant();
    // Off: a pale track with an outline and a grey thumb; on: a filled track with a white thumb.
    const QColor trackFill = mix(QColor(0xE6, 0xE8, 0xEE), on, t);
    const QColor border = mix(Theme::outline(), on, t);
    p.setPen(QPen(border, 1.5));
    p.setBrush(trackFill);
    p.drawRoundedRect(track, r, r);

    const qreal d = (track.height() - 8) + 4 * t; // the thumb grows when on
    const qreal inset = (track.height() - d) / 2;
    const qreal x = track.left() + inset + (track.width() - 2 * inset - d) * t;
    p.setPen(Qt::NoPen);
    p.setBrush(mix(Theme::outline(), Qt::white, t));
    p.drawEllipse(QRectF(x, track.top() + inset, d, d));
}
