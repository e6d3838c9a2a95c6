// Renders each of Veltra's screens in a window of the shell's size, and the tray menu held open
// across state changes, and saves them as PNGs. The pictures are taken from the screen, so the
// window manager's frame and the panel show as a user sees them.
// Usage: veltra_screenshots <output folder>   (scripts/screenshots.sh runs it under Xvfb, in
// light and in dark)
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
#include <QCursor>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QLabel>
#include <QTabWidget>
#include <QTextLayout>
#include <QTemporaryDir>
#include <QEventLoop>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QTimer>
#include <QWindow>
#include <cstdio>

using namespace veltra;

namespace {

class NoPicker : public FolderPicker {
public:
    QCoro::Task<std::optional<QString>> pickFolder(QString, QString) override { co_return std::nullopt; }
};

class NoWindow : public WindowControl {
public:
    void show() override {}
    void hide() override {}
};

QString outDir;
int failures = 0;
int loneWords = 0;
int wrappedTexts = 0;

void settle(int ms = 400)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Wrapped texts whose last line is one word read badly: each is reported with its window.
void reportLoneWords(QWidget *root, const QString &where)
{
    for (QLabel *label : root->findChildren<QLabel *>()) {
        if (!label->wordWrap() || !label->isVisible() || label->text().isEmpty())
            continue;
        QTextLayout layout(label->text(), label->font());
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        layout.setTextOption(option);
        layout.beginLayout();
        QList<QString> lines;
        const qreal width = label->contentsRect().width() - 2 * label->margin() - label->indent();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            lines << label->text().mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        wrappedTexts += lines.size() > 1 ? 1 : 0;
        if (lines.size() > 1 && !lines.last().contains(QLatin1Char(' '))) {
            ++loneWords;
            std::printf("lone word on the last line (%s): \"%s\"\n", qPrintable(where), qPrintable(lines.last()));
        }
    }
}

// The area from the screen: a window with its frame, or the menu over the panel.
void saveArea(const QRect &area, const QString &name)
{
    settle();
    const QString path = outDir + QLatin1Char('/') + name + QStringLiteral(".png");
    const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (!shot.save(path)) {
        ++failures;
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    } else {
        std::printf("%s\n", qPrintable(path));
    }
}

void save(QWidget *w, const QString &name)
{
    settle();
    reportLoneWords(w, name);
    saveArea(w->frameGeometry(), name);
}

// Kept for pictures taller than the screen.
void saveWidget(QWidget *w, const QString &name)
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
    QRect frame(QPoint(), w->size());
    frame.moveCenter(QGuiApplication::primaryScreen()->availableGeometry().center());
    w->move(frame.topLeft());
    w->show();
    for (int i = 0; i < 50 && !(w->windowHandle() && w->windowHandle()->isExposed()); ++i)
        settle(100);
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
    auto *wizard = new FirstRunWizard(demoSettings(base), picker);
    QWidget *w = window(wizard);
    save(w, QStringLiteral("wizard_0_welcome"));
    buttonIn(wizard, QStringLiteral("Get Started"))->click();
    save(w, QStringLiteral("wizard_1_grid_empty"));
    auto *furl = wizard->findChild<OutlinedField *>(QStringLiteral("Introducer FURL"));
    furl->setText(QStringLiteral("grid.example.org:44801"));
    save(w, QStringLiteral("wizard_1_grid_not_a_furl"));
    furl->setText(QStringLiteral("pb://hkq5tn2jxlcbqhz7kzu3@grid.example.org:44801/introducer"));
    save(w, QStringLiteral("wizard_1_grid_filled"));
    // The join field, further down the page: a code pasted, then one that cannot be a code.
    auto *join = wizard->findChild<OutlinedField *>(QStringLiteral("Folder code from another computer"));
    join->setText(QStringLiteral("veltra-folder:URI:DIR2:ovjy4yhylqlfoqg2vcze36dhde:"
                                 "4d4ahxhk6x4y6rudmqhjfz7ruvpmmmgmebp5ptwxz6nnmmyeazrq"));
    if (auto *scroll = wizard->findChild<QScrollArea *>())
        scroll->ensureWidgetVisible(join);
    save(w, QStringLiteral("wizard_1_grid_join_code"));
    join->setText(QStringLiteral("veltra-folder:not a code"));
    save(w, QStringLiteral("wizard_1_grid_join_code_wrong"));
    join->setText(QString());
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
    saveWidget(w, QStringLiteral("settings_open_full"));
    w->resize(520, 640);
    if (auto *sharing = screen->findChild<QWidget *>(QStringLiteral("sharingPanel")))
        if (auto *scroll = screen->findChild<QScrollArea *>(QStringLiteral("settingsBody")))
            scroll->ensureWidgetVisible(sharing);
    save(w, QStringLiteral("settings_sharing_code_hidden"));
    auto *tabs = screen->findChild<QTabWidget *>(QStringLiteral("tabs"));
    tabs->setCurrentIndex(1);
    save(w, QStringLiteral("settings_activity"));
    w->resize(420, 500); // the shell window's minimum
    save(w, QStringLiteral("settings_activity_small"));
    w->resize(520, 640);
    tabs->setCurrentIndex(0);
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
        QStringLiteral("Type error: preference \"sync_interval_seconds\" holds text, expected an integer")));
    save(w, QStringLiteral("boot_error"));
    delete w;
    w = window(new LoadingScreen);
    save(w, QStringLiteral("loading"));
    delete w;
}

