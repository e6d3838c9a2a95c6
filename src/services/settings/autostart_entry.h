#pragma once

#include "services/settings/login_item.h"

#include <QString>

namespace veltra {

// Start at login as the desktop knows it: on Linux and other XDG desktops a
// `veltra.desktop` entry in `$XDG_CONFIG_HOME/autostart` (~/.config when unset), on macOS a
// per-user LaunchAgent in ~/Library/LaunchAgents.
class AutostartEntry : public LoginItem {
public:
    // `executable`: the program to start (the running one's path).
    explicit AutostartEntry(QString executable);

    bool isEnabled() const override;
    bool setEnabled(bool enabled) override;

    // Where the entry lives, from the environment as it is now.
    static QString path();
    // The entry's whole text for this executable.
    static QByteArray contents(const QString &executable);
    // One argument of a desktop entry's Exec line: quoted, with the characters the quoting
    // and the value's own escaping reserve escaped.
    static QString execArgument(const QString &argument);

private:
    QString _executable;
};

} // namespace veltra
