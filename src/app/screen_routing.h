#pragma once

#include "models/settings.h"

#include <QString>
#include <optional>

namespace veltra {

// The single screen the window shows.
enum class ShellScreen { bootError, loading, wizard, settings };

// The first rule that holds wins: a boot error, then no settings yet, then the wizard flag.
ShellScreen routeScreen(const std::optional<QString> &bootError, const std::optional<AppSettings> &settings,
                        bool showWizard);

const char *screenName(ShellScreen screen);

} // namespace veltra
