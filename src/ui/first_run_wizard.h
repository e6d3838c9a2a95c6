#pragma once

#include "models/settings.h"

#include <QCoroTask>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace veltra {

class BusyIndicator;
class FolderPicker;
class InfoBox;
class JoinCodeField;
class OutlinedField;

// The first-run screen: welcome, grid connection, sync folder, then the setup run that makes
// the sync folder and (when needed) the Tahoe client node and hands the settings to the shell.
class FirstRunWizard : public QWidget {
    Q_OBJECT
public:
    FirstRunWizard(AppSettings settings, FolderPicker &folderPicker, QWidget *parent = nullptr);

    // The shell's inputs at each redraw; what the user entered is kept.
    void setInputs(AppSettings settings);

    static constexpr int crossFadeMs = 180;

    int step() const { return _step; }
    QString statusText() const { return _statusText; }
    std::optional<QString> error() const { return _error; }
    qint64 sharesNeeded() const { return _sharesNeeded; }
    qint64 sharesHappy() const { return _sharesHappy; }
    qint64 sharesTotal() const { return _sharesTotal; }

signals:
    // Each new progress line of the setup run, as it is shown.
    void statusTextChanged(const QString &text);
    // The setup has finished; the shell takes these settings and moves on. Emitted once.
    void completed(const AppSettings &settings);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *_frame(const QString &title, const QString &subtitle, QWidget *body, const QList<QPushButton *> &buttons);
    QLabel *_label(const QString &text, QWidget *parent);
    InfoBox *_infoBox(const QString &text, QWidget *parent);
    QPushButton *_button(const QString &text, bool main, QWidget *parent);
    QWidget *_sharesSpinner(const QString &label, qint64 *count, OutlinedField **field, QWidget *parent);
    QWidget *_welcomePage();
    QWidget *_gridConfigPage();
    QWidget *_syncFolderPage();
    QWidget *_progressPage();

    void _setStep(int step);
    void _focusFirstField();
    bool _furlFits() const;
    std::optional<QString> _folderProblem() const;
    void _crossFade();
    void _redraw();
    void _shareTyped(qint64 *count, const QString &text);
    QCoro::Task<> _browseFolder();
    QCoro::Task<> _runSetup();

    AppSettings _settings;
    FolderPicker &_folderPicker;

    int _step = 0;
    OutlinedField *_introducerField = nullptr;
    OutlinedField *_syncFolderField = nullptr;
    JoinCodeField *_joinField = nullptr;
    qint64 _sharesNeeded = AppSettings::defaultSharesNeeded;
    qint64 _sharesHappy = AppSettings::defaultSharesHappy;
    qint64 _sharesTotal = AppSettings::defaultSharesTotal;
    QString _statusText;
    std::optional<QString> _error;

    QStackedWidget *_pages = nullptr;
    OutlinedField *_neededField = nullptr;
    OutlinedField *_happyField = nullptr;
    OutlinedField *_totalField = nullptr;
    QPushButton *_startButton = nullptr;
    QPushButton *_nextButton = nullptr;
    QLabel *_furlHint = nullptr;
    QLabel *_folderHint = nullptr;
    QPushButton *_connectButton = nullptr;
    QStackedWidget *_progressStack = nullptr;
    QLabel *_statusLabel = nullptr;
    QLabel *_errorText = nullptr;
};

} // namespace veltra
