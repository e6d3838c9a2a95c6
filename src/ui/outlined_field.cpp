#include "ui/outlined_field.h"

#include "ui/theme.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

OutlinedField::OutlinedField(const QString &label, const QString &hint, QWidget *parent)
    : QWidget(parent), _label(new QLabel(label, this)), _edit(new QLineEdit(this))
{
    setAttribute(Qt::WA_Hover);
    setFocusProxy(_edit);
    setCursor(Qt::IBeamCursor);
    _label->setFont(Theme::scaled(font(), font().pointSizeF() * 0.82, QFont::Medium));
    QPalette lp = _label->palette();
    lp.setColor(QPalette::WindowText, Theme::onSurfaceVariant());
    _label->setPalette(lp);
    _label->setVisible(!label.isEmpty());
    // The line edit keeps a small inner margin before its text; the label lines up with the text.
    _label->setContentsMargins(2, 0, 0, 0);

    _edit->setFrame(false);
    _edit->setPlaceholderText(hint);
    _edit->setAccessibleName(label);
    _edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    _edit->installEventFilter(this);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, label.isEmpty() ? 9 : 6, 12, label.isEmpty() ? 9 : 7);
    layout->setSpacing(1);
    layout->addWidget(_label);
    layout->addWidget(_edit);
}

QString OutlinedField::label() const
{
    return _label->text();
}

QString OutlinedField::text() const
{
    return _edit->text();
}

void OutlinedField::setText(const QString &text)
{
    _edit->setText(text);
}

void OutlinedField::setTextFont(const QFont &font)
{
    _edit->setFont(font);
}

void OutlinedField::setNumeric()
{
    _edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
}

bool OutlinedField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        QPalette lp = _label->palette();
        lp.setColor(QPalette::WindowText, _edit->hasFocus() ? Theme::primary() : Theme::onSurfaceVariant());
        _label->setPalette(lp);
        update();
    }
    return QWidget::eventFilter(watched, event);
}

void OutlinedField::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool focused = _edit->hasFocus();
    const qreal w = focused ? 2.0 : 1.0;
    QColor border = focused ? Theme::primary() : (underMouse() ? Theme::onSurfaceVariant() : Theme::outline());
    if (!isEnabled())
        border = Theme::outlineVariant();
    p.setPen(QPen(border, w));
    p.setBrush(Theme::surface());
    p.drawRoundedRect(QRectF(rect()).adjusted(w / 2, w / 2, -w / 2, -w / 2), 8, 8);
}
