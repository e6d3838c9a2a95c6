#pragma once

#include <QString>

namespace veltra {

// One line of the tray's context menu: a keyed item or a separator.
struct TrayMenuEntry {
    enum class Kind { item, separator };

    Kind kind = Kind::item;
    QString key;
    QString label;
    bool enabled = true;

    static TrayMenuEntry item(QString key, QString label, bool enabled = true)
    {
        return {Kind::item, std::move(key), std::move(label), enabled};
    }
    static TrayMenuEntry separator() { return {Kind::separator, {}, {}, false}; }

    bool isSeparator() const { return kind == Kind::separator; }
    bool operator==(const TrayMenuEntry &) const = default;
};

} // namespace veltra
