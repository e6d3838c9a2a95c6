#include "ui/settings_window.h"

#include "models/status_summary.h"
#include "services/settings/login_item.h"
#include "services/sync/folder_overlap.h"
#include "ui/busy_indicator.h"
#include "ui/collapsible_panel.h"
#include "ui/elided_label.h"
#include "ui/folder_picker.h"
#include "ui/outlined_field.h"
#include "ui/sharing_panel.h"
#include "ui/theme.h"
#include "ui/window_control.h"

#include <QCheckBox>
#include <QFrame>
#include <algorithm>
#include <QIcon>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionButton>
#include <QKeyEvent>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace veltra {

namespace {

QLabel *greyLabel(const QString &text, QWidget *parent, qreal scale = 1.0)
{
    auto *label = new QLabel(text, parent);
    label->setFont(Theme::scaled(label->font(), label->font().pointSizeF() * scale, QFont::Normal));
    Theme::mute(label);
    return label;
}

// A whole number with an optional sign, blanks around it ignored; else `fallback`.
qint64 wholeNumberOr(const QString &text, qint64 fallback)
{
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok ? value : fallback;
}

struct EventLook {
    QString symbol;
    QColor color;
};

EventLook lookOf(SyncEventType type)
{
    switch (type) {
    case SyncEventType::upload:
        return {QStringLiteral("↑"), QColor(0x15, 0x65, 0xC0)};
    case SyncEventType::download:
        return {QStringLiteral("↓"), QColor(0x2E, 0x7D, 0x32)};
    case SyncEventType::delete_:
        return {QStringLiteral("✕"), QColor(0xEF, 0x6C, 0x00)};
    case SyncEventType::error:
        return {QStringLiteral("!"), QColor(0xC6, 0x28, 0x28)};
    case SyncEventType::info:
        break;
    }
    return {QStringLiteral("i"), QColor(0x75, 0x75, 0x75)};
}

} // namespace

