#include "ui/join_code_field.h"

#include "models/folder_code.h"
#include "ui/outlined_field.h"
#include "ui/theme.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace veltra {

JoinCodeField::JoinCodeField(QWidget *parent) : QWidget(parent)
{
    auto *label = new QLabel(QStringLiteral("Folder code from another computer"), this);
    label->setFont(Theme::scaled(font(), font().pointSizeF(), QFont::DemiBold));

    auto *explain = new QLabel(QStringLiteral("Optional. Leave it empty to start a new folder."), this);
    explain->setWordWrap(true);
    Theme::mute(explain);

    _field = new OutlinedField({}, QStringLiteral("veltra-folder:…"), this);
    _field->setObjectName(QStringLiteral("Folder code from another computer"));
    _field->lineEdit()->setAccessibleName(QStringLiteral("Folder code from another computer"));
    _field->lineEdit()->setEchoMode(QLineEdit::Password);
    _field->setTextFont(Theme::monospace(12));

    _problem = new QLabel(this);
    _problem->setObjectName(QStringLiteral("folderCodeProblem"));
    _problem->setWordWrap(true);
    _problem->setTextFormat(Qt::PlainText);
    Theme::setTextColour(_problem, Theme::errorColour(_problem->palette()));
    _problem->setVisible(false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(label);
    layout->addSpacing(4);
    layout->addWidget(explain);
    layout->addSpacing(6);
    layout->addWidget(_field);
    layout->addSpacing(4);
    layout->addWidget(_problem);

    connect(_field->lineEdit(), &QLineEdit::textChanged, this, &JoinCodeField::_check);
}

bool JoinCodeField::isAcceptable() const
{
    return _field->text().trimmed().isEmpty() || FolderCode::parse(_field->text()).rootWriteCap.has_value();
}

std::optional<QString> JoinCodeField::rootWriteCap() const
{
    if (_field->text().trimmed().isEmpty())
        return std::nullopt;
    return FolderCode::parse(_field->text()).rootWriteCap;
}

void JoinCodeField::_check()
{
    const bool empty = _field->text().trimmed().isEmpty();
    const QString problem = empty ? QString() : FolderCode::parse(_field->text()).problem;
    _problem->setText(problem);
    _problem->setVisible(!problem.isEmpty());
    emit changed();
}

} // namespace veltra
