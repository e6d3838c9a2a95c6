#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPixmap>
#include <QString>

class QApplication;
class QWidget;

// Veltra's look: a calm light palette grown from the seed blue 0xFF1565C0, and the few
// style rules the shared widgets rely on. The shell applies it once, app-wide.
class Theme {
public:
    static constexpr QRgb seed = 0xFF1565C0;

    static QColor primary() { return QColor::fromRgba(seed); }
    static QColor onPrimary() { return QColor(0xFF, 0xFF, 0xFF); }
    static QColor primaryContainer() { return QColor(0xD6, 0xE3, 0xFF); }
    static QColor surface() { return QColor(0xFD, 0xFC, 0xFF); }
    static QColor background() { return QColor(0xF6, 0xF8, 0xFC); }
    static QColor onSurface() { return QColor(0x1A, 0x1C, 0x20); }
    static QColor onSurfaceVariant() { return QColor(0x5A, 0x5E, 0x69); }
    static QColor outline() { return QColor(0x8E, 0x91, 0x99); }
    static QColor outlineVariant() { return QColor(0xD8, 0xDB, 0xE3); }
    static QColor error() { return QColor(0xC6, 0x28, 0x28); }
    static QColor errorContainer() { return QColor(0xFD, 0xEC, 0xEA); }
    static QColor infoContainer() { return QColor(0xEA, 0xF1, 0xFC); }
    static QColor infoBorder() { return QColor(0xBB, 0xCF, 0xF0); }

    static QPalette palette();
    static QString styleSheet();
    // Fusion style, the palette, the style rules and a readable base font.
    static void apply(QApplication &app);

    // Veltra's mark: a white V on the seed-blue disc of the tray icons.
    static QPixmap brandMark(int size, qreal devicePixelRatio);

    static QFont monospace(qreal pointSize);
    static QFont scaled(const QFont &base, qreal pointSize, int weight);

    // Buttons take one of three looks through a dynamic property: "primary", "plain", "outlined".
    static void setVariant(QWidget *button, const char *variant);
    // Re-evaluates style rules after a dynamic property changed.
    static void repolish(QWidget *widget);
};
