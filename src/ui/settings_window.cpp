#include "ui/settings_window.h"

#include "ui/busy_indicator.h"
#include "ui/collapsible_panel.h"
#include "ui/elided_label.h"
#include "ui/folder_picker.h"
#include "ui/outlined_field.h"
#include "ui/sharing_panel.h"
#include "ui/theme.h"
#include "ui/toggle_switch.h"
#include "ui/window_control.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QLabel *greyLabel(const QString &text, QWidget *parent, qreal scale = 1.0)
{
    auto *label = new QLabel(text, parent);
    label->setFont(Theme::scaled(label->font(), label->font().pointSizeF() * scale, QFont::Normal));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, Theme::onSurfaceVariant());
    label->setPalette(p);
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
    : QWidget(parent), _settings(std::move(settings)), _recentEvents(std::move(recentEvents)),
      _onSaved(std::move(onSaved)), _folderPicker(folderPicker), _windowControl(windowControl)
{
    // Top bar.
    auto *title = new QLabel(QStringLiteral("Veltra Settings"), this);
    title->setFont(Theme::scaled(font(), font().pointSizeF() * 1.45, QFont::Bold));
    auto *close = new QToolButton(this);
    close->setObjectName(QStringLiteral("closeButton"));
    close->setText(QStringLiteral("✕"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setToolTip(QStringLiteral("Close"));
    close->setCursor(Qt::PointingHandCursor);
    close->setFixedSize(34, 34);
    close->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 17px; font-size: 14px; color: %1; }"
                                        "QToolButton:hover { background: rgba(0, 0, 0, 0.06); }"
                                        "QToolButton:pressed { background: rgba(0, 0, 0, 0.12); }")
                             .arg(Theme::onSurfaceVariant().name()));
    connect(close, &QToolButton::clicked, this, &SettingsWindow::_hideWindow);
    auto *topFrame = new QFrame(this);
    topFrame->setObjectName(QStringLiteral("topBar"));
    topFrame->setStyleSheet(QStringLiteral("QFrame#topBar { border: none; border-bottom: 1px solid %1; }")
                                .arg(Theme::outlineVariant().name()));
    auto *topBar = new QHBoxLayout(topFrame);
    topBar->setContentsMargins(24, 16, 16, 12);
    topBar->addWidget(title);
    topBar->addStretch();
    topBar->addWidget(close);

    // Fields, filled once from the settings given at creation.
    _localDirCtrl = _field(QStringLiteral("Local folder"), {}, _settings.localDirectory());
    _tahoeFolderCtrl = _field(QStringLiteral("Tahoe folder name"), QStringLiteral("Veltra"), _settings.tahoeFolder());
    _syncIntervalCtrl = _field(QStringLiteral("Sync every (seconds)"), QStringLiteral("30"),
                               QString::number(_settings.syncIntervalSeconds()));
    _furlCtrl = _field(QStringLiteral("Introducer FURL"), QStringLiteral("pb://…@hostname:port/introducer"),
                       _settings.introducerFurl());
    _furlCtrl->setTextFont(Theme::monospace(12));
    _sharesNeededCtrl = _field(QStringLiteral("Shares needed"), {}, QString::number(_settings.sharesNeeded()));
    _sharesHappyCtrl = _field(QStringLiteral("Shares happy"), {}, QString::number(_settings.sharesHappy()));
    _sharesTotalCtrl = _field(QStringLiteral("Shares total"), {}, QString::number(_settings.sharesTotal()));
    _gatewayUrlCtrl = _field(QStringLiteral("Gateway URL"), AppSettings::defaultGatewayUrl(), _settings.gatewayUrl());
    _gatewayDataDirCtrl = _field(QStringLiteral("Gateway data directory"), {}, _settings.gatewayDataDir());
    for (auto *number : {_syncIntervalCtrl, _sharesNeededCtrl, _sharesHappyCtrl, _sharesTotalCtrl})
        number->setNumeric();

    // Body.
    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(24, 16, 24, 24);
    bodyLayout->setSpacing(14);

    auto *sync = new QWidget(body);
    auto *syncLayout = new QVBoxLayout(sync);
    syncLayout->setContentsMargins(0, 0, 0, 0);
    syncLayout->setSpacing(12);
    syncLayout->addWidget(_dirField(_localDirCtrl));
    syncLayout->addWidget(_tahoeFolderCtrl);
    syncLayout->addWidget(_syncIntervalCtrl);
    bodyLayout->addWidget(_section(QStringLiteral("Sync"), sync));

    auto *grid = new CollapsiblePanel(QStringLiteral("Grid connection"), body);
    grid->setObjectName(QStringLiteral("gridPanel"));
    grid->contentLayout()->addWidget(_furlCtrl);
    auto *shares = new QHBoxLayout;
    shares->setSpacing(12);
    for (auto *f : {_sharesNeededCtrl, _sharesHappyCtrl, _sharesTotalCtrl})
        shares->addWidget(f, 1);
    grid->contentLayout()->addLayout(shares);
    bodyLayout->addWidget(grid);

    auto *advanced = new CollapsiblePanel(QStringLiteral("Advanced"), body);
    advanced->setObjectName(QStringLiteral("advancedPanel"));
    advanced->contentLayout()->addWidget(_gatewayUrlCtrl);
    advanced->contentLayout()->addWidget(_dirField(_gatewayDataDirCtrl));
    advanced->contentLayout()->addWidget(_switchRow());
    bodyLayout->addWidget(advanced);
    bodyLayout->addWidget(_sharingPanel());

    auto *divider = new QFrame(body);
    divider->setFrameShape(QFrame::NoFrame);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(Theme::outlineVariant().name()));
    bodyLayout->addSpacing(4);
    bodyLayout->addWidget(divider);
    bodyLayout->addSpacing(4);

    auto *activity = new QWidget(body);
    _eventsLayout = new QVBoxLayout(activity);
    _eventsLayout->setContentsMargins(0, 0, 0, 0);
    _eventsLayout->setSpacing(2);
    bodyLayout->addWidget(_section(QStringLiteral("Recent activity"), activity));
    bodyLayout->addStretch();
    _showEvents();

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsBody"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(body);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(topFrame);
    layout->addWidget(scroll, 1);
    layout->addWidget(_bottomBar());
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
    layout->addWidget(field, 1);
    auto *browse = new QPushButton(QStringLiteral("Browse…"), row);
    browse->setObjectName(QStringLiteral("browse:") + field->label());
    Theme::setVariant(browse, "outlined");
    connect(browse, &QPushButton::clicked, this, [this, field] { _browse(field); });
    layout->addWidget(browse);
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
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(12);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new QLabel(QStringLiteral("Auto-start gateway"), row));
    texts->addWidget(greyLabel(QStringLiteral("Launch \"tahoe run\" if the gateway is not already running"), row, 0.9));
    layout->addLayout(texts, 1);
    _autoStartSwitch = new ToggleSwitch(row);
    _autoStartSwitch->setObjectName(QStringLiteral("autoStartSwitch"));
    _autoStartSwitch->setAccessibleName(QStringLiteral("Auto-start gateway"));
    _autoStartSwitch->setChecked(_settings.autoStartGateway());
    connect(_autoStartSwitch, &ToggleSwitch::toggled, this,
            [this](bool on) { _settings = _settings.copyWith({.autoStartGateway = on}); });
    layout->addWidget(_autoStartSwitch, 0, Qt::AlignVCenter);
    return row;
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
    auto *bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("bottomBar"));
    bar->setStyleSheet(QStringLiteral("QFrame#bottomBar { background: %1; border: none; border-top: 1px solid %2; }")
                           .arg(Theme::surface().name(), Theme::outlineVariant().name()));
    auto *layout = new QHBoxLayout(bar);
    layout->setContentsMargins(24, 12, 24, 12);
    layout->setSpacing(8);
    layout->addStretch();

    auto *cancel = new QPushButton(QStringLiteral("Cancel"), bar);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    Theme::setVariant(cancel, "plain");
    connect(cancel, &QPushButton::clicked, this, &SettingsWindow::_hideWindow);
    layout->addWidget(cancel);

    _saveButton = new QPushButton(QStringLiteral("Save"), bar);
    _saveButton->setObjectName(QStringLiteral("saveButton"));
    Theme::setVariant(_saveButton, "primary");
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
    QPalette sp = symbol->palette();
    sp.setColor(QPalette::WindowText, look.color);
    symbol->setPalette(sp);

    auto *message = new ElidedLabel(event.message, tile);
    message->setObjectName(QStringLiteral("eventMessage"));

    auto *time = greyLabel(timeText(event.time), tile, 0.85);
    time->setObjectName(QStringLiteral("eventTime"));

    layout->addWidget(symbol);
    layout->addWidget(message, 1);
    layout->addWidget(time);
    return tile;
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
    for (auto it = _recentEvents.crbegin(); it != _recentEvents.crend(); ++it)
        _eventsLayout->addWidget(_eventTile(*it));
}

