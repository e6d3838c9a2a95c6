#include "ui/theme.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace veltra {

namespace {

QColor mix(const QColor &a, const QColor &b, qreal t)
{
    return QColor::fromRgbF(a.redF() + (b.redF() - a.redF()) * t, a.greenF() + (b.greenF() - a.greenF()) * t,
                            a.blueF() + (b.blueF() - a.blueF()) * t);
}

// Puts the accent back whenever the platform hands the application a new palette (the user
// switched between light and dark): the links' colour depends on which one it is.
class AccentKeeper : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange) {
            const QPalette current = QApplication::palette();
            const QPalette wanted = Theme::withAccent(current);
            if (wanted.color(QPalette::Link) != current.color(QPalette::Link)
                || wanted.color(QPalette::Highlight) != current.color(QPalette::Highlight))
                QApplication::setPalette(wanted);
        }
        return false;
    }
};

} // namespace

bool Theme::isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightnessF() < palette.color(QPalette::WindowText).lightnessF();
}

QPalette Theme::withAccent(QPalette palette)
{
    const QColor accent = QColor::fromRgba(seed);
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, accent);
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
    }
    palette.setColor(QPalette::Link, readable(accent, palette));
    palette.setColor(QPalette::LinkVisited, readable(accent, palette));
    return palette;
}

void Theme::apply(QApplication &app)
{
    // No style, palette or style sheet of our own: the platform's, with our accent.
    app.setPalette(withAccent(app.palette()));
    app.installEventFilter(new AccentKeeper(&app));
}

QColor Theme::readable(const QColor &colour, const QPalette &palette)
{
    return isDark(palette) ? mix(colour, Qt::white, 0.45) : colour;
}

QColor Theme::errorColour(const QPalette &palette)
{
    return readable(QColor(0xC6, 0x28, 0x28), palette);
}

QColor Theme::tint(const QPalette &palette, const QColor &colour, qreal amount)
{
    return mix(palette.color(QPalette::Window), colour, amount);
}

void Theme::mute(QWidget *label)
{
    // Between the text and the window, nearer the text: quieter, yet readable in light and dark
    // (a placeholder's colour is too faint for sentences on some dark schemes).
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, mix(p.color(QPalette::WindowText), p.color(QPalette::Window), 0.35));
    label->setPalette(p);
}

void Theme::setTextColour(QWidget *widget, const QColor &colour)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    widget->setPalette(p);
}

QPixmap Theme::brandMark(int size, qreal devicePixelRatio)
{
    QPixmap pm(QSize(size, size) * devicePixelRatio);
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor accent = QColor::fromRgba(seed);
    const QRectF r(1, 1, size - 2, size - 2);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, accent.lighter(118));
    g.setColorAt(1, accent.darker(108));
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

QIcon Theme::appIcon()
{
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(brandMark(size, 1.0));
    return icon;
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

} // namespace veltra
