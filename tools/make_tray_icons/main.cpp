// Draws Veltra's three menu-bar images: a coloured disc with a white glyph and a thin dark
// rim, so each reads on light and dark bars alike. Run: make_tray_icons <assets folder>.
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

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

QImage idle()
{
    QImage img = disc(QColor(0x15, 0x65, 0xC0));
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

void arrowArc(QPainter &p, qreal startDeg, const QPointF &c, qreal radius)
{
    const QRectF box(c.x() - radius, c.y() - radius, 2 * radius, 2 * radius);
    p.setPen(glyphPen(5.5));
    p.setBrush(Qt::NoBrush);
    p.drawArc(box, int(startDeg * 16), int(130 * 16));
    // Arrow head at the arc's end, pointing along the turn (counter-clockwise on screen).
    const qreal end = qDegreesToRadians(startDeg + 130);
    const QPointF tip(c.x() + radius * qCos(end), c.y() - radius * qSin(end));
    const QPointF along(-qSin(end), -qCos(end));  // tangent, direction of travel
    const QPointF out(qCos(end), -qSin(end));      // away from the centre
    QPainterPath head;
    head.moveTo(tip + along * 7);
    head.lineTo(tip - along * 2 + out * 7);
    head.lineTo(tip - along * 2 - out * 7);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawPath(head);
}

QImage syncing()
{
    QImage img = disc(QColor(0x00, 0x89, 0x7B));
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c(kSize / 2.0, kSize / 2.0);
    arrowArc(p, 20, c, 15);
    arrowArc(p, 200, c, 15);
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
    return ok ? 0 : 1;
}