SettingsWindow::SettingsWindow(AppSettings settings, QList<SyncEvent> recentEvents, OnSaved onSaved,
                               FolderPicker &folderPicker, WindowControl &windowControl, QWidget *parent)
    : QWidget(parent), _inForce(settings), _settings(std::move(settings)), _recentEvents(std::move(recentEvents)),
      _onSaved(std::move(onSaved)), _folderPicker(folderPicker), _windowControl(windowControl)
{
    // Top bar: the title and the current state, as the tray shows it. The window's own close
    // button is the only one.
    auto *title = new QLabel(QStringLiteral("Veltra Settings"), this);
    title->setFont(Theme::scaled(font(), font().pointSizeF() * 1.3, QFont::Bold));
    _statusIcon = new QLabel(this);
    _statusIcon->setObjectName(QStringLiteral("statusIcon"));
    _statusIcon->setFixedSize(20, 20);
    _statusLine = new ElidedLabel(QString(), this);
    _statusLine->setObjectName(QStringLiteral("statusLine"));
    auto *topFrame = new QWidget(this);
    topFrame->setObjectName(QStringLiteral("topBar"));
    auto *topBar = new QVBoxLayout(topFrame);
    topBar->setContentsMargins(16, 12, 16, 8);
    topBar->setSpacing(6);
    topBar->addWidget(title);
    auto *statusRow = new QHBoxLayout;
    statusRow->setSpacing(8);
    statusRow->addWidget(_statusIcon);
    statusRow->addWidget(_statusLine, 1);
    topBar->addLayout(statusRow);

    // Fields, filled once from the settings given at creation.
    _localDirField = _field(QStringLiteral("Local folder"), {}, _settings.localDirectory());
    _tahoeFolderField = _field(QStringLiteral("Tahoe folder name"), QStringLiteral("Veltra"), _settings.tahoeFolder());
    _syncIntervalField = _field(QStringLiteral("Sync every (seconds)"), QStringLiteral("30"),
                               QString::number(_settings.syncIntervalSeconds()));
    _furlField = _field(QStringLiteral("Introducer FURL"), QStringLiteral("pb://…@hostname:port/introducer"),
                       _settings.introducerFurl());
    _furlField->setTextFont(Theme::monospace(12));
    _sharesNeededField = _field(QStringLiteral("Shares needed"), {}, QString::number(_settings.sharesNeeded()));
    _sharesHappyField = _field(QStringLiteral("Shares happy"), {}, QString::number(_settings.sharesHappy()));
    _sharesTotalField = _field(QStringLiteral("Shares total"), {}, QString::number(_settings.sharesTotal()));
    _gatewayUrlField = _field(QStringLiteral("Gateway URL"), AppSettings::defaultGatewayUrl(), _settings.gatewayUrl());
    _gatewayDataDirField = _field(QStringLiteral("Gateway data directory"), {}, _settings.gatewayDataDir());
    for (auto *number : {_syncIntervalField, _sharesNeededField, _sharesHappyField, _sharesTotalField})
        number->setNumeric();

    // The settings on one tab, the activity on the other: both in reach at any window size.
    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(12, 12, 12, 12);
    bodyLayout->setSpacing(12);

    auto *sync = new QWidget(body);
    auto *syncLayout = new QVBoxLayout(sync);
    syncLayout->setContentsMargins(0, 0, 0, 0);
    syncLayout->setSpacing(8);
    syncLayout->addWidget(_dirField(_localDirField));
    syncLayout->addWidget(_tahoeFolderField);
    syncLayout->addWidget(_syncIntervalField);
    bodyLayout->addWidget(_section(QStringLiteral("Sync"), sync));

    auto *grid = new CollapsiblePanel(QStringLiteral("Grid connection"), body);
    grid->setObjectName(QStringLiteral("gridPanel"));
    grid->contentLayout()->addWidget(_furlField);
    auto *shares = new QHBoxLayout;
    shares->setSpacing(8);
    for (auto *f : {_sharesNeededField, _sharesHappyField, _sharesTotalField})
        shares->addWidget(f, 1);
    grid->contentLayout()->addLayout(shares);
    bodyLayout->addWidget(grid);

    auto *advanced = new CollapsiblePanel(QStringLiteral("Advanced"), body);
    advanced->setObjectName(QStringLiteral("advancedPanel"));
    advanced->contentLayout()->addWidget(_gatewayUrlField);
    advanced->contentLayout()->addWidget(_dirField(_gatewayDataDirField));
    advanced->contentLayout()->addWidget(_switchRow());
    advanced->contentLayout()->addWidget(_loginRow());
    bodyLayout->addWidget(advanced);
    bodyLayout->addWidget(_sharingPanel());
    bodyLayout->addStretch();

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settingsBody"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(body);

    auto *activity = new QWidget;
    _eventsLayout = new QVBoxLayout(activity);
    _eventsLayout->setContentsMargins(0, 0, 0, 0);
    _eventsLayout->setSpacing(0);
    auto *activityBody = new QWidget;
    auto *activityLayout = new QVBoxLayout(activityBody);
    activityLayout->setContentsMargins(12, 12, 12, 12);
    _progressLine = new ElidedLabel(QString(), activityBody);
    _progressLine->setObjectName(QStringLiteral("progressLine"));
    _progressLine->setVisible(false);
    activityLayout->addWidget(_progressLine);
    activityLayout->addWidget(_section(QStringLiteral("Recent activity"), activity));
    activityLayout->addStretch();
    auto *activityScroll = new QScrollArea;
    activityScroll->setObjectName(QStringLiteral("activityBody"));
    activityScroll->setWidgetResizable(true);
    activityScroll->setFrameShape(QFrame::NoFrame);
    activityScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    activityScroll->setWidget(activityBody);
    _showEvents();
    setStatus(SyncState::idleState());

    _tabs = new QTabWidget(this);
    _tabs->setObjectName(QStringLiteral("tabs"));
    _tabs->setDocumentMode(true);
    _tabs->addTab(scroll, QStringLiteral("Settings"));
    _tabs->addTab(activityScroll, QStringLiteral("Activity"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(topFrame);
    layout->addWidget(_heldBanner());
    layout->addWidget(_tabs, 1);
    layout->addWidget(_bottomBar());
    _checkFolders();
    for (auto *folder : {_localDirField, _gatewayDataDirField})
        connect(folder->lineEdit(), &QLineEdit::textChanged, this, &SettingsWindow::_checkFolders);

    // Esc is Cancel (keyPressEvent); Enter in a field is Save, the default button.
    for (auto *field : findChildren<OutlinedField *>())
        connect(field->lineEdit(), &QLineEdit::returnPressed, this, [this] {
            if (!_saving)
                _savePressed();
        });
}

OutlinedField *SettingsWindow::_field(const QString &label, const QString &hint, const QString &text)
{
    auto *field = new OutlinedField(label, hint, this);
    field->setText(text);
    field->lineEdit()->setCursorPosition(0);
    field->setObjectName(label);
    return field;
}

QWidget *SettingsWindow::_dirField(OutlinedField *field)
{
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(field, 1, Qt::AlignBottom);
    auto *browse = new QPushButton(QStringLiteral("Browse…"), row);
    browse->setObjectName(QStringLiteral("browse:") + field->label());
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, [this, field] { _browse(field); });
    layout->addWidget(browse, 0, Qt::AlignBottom);
    return row;
}

QWidget *SettingsWindow::_section(const QString &title, QWidget *content)
{
    auto *section = new QWidget(this);
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto *heading = new QLabel(title, section);
    heading->setFont(Theme::scaled(font(), font().pointSizeF() * 1.05, QFont::Bold));
    layout->addWidget(heading);
    layout->addWidget(content);
    return section;
}

QWidget *SettingsWindow::_switchRow()
{
    auto *row = new QWidget(this);
    auto *layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(2);
    _autoStartSwitch = new QCheckBox(QStringLiteral("Auto-start gateway"), row);
    _autoStartSwitch->setObjectName(QStringLiteral("autoStartSwitch"));
    _autoStartSwitch->setChecked(_settings.autoStartGateway());
    connect(_autoStartSwitch, &QCheckBox::toggled, this,
            [this](bool on) { _settings = _settings.copyWith({.autoStartGateway = on}); });
    layout->addWidget(_autoStartSwitch);
    auto *second = greyLabel(QStringLiteral("Launch \"tahoe run\" if the gateway is not already running"), row, 0.9);
    second->setWordWrap(true);
    // Under the box's text, not under the box.
    QStyleOptionButton option;
    option.initFrom(_autoStartSwitch);
    second->setIndent(_autoStartSwitch->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, _autoStartSwitch).left());
    layout->addWidget(second);
    return row;
}

