#include "ui/outlined_field.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace veltra {

OutlinedField::OutlinedField(const QString &label, const QString &hint, QWidget *parent)
    : QWidget(parent), _label(new QLabel(label, this)), _edit(new QLineEdit(this))
{
    setFocusProxy(_edit);
    _label->setBuddy(_edit);
    _label->setVisible(!label.isEmpty());
    _edit->setPlaceholderText(hint);
    _edit->setAccessibleName(label);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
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

} // namespace veltra
