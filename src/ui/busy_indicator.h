#pragma once

#include <QWidget>

class QVariantAnimation;

namespace veltra {

// An indeterminate circular progress indicator: a turning arc that grows and shrinks.
// It only animates while visible.
class BusyIndicator : public QWidget {
    Q_OBJECT
public:
    explicit BusyIndicator(int diameter = 40, QWidget *parent = nullptr);

    // Unset, the indicator turns in the palette's highlight.
    void setColor(const QColor &color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    int _diameter;
    QColor _color;
    qreal _phase = 0; // 0..1 over one turn cycle
    QVariantAnimation *_animation;
};

} // namespace veltra
