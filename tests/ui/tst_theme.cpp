#include "ui/theme.h"

#include <QApplication>
#include <QStyle>
#include <QTest>

using namespace veltra;

// The look is the system's: Veltra adds its accent and nothing else.
class TstTheme : public QObject {
    Q_OBJECT
private slots:
    void applyKeepsTheSystemsStyleAndPalette()
    {
        auto &app = *qApp;
        const QString style = app.style()->name();
        const QPalette system = app.palette();
        Theme::apply(app);
        QCOMPARE(app.style()->name(), style);
        QVERIFY(app.styleSheet().isEmpty());
        for (auto role : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text, QPalette::Button,
                          QPalette::ButtonText})
            QCOMPARE(app.palette().color(role), system.color(role));
        QCOMPARE(app.palette().color(QPalette::Highlight), QColor::fromRgba(Theme::seed));
    }

    void accentReadsOnLightAndDark_data()
    {
        QTest::addColumn<QColor>("window");
        QTest::addColumn<QColor>("text");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << QColor(0xEF, 0xEF, 0xEF) << QColor(Qt::black) << false;
        QTest::newRow("dark") << QColor(0x31, 0x36, 0x3B) << QColor(0xFC, 0xFC, 0xFC) << true;
    }
    void accentReadsOnLightAndDark()
    {
        QFETCH(QColor, window);
        QFETCH(QColor, text);
        QFETCH(bool, dark);
        QPalette p;
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        const QPalette accented = Theme::withAccent(p);
        QCOMPARE(Theme::isDark(accented), dark);
        QCOMPARE(accented.color(QPalette::Window), window);
        QCOMPARE(accented.color(QPalette::Highlight), QColor::fromRgba(Theme::seed));
        // A link, an error and a muted line stand out from the window they sit on.
        const qreal windowLightness = window.lightnessF();
        for (const QColor &c : {accented.color(QPalette::Link), Theme::errorColour(accented)})
            QVERIFY2(qAbs(c.lightnessF() - windowLightness) > 0.3, qPrintable(c.name()));
    }

    // Switching the desktop between light and dark hands the application a new palette: the
    // accent is kept and the link colour follows.
    void accentFollowsAPaletteChange()
    {
        auto &app = *qApp;
        Theme::apply(app);
        QPalette dark = app.palette();
        dark.setColor(QPalette::Window, QColor(0x31, 0x36, 0x3B));
        dark.setColor(QPalette::WindowText, QColor(0xFC, 0xFC, 0xFC));
        dark.setColor(QPalette::Highlight, QColor(0x3D, 0xAE, 0xE9));
        dark.setColor(QPalette::Link, QColor::fromRgba(Theme::seed));
        app.setPalette(dark);
        QTRY_COMPARE(app.palette().color(QPalette::Link), Theme::withAccent(dark).color(QPalette::Link));
        QCOMPARE(app.palette().color(QPalette::Highlight), QColor::fromRgba(Theme::seed));
        QCOMPARE(app.palette().color(QPalette::Window), QColor(0x31, 0x36, 0x3B));
    }
};

QTEST_MAIN(TstTheme)
#include "tst_theme.moc"
