#pragma once

#include <QFrame>

class QLabel;

// A light box with a border and rounded corners holding one paragraph.
// The information look is blue; the error look is light red with a red border.
class InfoBox : public QFrame {
    Q_OBJECT
public:
    enum class Tone { info, error };

    explicit InfoBox(const QString &text, Tone tone = Tone::info, QWidget *parent = nullptr);

    void setText(const QString &text);
    QString text() const;
    QLabel *label() const { return _label; }

private:
    QLabel *_label;
};