QWidget *SettingsWindow::_loginRow()
{
    _loginRowWidget = new QWidget(this);
    auto *layout = new QVBoxLayout(_loginRowWidget);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(2);
    _loginSwitch = new QCheckBox(QStringLiteral("Start at login"), _loginRowWidget);
    _loginSwitch->setObjectName(QStringLiteral("loginSwitch"));
    // Takes effect at once, like the system's own login items; Save and Cancel leave it alone.
    connect(_loginSwitch, &QCheckBox::toggled, this, [this](bool on) {
        if (_loginItem)
            _loginItem->setEnabled(on);
        _showLoginItem(); // what the system now holds, should the change have failed
    });
    layout->addWidget(_loginSwitch);
    auto *second = greyLabel(QStringLiteral("Open Veltra when you log in to this computer"), _loginRowWidget, 0.9);
    second->setWordWrap(true);
    QStyleOptionButton option;
    option.initFrom(_loginSwitch);
    second->setIndent(_loginSwitch->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, _loginSwitch).left());
    layout->addWidget(second);
    _loginRowWidget->setVisible(false);
    return _loginRowWidget;
}

void SettingsWindow::setLoginItem(LoginItem *item)
{
    _loginItem = item;
    _loginRowWidget->setVisible(item != nullptr);
    _showLoginItem();
}

void SettingsWindow::_showLoginItem()
{
    const QSignalBlocker quiet(_loginSwitch);
    _loginSwitch->setChecked(_loginItem && _loginItem->isEnabled());
}

void SettingsWindow::showEvent(QShowEvent *event)
{
    // The entry may have been changed elsewhere (the desktop's own settings) meanwhile.
    _showLoginItem();
    QWidget::showEvent(event);
}

QWidget *SettingsWindow::_sharingPanel()
{
    auto *panel = new CollapsiblePanel(QStringLiteral("Sharing"), this);
    panel->setObjectName(QStringLiteral("sharingPanel"));
    _sharing = new SharingPanel(_settings.gatewayDataDir(), panel);
    connect(_sharing, &SharingPanel::codeGivenOut, this, [this] {
        // Kept in the working copy too, so a later Save does not write the old value back.
        _settings = _settings.copyWith({.folderShared = true});
        emit folderShared();
    });
    panel->contentLayout()->addWidget(_sharing);
    return panel;
}

