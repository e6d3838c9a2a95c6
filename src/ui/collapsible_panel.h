#pragma once

#include <QWidget>

class QToolButton;
class QVBoxLayout;

namespace veltra {

// A titled panel whose content folds away under its header; collapsed when created.
class CollapsiblePanel : public QWidget {
    Q_OBJECT
public:
    explicit CollapsiblePanel(const QString &title, QWidget *parent = nullptr);

    // Where the panel's content goes.
    QVBoxLayout *contentLayout() const { return _contentLayout; }
    bool isExpanded() const;
    void setExpanded(bool expanded);
    QToolButton *header() const { return _header; }

signals:
    void expandedChanged(bool expanded);

private:
    QToolButton *_header;
    QWidget *_content;
    QVBoxLayout *_contentLayout;
    bool _expanded = false;
};

} // namespace veltra
