#pragma once

#include "models/held_deletions.h"
#include "models/settings.h"
#include "models/sync_event.h"
#include "models/sync_state.h"

#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>

class QCheckBox;
class QFrame;
class QLabel;
class QTabWidget;
class QPushButton;
class QVBoxLayout;

namespace veltra {

class BusyIndicator;
class ElidedLabel;
class CollapsiblePanel;
class FolderPicker;
class LoginItem;
class OutlinedField;
class SharingPanel;
class WindowControl;

// The settings screen: all ten settings, the recent activity, and Save / Cancel.
// It keeps its own working copy; the shell stores what `onSaved` receives. `onSaved` is a
// callback rather than a signal because Save waits for the shell to finish storing and
// restarting before the form leaves its busy state; it is handed over once, at creation.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    using OnSaved = std::function<QCoro::Task<>(AppSettings)>;

    SettingsWindow(AppSettings settings, QList<SyncEvent> recentEvents, OnSaved onSaved, FolderPicker &folderPicker,
                   WindowControl &windowControl, QWidget *parent = nullptr);

    // The shell's inputs at each redraw. Only the settings in force and the activity list are
    // taken: the fields were filled at creation and keep what the user typed.
    void setInputs(const AppSettings &settings, QList<SyncEvent> recentEvents);

    // The current state, shown at the top as the tray shows it.
    void setStatus(const SyncState &state);

    // Deletions the engine holds for the user's choice; a banner at the top asks for it while
    // none was made.
    void setHeldDeletions(const HeldDeletions &held);
    // How many held keys the banner names.
    static constexpr qsizetype heldKeysShown = 5;

    // Where start at login is kept; the Advanced section shows its switch once one is given.
    void setLoginItem(LoginItem *item);

    bool isSaving() const { return _saving; }
    // "HH:mm" on the local 24-hour clock.
    static QString timeText(const QDateTime &time);

signals:
    // The folder code was shown or copied: the shell records that the folder is shared.
    void folderShared();
    // The user chose what becomes of the held deletions.
    void deletionChoiceMade(DeletionChoice choice);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    OutlinedField *_field(const QString &label, const QString &hint, const QString &text);
    QWidget *_dirField(OutlinedField *field);
    QWidget *_section(const QString &title, QWidget *content);
    QWidget *_eventTile(const SyncEvent &event);
    QWidget *_switchRow();
    QWidget *_loginRow();
    void _showLoginItem();
    QWidget *_sharingPanel();
    QWidget *_bottomBar();
    QWidget *_heldBanner();
    void _showHeld();
    void _choose(DeletionChoice choice);
    std::optional<QString> _folderProblem() const;
    void _checkFolders();
    void _showEvents();
    static QList<SyncEvent> _rowsOf(const QList<SyncEvent> &events);
    void _redrawSaving();
    AppSettings _collect() const;
    QCoro::Task<> _save();
    QCoro::Task<> _savePressed();
    QCoro::Task<> _browse(OutlinedField *field);
    void _hideWindow();
    void _cancel();
    void _fill(const AppSettings &settings);

    // The settings in force (the shell's), which Cancel puts back.
    AppSettings _inForce;
    AppSettings _settings;
    QList<SyncEvent> _recentEvents;
    OnSaved _onSaved;
    FolderPicker &_folderPicker;
    WindowControl &_windowControl;
    bool _saving = false;
    HeldDeletions _held;

    OutlinedField *_localDirField = nullptr;
    OutlinedField *_tahoeFolderField = nullptr;
    OutlinedField *_syncIntervalField = nullptr;
    OutlinedField *_furlField = nullptr;
    OutlinedField *_sharesNeededField = nullptr;
    OutlinedField *_sharesHappyField = nullptr;
    OutlinedField *_sharesTotalField = nullptr;
    OutlinedField *_gatewayUrlField = nullptr;
    OutlinedField *_gatewayDataDirField = nullptr;

    QCheckBox *_autoStartSwitch = nullptr;
    QWidget *_loginRowWidget = nullptr;
    QCheckBox *_loginSwitch = nullptr;
    LoginItem *_loginItem = nullptr;
    QVBoxLayout *_eventsLayout = nullptr;
    QLabel *_statusIcon = nullptr;
    ElidedLabel *_statusLine = nullptr;
    ElidedLabel *_progressLine = nullptr; // above the activity, while a cycle runs
    QTabWidget *_tabs = nullptr;
    SharingPanel *_sharing = nullptr;
    QPushButton *_saveButton = nullptr;
    QLabel *_folderProblemText = nullptr;
    QFrame *_banner = nullptr;
    QLabel *_bannerTitle = nullptr;
    QVBoxLayout *_bannerKeys = nullptr;
    BusyIndicator *_saveBusy = nullptr;
};

} // namespace veltra