QWidget *SettingsWindow::_bottomBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("bottomBar"));
    auto *column = new QVBoxLayout(bar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *line = new QFrame(bar);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    column->addWidget(line);
    auto *layout = new QHBoxLayout;
    layout->setContentsMargins(16, 10, 16, 12);
    layout->setSpacing(8);
    // Why Save is not available: the two folders must stay apart.
    _folderProblemText = new QLabel(bar);
    _folderProblemText->setObjectName(QStringLiteral("folderProblem"));
    _folderProblemText->setTextFormat(Qt::PlainText);
    _folderProblemText->setWordWrap(true);
    Theme::setTextColour(_folderProblemText, Theme::errorColour(_folderProblemText->palette()));
    _folderProblemText->setVisible(false);
    layout->addWidget(_folderProblemText, 1);
    layout->addStretch();
    column->addLayout(layout);

    auto *cancel = new QPushButton(QStringLiteral("Cancel"), bar);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &SettingsWindow::_cancel);
    layout->addWidget(cancel);

    _saveButton = new QPushButton(QStringLiteral("Save"), bar);
    _saveButton->setDefault(true);
    _saveButton->setObjectName(QStringLiteral("saveButton"));
    _saveButton->setMinimumWidth(96);
    auto *inner = new QHBoxLayout(_saveButton);
    inner->setContentsMargins(0, 0, 0, 0);
    _saveBusy = new BusyIndicator(18, _saveButton);
    _saveBusy->setObjectName(QStringLiteral("saveBusy"));
    _saveBusy->setVisible(false);
    inner->addWidget(_saveBusy, 0, Qt::AlignCenter);
    connect(_saveButton, &QPushButton::clicked, this, [this] { _savePressed(); });
    layout->addWidget(_saveButton);
    return bar;
}

QWidget *SettingsWindow::_heldBanner()
{
    _banner = new QFrame(this);
    _banner->setObjectName(QStringLiteral("heldBanner"));
    // A red tint of the window's own colour: the text stays readable in light and dark.
    QPalette bp = _banner->palette();
    bp.setColor(QPalette::Window, Theme::tint(bp, Theme::errorColour(bp), 0.14));
    _banner->setPalette(bp);
    _banner->setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(_banner);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(4);
    _bannerTitle = new QLabel(_banner);
    _bannerTitle->setObjectName(QStringLiteral("heldTitle"));
    _bannerTitle->setFont(Theme::scaled(font(), font().pointSizeF(), QFont::Bold));
    layout->addWidget(_bannerTitle);
    auto *explain = new QLabel(QStringLiteral("These files are gone from the sync folder. Nothing is deleted on the grid "
                                              "until you choose."),
                               _banner);
    explain->setWordWrap(true);
    layout->addWidget(explain);
    _bannerKeys = new QVBoxLayout;
    _bannerKeys->setContentsMargins(8, 2, 0, 2);
    _bannerKeys->setSpacing(0);
    layout->addLayout(_bannerKeys);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch();
    // Neither is the default button: Enter saves the form, it never decides this.
    auto *remove = new QPushButton(QStringLiteral("Delete on the grid"), _banner);
    remove->setObjectName(QStringLiteral("deleteHeldButton"));
    remove->setAutoDefault(false);
    connect(remove, &QPushButton::clicked, this, [this] { _choose(DeletionChoice::deleteOnGrid); });
    auto *restore = new QPushButton(QStringLiteral("Restore here"), _banner);
    restore->setObjectName(QStringLiteral("restoreHeldButton"));
    restore->setAutoDefault(false);
    connect(restore, &QPushButton::clicked, this, [this] { _choose(DeletionChoice::restoreHere); });
    buttons->addWidget(remove);
    buttons->addWidget(restore);
    layout->addLayout(buttons);
    _banner->setVisible(false);
    return _banner;
}

void SettingsWindow::setHeldDeletions(const HeldDeletions &held)
{
    if (held == _held)
        return;
    _held = held;
    _showHeld();
}

void SettingsWindow::_showHeld()
{
    const bool asking = !_held.isEmpty() && _held.choice == DeletionChoice::undecided;
    _banner->setVisible(asking);
    while (QLayoutItem *item = _bannerKeys->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!asking)
        return;
    _bannerTitle->setText(_held.count() == 1 ? QStringLiteral("Holding 1 deletion on the grid")
                                             : QStringLiteral("Holding %1 deletions on the grid").arg(_held.count()));
    for (qsizetype i = 0; i < std::min(_held.count(), heldKeysShown); ++i) {
        auto *key = new ElidedLabel(_held.keys[i], _banner);
        key->setObjectName(QStringLiteral("heldKey"));
        _bannerKeys->addWidget(key);
    }
    if (_held.count() > heldKeysShown) {
        auto *more = greyLabel(QStringLiteral("and %1 more").arg(_held.count() - heldKeysShown), _banner);
        more->setObjectName(QStringLiteral("heldMore"));
        _bannerKeys->addWidget(more);
    }
}

