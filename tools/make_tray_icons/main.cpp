// Draws Veltra's four menu-bar images: a coloured disc with a white glyph and a thin dark
// rim, so each reads on light and dark bars alike. Run: make_tray_icons <assets folder>.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

namespace {

constexpr int kSize = 64;

QImage disc(QColor fill)
{
    QImage img(kSize, kSize, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(3, 3, kSize - 6, kSize - 6);
    QLinearGradient g(r.topLeft(), r.bottomLeft());
    g.setColorAt(0, fill.lighter(118));
    g.setColorAt(1, fill.darker(108));
    p.setBrush(g);
    p.setPen(QPen(fill.darker(160), 2.0));
    p.drawEllipse(r);
    return img;
}

QPen glyphPen(qreal width)
{
    return QPen(Qt::white, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QImage tick(QColor fill)
{
    QImage img = disc(fill);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(glyphPen(6.5));
    QPainterPath tick;
    tick.moveTo(19, 33);
    tick.lineTo(28, 42);
    tick.lineTo(45, 23);
    p.drawPath(tick);
    return img;
}

QImage idle()
{
    return tick(QColor(0x15, 0x65, 0xC0));
}

// The idle image without its colour: nothing moves until the user resumes.
QImage paused()
{
    return tick(QColor(0x8A, 0x8F, 0x98));
}

// Two chunky arrows, up and down side by side: turning arrows lose their heads at the 16 to
// 22 pixels a panel shows, these keep theirs. Laid out on a 16-unit grid (4 pixels here) so
// each edge lands on a pixel edge when the image is scaled down to 16.
QImage syncing()
{
    QImage img = disc(QColor(0x00, 0x89, 0x7B));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.scale(kSize / 16.0, kSize / 16.0);
    QPainterPath up;
    up.moveTo(6, 3.25);    // tip
    up.lineTo(8.75, 7);
    up.lineTo(7, 7);
    up.lineTo(7, 12.25);
    up.lineTo(5, 12.25);
    up.lineTo(5, 7);
    up.lineTo(3.25, 7);
    up.closeSubpath();
    p.drawPath(up);
    // The down arrow is the up arrow turned half a turn about the centre.
    p.drawPath(QTransform(-1, 0, 0, -1, 16, 16).map(up));
    return img;
}

QImage error()
{
    QImage img = disc(QColor(0xC6, 0x28, 0x28));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(glyphPen(7));
    p.drawLine(QPointF(32, 17), QPointF(32, 36));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(32, 46.5), 4.2, 4.2);
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("assets");
    bool ok = idle().save(dir + QStringLiteral("/tray_idle.png"));
    ok = syncing().save(dir + QStringLiteral("/tray_syncing.png")) && ok;
    ok = error().save(dir + QStringLiteral("/tray_error.png")) && ok;
    ok = paused().save(dir + QStringLiteral("/tray_paused.png")) && ok;
    return ok ? 0 : 1;
}
