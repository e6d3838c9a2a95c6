#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;

namespace veltra {

// A single-line text field in the platform's own frame, with its (optional) label above it
// and a hint shown while it is empty.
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

private:
    QLabel *_label;
    QLineEdit *_edit;
};

} // namespace veltra