void SettingsWindow::_choose(DeletionChoice choice)
{
    // The banner goes at once: the choice is the engine's to carry out from here.
    _held.choice = choice;
    _showHeld();
    emit deletionChoiceMade(choice);
}

std::optional<QString> SettingsWindow::_folderProblem() const
{
    return FolderOverlap::problem(_localDirField->text(), _gatewayDataDirField->text());
}

void SettingsWindow::_checkFolders()
{
    const std::optional<QString> problem = _folderProblem();
    _folderProblemText->setText(problem.value_or(QString()));
    _folderProblemText->setVisible(problem.has_value());
    _redrawSaving();
}

QString SettingsWindow::timeText(const QDateTime &time)
{
    const QTime t = time.toLocalTime().time();
    return QStringLiteral("%1:%2").arg(t.hour(), 2, 10, QLatin1Char('0')).arg(t.minute(), 2, 10, QLatin1Char('0'));
}

QWidget *SettingsWindow::_eventTile(const SyncEvent &event)
{
    const EventLook look = lookOf(event.type);
    auto *tile = new QWidget(this);
    tile->setObjectName(QStringLiteral("eventTile"));
    auto *layout = new QHBoxLayout(tile);
    layout->setContentsMargins(4, 5, 4, 5);
    layout->setSpacing(12);

    auto *symbol = new QLabel(look.symbol, tile);
    symbol->setObjectName(QStringLiteral("eventSymbol"));
    symbol->setFont(Theme::scaled(font(), font().pointSizeF() * 1.1, QFont::Bold));
    symbol->setFixedWidth(18);
    symbol->setAlignment(Qt::AlignCenter);
    Theme::setTextColour(symbol, Theme::readable(look.color, symbol->palette()));

    auto *message = new ElidedLabel(event.message, tile);
    message->setObjectName(QStringLiteral("eventMessage"));

    auto *time = greyLabel(timeText(event.time), tile, 0.85);
    time->setObjectName(QStringLiteral("eventTime"));

    layout->addWidget(symbol);
    layout->addWidget(message, 1);
    layout->addWidget(time);
    return tile;
}

QList<SyncEvent> SettingsWindow::_rowsOf(const QList<SyncEvent> &events)
{
    // A transfer is logged as it starts; when the error that follows names its file, the two
    // read as one failed row rather than "↑ name" and a separate "!".
    QList<SyncEvent> rows;
    for (qsizetype i = 0; i < events.size(); ++i) {
        const SyncEvent &e = events[i];
        const bool transfer = e.type == SyncEventType::upload || e.type == SyncEventType::download;
        if (transfer && i + 1 < events.size() && events[i + 1].type == SyncEventType::error
            && events[i + 1].message.startsWith(e.message + QStringLiteral(": "))) {
            const QString what = e.type == SyncEventType::upload ? QStringLiteral("Upload failed: ")
                                                                 : QStringLiteral("Download failed: ");
            rows << SyncEvent(SyncEventType::error, what + events[i + 1].message, events[i + 1].time);
            ++i;
            continue;
        }
        rows << e;
    }
    return rows;
}