void SettingsWindow::setInputs(const AppSettings &settings, QList<SyncEvent> recentEvents, OnSaved onSaved)
{
    // The code belongs to the node in force, whatever the form holds unsaved.
    _sharing->setNodeDir(settings.gatewayDataDir());
    _onSaved = std::move(onSaved);
    _recentEvents = std::move(recentEvents);
    _showEvents();
}

void SettingsWindow::_redrawSaving()
{
    _saveButton->setEnabled(!_saving);
    _saveButton->setText(_saving ? QString() : QStringLiteral("Save"));
    _saveBusy->setVisible(_saving);
}

AppSettings SettingsWindow::_collect() const
{
    return _settings.copyWith({
        .localDirectory = _localDirCtrl->text().trimmed(),
        .gatewayUrl = _gatewayUrlCtrl->text().trimmed(),
        .tahoeFolder = _tahoeFolderCtrl->text().trimmed(),
        .gatewayDataDir = _gatewayDataDirCtrl->text().trimmed(),
        .syncIntervalSeconds = wholeNumberOr(_syncIntervalCtrl->text(), 30),
        .introducerFurl = _furlCtrl->text().trimmed(),
        .sharesNeeded = wholeNumberOr(_sharesNeededCtrl->text(), 2),
        .sharesHappy = wholeNumberOr(_sharesHappyCtrl->text(), 2),
        .sharesTotal = wholeNumberOr(_sharesTotalCtrl->text(), 3),
    });
}

QCoro::Task<> SettingsWindow::_save()
{
    QPointer<SettingsWindow> self(this);
    _saving = true;
    _redrawSaving();
    std::exception_ptr failure;
    try {
        // Copied: the shell may hand a new callback (or destroy this screen) while we wait.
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
    if (_saving)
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
    const auto folder = co_await _folderPicker.pickFolder(QStringLiteral("Select ") + field->label());
    if (!self || !target || !folder)
        co_return;
    target->setText(*folder);
}

void SettingsWindow::_hideWindow()
{
    _windowControl.hide();
}
