#include "ui/info_box.h"

#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

InfoBox::InfoBox(const QString &text, Tone tone, QWidget *parent) : QFrame(parent), _label(new QLabel(text, this))
{
    setObjectName(QStringLiteral("infoBox"));
    const bool info = tone == Tone::info;
    setStyleSheet(QStringLiteral("QFrame#infoBox { background: %1; border: 1px solid %2; border-radius: 10px; }"
                                 "QFrame#infoBox QLabel { background: transparent; border: none; color: %3; }")
                      .arg((info ? Theme::infoContainer() : Theme::errorContainer()).name(),
                           (info ? Theme::infoBorder() : Theme::error()).name(),
                           (info ? Theme::onSurface() : QColor(0x8C, 0x1D, 0x18)).name()));
    _label->setWordWrap(true);
    _label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _label->setTextFormat(Qt::PlainText);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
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
