#pragma once

#include <QFrame>

class QLabel;

namespace veltra {

// A tinted box with a border and rounded corners holding one paragraph: the information look
// in the accent's tint, the error look in red's.
class InfoBox : public QFrame {
    Q_OBJECT
public:
    enum class Tone { info, error };

    explicit InfoBox(const QString &text, Tone tone = Tone::info, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;
    QLabel *label() const { return _label; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *_label;
    Tone _tone;
};

} // namespace veltra
