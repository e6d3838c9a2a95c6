#include "ui/info_box.h"

#include "ui/theme.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace veltra {

InfoBox::InfoBox(const QString &text, Tone tone, QWidget *parent)
    : QFrame(parent), _label(new QLabel(text, this)), _tone(tone)
{
    setObjectName(QStringLiteral("infoBox"));
    _label->setWordWrap(true);
    _label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _label->setTextFormat(Qt::PlainText);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->addWidget(_label);
}

void InfoBox::setText(const QString &text)
{
    _label->setText(text);
}

QString InfoBox::text() const
{
    return _label->text();
}

void InfoBox::paintEvent(QPaintEvent *)
{
    // Tinted from the window's own colour, so the box sits right in light and dark alike.
    const QColor tone = _tone == Tone::info ? palette().color(QPalette::Highlight) : Theme::errorColour(palette());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Theme::tint(palette(), tone, 0.45), 1.0));
    p.setBrush(Theme::tint(palette(), tone, 0.10));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

} // namespace veltra
