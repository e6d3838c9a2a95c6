// Renders each of Veltra's screens in a window of the shell's size and saves it as a PNG.
// Usage: veltra_screenshots <output folder>   (scripts/screenshots.sh runs it under Xvfb)
#include "tray/qt_tray_icon.h"
#include "tray/tray_manager.h"
#include "ui/boot_error_screen.h"
#include "ui/collapsible_panel.h"
#include "ui/first_run_wizard.h"
#include "ui/folder_picker.h"
#include "ui/loading_screen.h"
#include "ui/outlined_field.h"
#include "ui/settings_window.h"
#include "ui/theme.h"
#include "ui/window_control.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QTimer>
#include <cstdio>

namespace {

class NoPicker : public FolderPicker {
public:
    QCoro::Task<std::optional<QString>> pickFolder(QString, QString) override { co_return std::nullopt; }
};

class NoWindow : public WindowControl {
public:
    QCoro::Task<> show() override { co_return; }
    QCoro::Task<> hide() override { co_return; }
};

QString outDir;
int failures = 0;

void settle(int ms = 400)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void save(QWidget *w, const QString &name)
{
    settle();
    const QString path = outDir + QLatin1Char('/') + name + QStringLiteral(".png");
    if (!w->grab().save(path)) {
        ++failures;
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    } else {
        std::printf("%s\n", qPrintable(path));
    }
}

// The shell's window: 520 × 640, titled "Veltra", showing one screen.
QWidget *window(QWidget *screen)
{
    auto *w = new QWidget;
    w->setWindowTitle(QStringLiteral("Veltra"));
    auto *l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(screen);
    w->resize(520, 640);
    w->show();
    return w;
}

QPushButton *buttonIn(QWidget *root, const QString &text)
{
    auto *pages = root->findChildren<QStackedWidget *>().first();
    for (auto *b : pages->currentWidget()->findChildren<QPushButton *>())
        if (b->text() == text)
            return b;
    return nullptr;
}

AppSettings demoSettings(const QString &base)
{
    return AppSettings(base + QStringLiteral("/Veltra"), AppSettings::defaultGatewayUrl(), QStringLiteral("Veltra"),
                       base + QStringLiteral("/node"), false, 30,
                       QStringLiteral("pb://hkq5tn2jxlcbqhz7@grid.example.org:44801/introducer"), 2, 2, 3);
}

void wizard(const QString &base)
{
    NoPicker picker;
    auto *wizard = new FirstRunWizard(demoSettings(base), [](AppSettings) {}, picker);
    QWidget *w = window(wizard);
    save(w, QStringLiteral("wizard_0_welcome"));
    buttonIn(wizard, QStringLiteral("Get Started"))->click();
    save(w, QStringLiteral("wizard_1_grid_empty"));
    wizard->findChild<OutlinedField *>(QStringLiteral("Introducer FURL"))
        ->setText(QStringLiteral("pb://hkq5tn2jxlcbqhz7kzu3@grid.example.org:44801/introducer"));
    save(w, QStringLiteral("wizard_1_grid_filled"));
    buttonIn(wizard, QStringLiteral("Next"))->click();
    save(w, QStringLiteral("wizard_2_folder"));
    buttonIn(wizard, QStringLiteral("Connect"))->click();
    settle(600);
    save(w, QStringLiteral("wizard_3_progress"));
    for (int i = 0; i < 100 && !wizard->error(); ++i)
        settle(100);
    save(w, QStringLiteral("wizard_3_failed"));
    delete w;
}

// A save that takes a while, so the busy Save button can be seen.
QCoro::Task<> slowSave(AppSettings)
{
    co_await QCoro::sleepFor(std::chrono::seconds(3));
}

void settings()
{
    NoPicker picker;
    NoWindow control;
    const QDate d = QDate::currentDate();
    const QList<SyncEvent> events{
        {SyncEventType::info, QStringLiteral("Created local directory: /Users/ann/Veltra"), QDateTime(d, QTime(9, 5))},
        {SyncEventType::upload, QStringLiteral("Reports/2026/Quarterly summary.pdf"), QDateTime(d, QTime(9, 6))},
        {SyncEventType::download, QStringLiteral("Photos/Holiday/beach.jpg"), QDateTime(d, QTime(11, 30))},
        {SyncEventType::delete_, QStringLiteral("old-notes.txt"), QDateTime(d, QTime(14, 2))},
        {SyncEventType::upload,
         QStringLiteral("Projects/Veltra/design/a very long file name that does not fit on one line of the window.sketch"),
         QDateTime(d, QTime(17, 42))},
        {SyncEventType::error, QStringLiteral("Tahoe request failed (HTTP 500): Internal Server Error"),
         QDateTime(d, QTime(23, 59))},
    };
    auto *screen = new SettingsWindow(demoSettings(QStringLiteral("/Users/ann")), events,
                                      &slowSave, picker, control);
    QWidget *w = window(screen);
    save(w, QStringLiteral("settings_collapsed"));
    for (auto *panel : screen->findChildren<CollapsiblePanel *>())
        panel->setExpanded(true);
    save(w, QStringLiteral("settings_open_top"));
    // The whole body at once, as if the window were tall enough.
    w->resize(520, 1240);
    save(w, QStringLiteral("settings_open_full"));
    w->resize(520, 640);
    screen->findChild<QAbstractButton *>(QStringLiteral("autoStartSwitch"))->click();
    if (auto *scroll = screen->findChild<QAbstractScrollArea *>(QStringLiteral("settingsBody")))
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    save(w, QStringLiteral("settings_open_bottom"));
    screen->findChild<QPushButton *>(QStringLiteral("saveButton"))->click();
    save(w, QStringLiteral("settings_saving"));
    delete w;
}

void bootErrorAndLoading()
{
    QWidget *w = window(new BootErrorScreen(
        QStringLiteral("Type error: preference \"sync_interval_seconds\" holds text, expected an integer"), [] {}));
    save(w, QStringLiteral("boot_error"));
    delete w;
    w = window(new LoadingScreen);
    save(w, QStringLiteral("loading"));
    delete w;
}

void tray()
{
    QtTrayIcon icon;
    TrayController controller(icon);
    controller.init();
    const std::pair<const char *, SyncState> states[] = {
        {"tray_menu_idle", SyncState::idleState()},
        {"tray_menu_syncing", SyncState::syncingState()},
        {"tray_menu_starting", SyncState(SyncStatus::startingGateway, QStringLiteral("Creating root directory…"))},
        {"tray_menu_error", SyncState(SyncStatus::error, QStringLiteral("Gateway did not answer within 60 seconds"))},
    };
    for (const auto &[name, state] : states) {
        controller.updateState(state);
        icon.menu()->popup(QPoint(900, 30));
        save(icon.menu(), QString::fromLatin1(name));
        icon.menu()->hide();
    }
    controller.dispose();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Theme::apply(app);
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    QDir().mkpath(outDir);

    // A `tahoe` that takes a moment and then fails, so the progress and the failure layout both show.
    QTemporaryDir tmp;
    QFile script(tmp.filePath(QStringLiteral("bin/tahoe")));
    QDir().mkpath(tmp.filePath(QStringLiteral("bin")));
    script.open(QIODevice::WriteOnly);
    script.write("#!/bin/sh\nsleep 2\necho 'Error: could not connect to the introducer at grid.example.org:44801' >&2\n"
                 "exit 1\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("PATH", (tmp.filePath(QStringLiteral("bin")) + QLatin1Char(':') + qgetenv("PATH")).toLocal8Bit());

    wizard(tmp.path());
    settings();
    bootErrorAndLoading();
    tray();
    return failures == 0 ? 0 : 1;
}