void SettingsWindow::_showEvents()
{
    while (QLayoutItem *item = _eventsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (_recentEvents.isEmpty()) {
        auto *none = greyLabel(QStringLiteral("No activity yet."), this);
        none->setObjectName(QStringLiteral("noActivity"));
        _eventsLayout->addWidget(none);
        return;
    }
    const QList<SyncEvent> rows = _rowsOf(_recentEvents);
    for (auto it = rows.crbegin(); it != rows.crend(); ++it)
        _eventsLayout->addWidget(_eventTile(*it));
}

void SettingsWindow::setInputs(const AppSettings &settings, QList<SyncEvent> recentEvents)
{
    _inForce = settings;
    // The code belongs to the node in force, whatever the form holds unsaved.
    _sharing->setNodeDir(settings.gatewayDataDir());
    _recentEvents = std::move(recentEvents);
    _showEvents();
}

void SettingsWindow::_redrawSaving()
{
    _saveButton->setEnabled(!_saving && !_folderProblemText->isVisibleTo(this));
    _saveButton->setText(_saving ? QString() : QStringLiteral("Save"));
    _saveBusy->setVisible(_saving);
}

AppSettings SettingsWindow::_collect() const
{
    return _settings.copyWith({
        .localDirectory = _localDirField->text().trimmed(),
        .gatewayUrl = _gatewayUrlField->text().trimmed(),
        .tahoeFolder = _tahoeFolderField->text().trimmed(),
        .gatewayDataDir = _gatewayDataDirField->text().trimmed(),
        .syncIntervalSeconds = wholeNumberOr(_syncIntervalField->text(), 30),
        .introducerFurl = _furlField->text().trimmed(),
        .sharesNeeded = wholeNumberOr(_sharesNeededField->text(), AppSettings::defaultSharesNeeded),
        .sharesHappy = wholeNumberOr(_sharesHappyField->text(), AppSettings::defaultSharesHappy),
        .sharesTotal = wholeNumberOr(_sharesTotalField->text(), AppSettings::defaultSharesTotal),
    });
}

QCoro::Task<> SettingsWindow::_save()
{
    QPointer<SettingsWindow> self(this);
    _saving = true;
    _redrawSaving();
    std::exception_ptr failure;
    try {
        // Copied: the shell may destroy this screen while we wait.
        OnSaved onSaved = _onSaved;
        AppSettings collected = _collect();
        if (onSaved)
            co_await onSaved(std::move(collected));
    } catch (...) {
        failure = std::current_exception();
    }
    if (self) {
        _saving = false;
        _redrawSaving();
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SettingsWindow::_savePressed()
{
    if (_saving || _folderProblem())
        co_return;
    try {
        co_await _save();
    } catch (...) {
        // The shell reports its own failures; the form just stays as it was.
    }
}

QCoro::Task<> SettingsWindow::_browse(OutlinedField *field)
{
    QPointer<SettingsWindow> self(this);
    QPointer<OutlinedField> target(field);
    const auto folder = co_await _folderPicker.pickFolder(QStringLiteral("Select ") + field->label(), field->text());
    if (!self || !target || !folder)
        co_return;
    target->setText(*folder);
}

void SettingsWindow::setStatus(const SyncState &state)
{
    const QString line = StatusSummary::statusLine(state);
    _statusLine->setText(line);
    _progressLine->setText(line);
    _progressLine->setVisible(state.status == SyncStatus::syncing);
    // The whole text, when there is more than the line says.
    _statusLine->setToolTip(state.message.value_or(QString()));
    static const char *const icons[] = {":/assets/tray_syncing.png", ":/assets/tray_idle.png",
                                        ":/assets/tray_syncing.png", ":/assets/tray_error.png",
                                        ":/assets/tray_paused.png"};
    const QIcon icon(QString::fromLatin1(icons[int(state.status)]));
    _statusIcon->setPixmap(icon.pixmap(QSize(20, 20), devicePixelRatioF()));
}

void SettingsWindow::_fill(const AppSettings &settings)
{
    const std::pair<OutlinedField *, QString> texts[] = {
        {_localDirField, settings.localDirectory()},
        {_tahoeFolderField, settings.tahoeFolder()},
        {_syncIntervalField, QString::number(settings.syncIntervalSeconds())},
        {_furlField, settings.introducerFurl()},
        {_sharesNeededField, QString::number(settings.sharesNeeded())},
        {_sharesHappyField, QString::number(settings.sharesHappy())},
        {_sharesTotalField, QString::number(settings.sharesTotal())},
        {_gatewayUrlField, settings.gatewayUrl()},
        {_gatewayDataDirField, settings.gatewayDataDir()},
    };
    for (const auto &[field, text] : texts) {
        field->setText(text);
        field->lineEdit()->setCursorPosition(0);
    }
    _autoStartSwitch->setChecked(settings.autoStartGateway());
    _settings = settings;
}

void SettingsWindow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        _cancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

void SettingsWindow::_cancel()
{
    // Edits not saved are dropped: a later Save must not commit them unseen.
    _fill(_inForce);
    _hideWindow();
}

void SettingsWindow::_hideWindow()
{
    _windowControl.hide();
}

} // namespace veltra
