#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;

// A dense single-line text field drawn as a rounded outline, with its (optional) label
// inside the outline above the text and a hint shown while it is empty.
class OutlinedField : public QWidget {
    Q_OBJECT
public:
    explicit OutlinedField(const QString &label = {}, const QString &hint = {}, QWidget *parent = nullptr);

    QLineEdit *lineEdit() const { return _edit; }
    QString label() const;
    QString text() const;
    void setText(const QString &text);
    void setTextFont(const QFont &font);
    // Marks the field as taking numbers (digits keyboard where there is one); no filter is applied.
    void setNumeric();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLabel *_label;
    QLineEdit *_edit;
};
