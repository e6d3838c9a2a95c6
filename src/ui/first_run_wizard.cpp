#include "ui/first_run_wizard.h"

#include "core/veltra_error.h"
#include "services/gateway/furl_shape.h"
#include "services/gateway/node_setup_service.h"
#include "services/sync/folder_overlap.h"
#include "ui/busy_indicator.h"
#include "ui/folder_picker.h"
#include "ui/info_box.h"
#include "ui/join_code_field.h"
#include "ui/outlined_field.h"
#include "ui/theme.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

namespace veltra {

namespace {

QPixmap errorGlyph(int size, qreal dpr)
{
    QPixmap pm(QSize(size, size) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xC6, 0x28, 0x28));
    p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    p.setPen(QPen(Qt::white, size / 9.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(size / 2.0, size * 0.27), QPointF(size / 2.0, size * 0.58));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(size / 2.0, size * 0.73), size / 15.0, size / 15.0);
    return pm;
}

void makeFolder(const QString &path)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path.toStdString()), ec);
    if (ec)
        throw FileError(QStringLiteral("Could not create the folder %1: %2").arg(path, QString::fromStdString(ec.message())),
                        path);
}

} // namespace

FirstRunWizard::FirstRunWizard(AppSettings settings, FolderPicker &folderPicker, QWidget *parent)
    : QWidget(parent), _settings(std::move(settings)), _folderPicker(folderPicker)
{
    _pages = new QStackedWidget(this);
    _pages->addWidget(_welcomePage());
    _pages->addWidget(_gridConfigPage());
    _pages->addWidget(_syncFolderPage());
    _pages->addWidget(_progressPage());

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_pages);

    _syncFolderField->setText(_settings.localDirectory());
    connect(_introducerField->lineEdit(), &QLineEdit::textChanged, this, &FirstRunWizard::_redraw);
    connect(_syncFolderField->lineEdit(), &QLineEdit::textChanged, this, &FirstRunWizard::_redraw);
    _redraw();
    _focusFirstField();
}

void FirstRunWizard::setInputs(AppSettings settings)
{
    _settings = std::move(settings);
}

QLabel *FirstRunWizard::_label(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(Theme::scaled(font(), font().pointSizeF(), QFont::DemiBold));
    return label;
}

InfoBox *FirstRunWizard::_infoBox(const QString &text, QWidget *parent)
{
    return new InfoBox(text, InfoBox::Tone::info, parent);
}

QPushButton *FirstRunWizard::_button(const QString &text, bool main, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    // The page's main button is drawn as the default one, in the accent where the style does so.
    button->setDefault(main);
    button->setAutoDefault(false);
    return button;
}

QWidget *FirstRunWizard::_frame(const QString &title, const QString &subtitle, QWidget *body,
                                const QList<QPushButton *> &buttons)
{
    auto *page = body->parentWidget();
    auto *titleLabel = new QLabel(title, page);
    titleLabel->setFont(Theme::scaled(font(), 20, QFont::Bold));
    titleLabel->setWordWrap(true);
    auto *subtitleLabel = new QLabel(subtitle, page);
    subtitleLabel->setWordWrap(true);
    subtitleLabel->setFont(Theme::scaled(font(), font().pointSizeF() * 1.05, QFont::Normal));
    Theme::mute(subtitleLabel);

    auto *buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(8);
    buttonRow->addStretch();
    for (auto *b : buttons)
        buttonRow->addWidget(b);

    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(36, 40, 36, 28);
    layout->setSpacing(0);
    layout->addWidget(titleLabel);
    layout->addSpacing(8);
    layout->addWidget(subtitleLabel);
    layout->addSpacing(28);
    layout->addWidget(body, 1);
    layout->addSpacing(20);
    layout->addLayout(buttonRow);
    return page;
}

QWidget *FirstRunWizard::_welcomePage()
{
    auto *page = new QWidget;
    auto *body = new QWidget(page);
    auto *bl = new QVBoxLayout(body);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(14);
    bl->addWidget(_infoBox(QStringLiteral("Veltra keeps a local folder in sync with your private storage grid. Files are "
                                          "encrypted before leaving your device — only you can read them."),
                           body));
    bl->addWidget(_infoBox(QStringLiteral("You'll need the connection details for your Tahoe grid. Your grid "
                                          "administrator will provide the Introducer FURL and storage settings."),
                           body));
    bl->addStretch();
    auto *start = _button(QStringLiteral("Get Started"), true, page);
    _startButton = start;
    connect(start, &QPushButton::clicked, this, [this] { _setStep(1); });
    _frame(QStringLiteral("Welcome to Veltra"), QStringLiteral("Secure file sync for your private Tahoe-LAFS grid."), body,
           {start});
    auto *mark = new QLabel(page);
    mark->setPixmap(Theme::brandMark(56, devicePixelRatioF()));
    auto *frameLayout = static_cast<QVBoxLayout *>(page->layout());
    frameLayout->insertWidget(0, mark);
    frameLayout->insertSpacing(1, 20);
    return page;
}

