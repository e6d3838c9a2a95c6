#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPalette>
#include <QPixmap>

class QApplication;
class QWidget;

namespace veltra {

// Veltra's look is the system's: the platform's own style and palette, light or dark as the
// desktop says. Only the accent is Veltra's seed blue: selection highlights, links and the
// default button, which the platform styles draw from the palette's highlight.
namespace Theme {

inline constexpr QRgb seed = 0xFF1565C0;

// The palette's window is darker than its text.
bool isDark(const QPalette &palette);
// `palette` with the seed blue as highlight and a link colour readable on its window.
QPalette withAccent(QPalette palette);
// The accent on the system's palette (and again whenever the system's palette changes).
void apply(QApplication &app);

// `colour` lightened on a dark window so it stays readable there.
QColor readable(const QColor &colour, const QPalette &palette);
QColor errorColour(const QPalette &palette);
// `colour` laid over the window at `amount` (0 … 1): tints for boxes and borders.
QColor tint(const QPalette &palette, const QColor &colour, qreal amount);

// Secondary text: the palette's muted text colour, following light and dark.
void mute(QWidget *label);
// Foreground in `colour` (pass one made `readable`).
void setTextColour(QWidget *widget, const QColor &colour);

// Veltra's mark: a white V on a seed-blue disc, the tray icons' shape.
QPixmap brandMark(int size, qreal devicePixelRatio);
// The mark at the sizes window managers and panels ask for.
QIcon appIcon();

QFont monospace(qreal pointSize);
QFont scaled(const QFont &base, qreal pointSize, int weight);

} // namespace Theme

} // namespace veltra
