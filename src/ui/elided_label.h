#pragma once

#include <QWidget>

namespace veltra {

// One line of text that takes the width it is given and ends in "…" when it does not fit.
// Of a text with line breaks only the first line is shown (the whole text is the tool tip).
class ElidedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    QString text() const { return _text; }
    void setText(const QString &text);
    // What is painted at the current width.
    QString shownText() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _text;
    QString _line;
};

} // namespace veltra