QWidget *FirstRunWizard::_sharesSpinner(const QString &label, qint64 *count, OutlinedField **field, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto *caption = new QLabel(label, box);
    caption->setFont(Theme::scaled(font(), font().pointSizeF() * 0.92, QFont::Medium));
    *field = new OutlinedField({}, {}, box);
    (*field)->setObjectName(label);
    (*field)->setNumeric();
    (*field)->setFixedWidth(92);
    (*field)->lineEdit()->setAccessibleName(label);
    connect((*field)->lineEdit(), &QLineEdit::textChanged, this,
            [this, count](const QString &text) { _shareTyped(count, text); });
    layout->addWidget(caption);
    layout->addWidget(*field);
    return box;
}

QWidget *FirstRunWizard::_gridConfigPage()
{
    auto *page = new QWidget;
    auto *scroll = new QScrollArea(page);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *cl = new QVBoxLayout(content);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(0);

    cl->addWidget(_label(QStringLiteral("Introducer FURL"), content));
    cl->addSpacing(8);
    _introducerField = new OutlinedField({}, QStringLiteral("pb://…@hostname:port/introducer"), content);
    _introducerField->setObjectName(QStringLiteral("Introducer FURL"));
    _introducerField->lineEdit()->setAccessibleName(QStringLiteral("Introducer FURL"));
    _introducerField->setTextFont(Theme::monospace(12));
    cl->addWidget(_introducerField);
    cl->addSpacing(4);
    // Shown while the text cannot be a FURL: a node made from it would only fail later.
    _furlHint = new QLabel(QStringLiteral("A FURL looks like pb://<tub id>@<host>:<port>/<name>"), content);
    _furlHint->setObjectName(QStringLiteral("furlHint"));
    _furlHint->setTextFormat(Qt::PlainText);
    Theme::setTextColour(_furlHint, Theme::errorColour(_furlHint->palette()));
    _furlHint->setFont(Theme::scaled(font(), font().pointSizeF() * 0.9, QFont::Normal));
    cl->addWidget(_furlHint);
    cl->addSpacing(20);

    cl->addWidget(_label(QStringLiteral("Storage shares"), content));
    cl->addSpacing(4);
    auto *explain = new QLabel(QStringLiteral("Controls how many copies of each piece of data are kept on the grid."), content);
    explain->setWordWrap(true);
    Theme::mute(explain);
    cl->addWidget(explain);
    cl->addSpacing(14);
    auto *shares = new QHBoxLayout;
    shares->setSpacing(16);
    shares->addWidget(_sharesSpinner(QStringLiteral("Needed"), &_sharesNeeded, &_neededField, content));
    shares->addWidget(_sharesSpinner(QStringLiteral("Happy"), &_sharesHappy, &_happyField, content));
    shares->addWidget(_sharesSpinner(QStringLiteral("Total"), &_sharesTotal, &_totalField, content));
    shares->addStretch();
    cl->addLayout(shares);
    cl->addSpacing(24);
    _joinField = new JoinCodeField(content);
    connect(_joinField, &JoinCodeField::changed, this, &FirstRunWizard::_redraw);
    cl->addWidget(_joinField);
    cl->addStretch();
    scroll->setWidget(content);

    auto *back = _button(QStringLiteral("Back"), false, page);
    connect(back, &QPushButton::clicked, this, [this] { _setStep(0); });
    _nextButton = _button(QStringLiteral("Next"), true, page);
    connect(_nextButton, &QPushButton::clicked, this, [this] {
        if (_furlFits() && _joinField->isAcceptable())
            _setStep(2);
    });
    return _frame(QStringLiteral("Connect to Your Grid"),
                  QStringLiteral("Enter the connection details your grid administrator gave you."), scroll,
                  {back, _nextButton});
}

