#include "ui/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

QPalette Theme::palette()
{
    QPalette p;
    p.setColor(QPalette::Window, background());
    p.setColor(QPalette::WindowText, onSurface());
    p.setColor(QPalette::Base, surface());
    p.setColor(QPalette::AlternateBase, background());
    p.setColor(QPalette::Text, onSurface());
    p.setColor(QPalette::PlaceholderText, outline());
    p.setColor(QPalette::Button, surface());
    p.setColor(QPalette::ButtonText, onSurface());
    p.setColor(QPalette::Highlight, primary());
    p.setColor(QPalette::HighlightedText, onPrimary());
    p.setColor(QPalette::Link, primary());
    p.setColor(QPalette::ToolTipBase, onSurface());
    p.setColor(QPalette::ToolTipText, surface());
    p.setColor(QPalette::Mid, outlineVariant());
    p.setColor(QPalette::Disabled, QPalette::Text, outline());
    p.setColor(QPalette::Disabled, QPalette::ButtonText, outline());
    p.setColor(QPalette::Disabled, QPalette::WindowText, outline());
    return p;
}

QString Theme::styleSheet()
{
    const QString primaryHex = primary().name();
    return QStringLiteral(R"(
QPushButton[variant="primary"] {
    background: %1; color: white; border: none; border-radius: 18px;
    padding: 0 22px; min-height: 36px; font-weight: 600;
}
QPushButton[variant="primary"]:hover { background: #1E73D2; }
QPushButton[variant="primary"]:pressed { background: #0F4E98; }
QPushButton[variant="primary"]:disabled { background: #E2E4EA; color: #9A9DA6; }
QPushButton[variant="plain"] {
    background: transparent; color: %1; border: none; border-radius: 18px;
    padding: 0 16px; min-height: 36px; font-weight: 600;
}
QPushButton[variant="plain"]:hover { background: rgba(21, 101, 192, 0.08); }
QPushButton[variant="plain"]:pressed { background: rgba(21, 101, 192, 0.16); }
QPushButton[variant="outlined"] {
    background: transparent; color: %1; border: 1px solid %2; border-radius: 18px;
    padding: 0 16px; min-height: 34px; font-weight: 600;
}
QPushButton[variant="outlined"]:hover { background: rgba(21, 101, 192, 0.06); }
QPushButton[variant="outlined"]:pressed { background: rgba(21, 101, 192, 0.14); }
QPushButton:focus { outline: none; }
QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; border: none; }
QToolTip { padding: 4px 6px; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 2px 2px 0; }
QScrollBar::handle:vertical { background: rgba(26, 28, 32, 0.22); border-radius: 3px; min-height: 32px; }
QScrollBar::handle:vertical:hover { background: rgba(26, 28, 32, 0.38); }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; background: none; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }
QMenu { background: %3; border: 1px solid %4; padding: 6px 0; }
QMenu::item { padding: 6px 28px 6px 16px; border-radius: 6px; margin: 0 6px; }
QMenu::item:selected { background: rgba(21, 101, 192, 0.10); color: %5; }
QMenu::item:disabled { color: %6; }
QMenu::separator { height: 1px; background: %4; margin: 5px 12px; }
)")
        .arg(primaryHex, outline().name(), surface().name(), outlineVariant().name(), onSurface().name(),
             onSurfaceVariant().name());
}

void Theme::apply(QApplication &app)
{
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(palette());
    QFont font = app.font();
    if (font.pointSizeF() < 10)
        font.setPointSizeF(10);
    app.setFont(font);
    app.setStyleSheet(styleSheet());
}

QPixmap Theme::brandMark(int size, qreal devicePixelRatio)
{
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(1, 1, size - 2, size - 2);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, primary().lighter(118));
    g.setColorAt(1, primary().darker(108));
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawEllipse(r);
    const qreal k = size / 64.0;
    QPainterPath v;
    v.moveTo(20 * k, 21 * k);
    v.lineTo(32 * k, 44 * k);
    v.lineTo(44 * k, 21 * k);
    p.setPen(QPen(Qt::white, 7 * k, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(v);
    return pm;
}

QFont Theme::monospace(qreal pointSize)
{
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(pointSize);
    return f;
}

QFont Theme::scaled(const QFont &base, qreal pointSize, int weight)
{
    QFont f = base;
    f.setPointSizeF(pointSize);
    f.setWeight(QFont::Weight(weight));
    return f;
}

void Theme::setVariant(QWidget *button, const char *variant)
{
    button->setProperty("variant", QString::fromLatin1(variant));
    button->setCursor(Qt::PointingHandCursor);
    repolish(button);
}

void Theme::repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}