// The menu is opened once and stays open while the state changes under it.
void tray()
{
    QtTrayIcon icon;
    TrayController controller(icon);
    controller.init();
    controller.updateState(SyncState::syncingState());
    settle(1500); // the panel docks the icon
    controller.onTrayIconMouseDown(TrayMouseButton::primary);
    QMenu *menu = icon.menu();
    for (int i = 0; i < 50 && !menu->isVisible(); ++i)
        settle(100);
    const auto shot = [&](const char *name) {
        // The menu and the panel below it, where the icon is.
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QRect area = menu->geometry().adjusted(-120, -40, 120, 40).intersected(screen);
        area.setBottom(screen.bottom());
        area.setRight(screen.right()); // the icon, wherever a narrower menu leaves it
        std::printf("menu at %d,%d %dx%d on a screen of %dx%d\n", menu->x(), menu->y(), menu->width(), menu->height(),
                    screen.width(), screen.height());
        saveArea(area, QString::fromLatin1(name));
    };
    shot("tray_menu_1_syncing");
    controller.updateState(SyncState::idleState());
    shot("tray_menu_2_idle");
    controller.updateState(SyncState(SyncStatus::error,
                                     QStringLiteral("Connection refused (GET http://127.0.0.1:3456/uri/URI:DIR2:"
                                                    "6vz4ngjtqk3xqz5gfvx2wbu3ya:cvxk2rjbwo4nf7f4bvzuae5q/Veltra?t=json)"),
                                     QDateTime::currentDateTime().addSecs(60)));
    shot("tray_menu_3_error");
    controller.updateState(SyncState(SyncStatus::syncing, std::nullopt, std::nullopt,
                                     SyncProgress{11, 340, QStringLiteral("Photos/2026/Summer holiday/beach.jpg")}));
    shot("tray_menu_4_progress");
    controller.updateState(SyncState(SyncStatus::syncing, std::nullopt, std::nullopt,
                                     SyncProgress{2, 5, QStringLiteral("Videos/birthday.mp4"), 21 << 20, 50 << 20}));
    shot("tray_menu_5_progress_large_file");
    controller.setPaused(true);
    controller.updateState(SyncState::pausedState());
    shot("tray_menu_6_paused");
    std::printf("tray menu stayed open across the changes: %s\n", menu->isVisible() ? "yes" : "NO");
    if (!menu->isVisible())
        ++failures;
    menu->hide();
    controller.dispose();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    Theme::apply(app);
    QApplication::setWindowIcon(Theme::appIcon());
    QCursor::setPos(0, 0); // no hover look on whatever lies under the pointer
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
    std::printf("texts wrapped over several lines: %d, ending in a lone word: %d\n", wrappedTexts, loneWords);
    return failures == 0 ? 0 : 1;
}