QWidget *FirstRunWizard::_syncFolderPage()
{
    auto *page = new QWidget;
    auto *body = new QWidget(page);
    auto *bl = new QVBoxLayout(body);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(8);
    bl->addWidget(_label(QStringLiteral("Sync folder"), body));
    auto *row = new QHBoxLayout;
    row->setSpacing(10);
    _syncFolderField = new OutlinedField({}, {}, body);
    _syncFolderField->setObjectName(QStringLiteral("Sync folder"));
    _syncFolderField->lineEdit()->setAccessibleName(QStringLiteral("Sync folder"));
    row->addWidget(_syncFolderField, 1);
    auto *browse = _button(QStringLiteral("Browse…"), false, body);
    connect(browse, &QPushButton::clicked, this, [this] { _browseFolder(); });
    row->addWidget(browse);
    bl->addLayout(row);
    // Shown while the folder would take in the node folder (or lie inside it).
    _folderHint = new QLabel(body);
    _folderHint->setObjectName(QStringLiteral("folderHint"));
    _folderHint->setTextFormat(Qt::PlainText);
    _folderHint->setWordWrap(true);
    Theme::setTextColour(_folderHint, Theme::errorColour(_folderHint->palette()));
    _folderHint->setFont(Theme::scaled(font(), font().pointSizeF() * 0.9, QFont::Normal));
    bl->addWidget(_folderHint);
    bl->addStretch();

    auto *back = _button(QStringLiteral("Back"), false, page);
    connect(back, &QPushButton::clicked, this, [this] { _setStep(1); });
    _connectButton = _button(QStringLiteral("Connect"), true, page);
    connect(_connectButton, &QPushButton::clicked, this, [this] {
        if (!_syncFolderField->text().trimmed().isEmpty() && !_folderProblem())
            _runSetup();
    });
    return _frame(QStringLiteral("Choose a Sync Folder"),
                  QStringLiteral("Files in this folder will be synced to your grid automatically."), body,
                  {back, _connectButton});
}

QWidget *FirstRunWizard::_progressPage()
{
    auto *page = new QWidget;
    _progressStack = new QStackedWidget(page);

    auto *running = new QWidget;
    auto *rl = new QVBoxLayout(running);
    rl->setSpacing(20);
    rl->addStretch();
    rl->addWidget(new BusyIndicator(44, running), 0, Qt::AlignHCenter);
    _statusLabel = new QLabel(running);
    _statusLabel->setObjectName(QStringLiteral("statusText"));
    _statusLabel->setAlignment(Qt::AlignCenter);
    _statusLabel->setFont(Theme::scaled(font(), font().pointSizeF() * 1.1, QFont::Normal));
    rl->addWidget(_statusLabel);
    rl->addStretch();

    auto *failed = new QWidget;
    auto *fl = new QVBoxLayout(failed);
    fl->setSpacing(0);
    fl->addStretch();
    auto *icon = new QLabel(failed);
    icon->setPixmap(errorGlyph(48, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    fl->addWidget(icon);
    fl->addSpacing(14);
    auto *heading = new QLabel(QStringLiteral("Setup failed"), failed);
    heading->setAlignment(Qt::AlignCenter);
    heading->setFont(Theme::scaled(font(), font().pointSizeF() * 1.35, QFont::Bold));
    fl->addWidget(heading);
    fl->addSpacing(18);
    auto *errorBox = new InfoBox(QString(), InfoBox::Tone::error, failed);
    _errorText = errorBox->label();
    _errorText->setObjectName(QStringLiteral("setupError"));
    _errorText->setFont(Theme::monospace(9.5));
    fl->addWidget(errorBox);
    fl->addSpacing(24);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    auto *change = _button(QStringLiteral("Change settings"), false, failed);
    connect(change, &QPushButton::clicked, this, [this] { _setStep(1); });
    auto *retry = _button(QStringLiteral("Retry"), true, failed);
    connect(retry, &QPushButton::clicked, this, [this] { _runSetup(); });
    buttons->addWidget(change);
    buttons->addWidget(retry);
    buttons->addStretch();
    fl->addLayout(buttons);
    fl->addStretch();

    _progressStack->addWidget(running);
    _progressStack->addWidget(failed);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(36, 32, 36, 32);
    layout->addWidget(_progressStack);
    return page;
}

bool FirstRunWizard::_furlFits() const
{
    return FurlShape::fits(_introducerField->text());
}

std::optional<QString> FirstRunWizard::_folderProblem() const
{
    return FolderOverlap::problem(_syncFolderField->text(), _settings.gatewayDataDir());
}

void FirstRunWizard::_setStep(int step)
{
    if (step != _step) {
        _crossFade();
        _step = step;
    }
    _redraw();
    _focusFirstField();
}

void FirstRunWizard::_focusFirstField()
{
    if (_step == 1)
        _introducerField->lineEdit()->setFocus(Qt::OtherFocusReason);
    else if (_step == 2)
        _syncFolderField->lineEdit()->setFocus(Qt::OtherFocusReason);
    else if (_step == 0)
        _startButton->setFocus(Qt::OtherFocusReason);
}

void FirstRunWizard::keyPressEvent(QKeyEvent *event)
{
    // Enter presses the page's main button, when it may be pressed.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        QPushButton *main = _step == 0 ? _startButton : _step == 1 ? _nextButton : _step == 2 ? _connectButton : nullptr;
        if (main && main->isEnabled())
            main->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FirstRunWizard::_crossFade()
{
    if (!isVisible())
        return;
    // The old page, frozen as a picture above the new one, fades out: together they cross-fade.
    auto *old = new QLabel(this);
    old->setPixmap(_pages->currentWidget()->grab());
    old->setGeometry(_pages->geometry());
    old->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *effect = new QGraphicsOpacityEffect(old);
    old->setGraphicsEffect(effect);
    old->show();
    old->raise();
    auto *fade = new QPropertyAnimation(effect, "opacity", old);
    fade->setDuration(crossFadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(fade, &QPropertyAnimation::finished, old, &QObject::deleteLater);
    fade->start();
}

void FirstRunWizard::_redraw()
{
    _pages->setCurrentIndex(_step);
    _nextButton->setEnabled(_furlFits() && _joinField->isAcceptable());
    // Not while the field is empty: the hint is for a text that is there and wrong.
    _furlHint->setVisible(!_introducerField->text().trimmed().isEmpty() && !_furlFits());
    const std::optional<QString> folderProblem = _folderProblem();
    _folderHint->setText(folderProblem.value_or(QString()));
    _folderHint->setVisible(folderProblem.has_value());
    _connectButton->setEnabled(!_syncFolderField->text().trimmed().isEmpty() && !folderProblem);

    // Each draw shows the stored counts: text that was typed but not taken is replaced.
    const std::pair<OutlinedField *, qint64> shares[] = {
        {_neededField, _sharesNeeded}, {_happyField, _sharesHappy}, {_totalField, _sharesTotal}};
    for (const auto &[field, count] : shares) {
        const QString shown = QString::number(count);
        if (field->text() != shown) {
            const QSignalBlocker quiet(field->lineEdit());
            field->setText(shown);
            field->lineEdit()->setCursorPosition(shown.size());
        }
    }

    if (_statusLabel->text() != _statusText) {
        _statusLabel->setText(_statusText);
        emit statusTextChanged(_statusText);
    }
    _progressStack->setCurrentIndex(_error ? 1 : 0);
    _errorText->setText(_error.value_or(QString()));
}

void FirstRunWizard::_shareTyped(qint64 *count, const QString &text)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    if (!ok || value < 1)
        return;
    *count = value;
    _redraw();
}

QCoro::Task<> FirstRunWizard::_browseFolder()
{
    QPointer<FirstRunWizard> self(this);
    const auto folder = co_await _folderPicker.pickFolder(QString(), _syncFolderField->text());
    if (!self || !folder)
        co_return;
    _syncFolderField->setText(*folder);
    _redraw();
}

QCoro::Task<> FirstRunWizard::_runSetup()
{
    QPointer<FirstRunWizard> self(this);
    _step = 3; // set at once, before the fade, so the buttons that start a run are gone
    _crossFade();
    _error.reset();
    _statusText = QStringLiteral("Creating sync folder…");
    _redraw();

    // Taken now: the field may change while the run waits.
    const std::optional<QString> joinRoot = _joinField->rootWriteCap();
    const AppSettings wanted = _settings.copyWith({
        .localDirectory = _syncFolderField->text().trimmed(),
        .autoStartGateway = true,
        .introducerFurl = _introducerField->text().trimmed(),
        .sharesNeeded = _sharesNeeded,
        .sharesHappy = _sharesHappy,
        .sharesTotal = _sharesTotal,
        .folderShared = joinRoot ? std::optional<bool>(true) : std::nullopt,
    });

    try {
        makeFolder(wanted.localDirectory());
        _statusText = QStringLiteral("Setting up Tahoe node…");
        _redraw();
        // An existing node is kept as it is; the entered FURL and counts then reach only the settings.
        if (!NodeSetupService::isConfigured(wanted.gatewayDataDir())) {
            co_await NodeSetupService::createNode(wanted.introducerFurl(), wanted.gatewayDataDir(),
                                                  wanted.sharesNeeded(), wanted.sharesHappy(), wanted.sharesTotal());
            if (!self)
                co_return;
        }
        // The other computer's root stands in for one of our own, before any service starts.
        if (joinRoot)
            NodeSetupService::joinFolder(wanted.gatewayDataDir(), *joinRoot);
        emit completed(wanted);
    } catch (...) {
        if (self) {
            _error = VeltraError::textOf(std::current_exception());
            _redraw();
        }
    }
}

} // namespace veltra
