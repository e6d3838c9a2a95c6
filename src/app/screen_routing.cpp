#include "app/screen_routing.h"

namespace veltra {

ShellScreen routeScreen(const std::optional<QString> &bootError, const std::optional<AppSettings> &settings,
                        bool showWizard)
{
    if (bootError)
        return ShellScreen::bootError;
    if (!settings)
        return ShellScreen::loading;
    return showWizard ? ShellScreen::wizard : ShellScreen::settings;
}

const char *screenName(ShellScreen screen)
{
    switch (screen) {
    case ShellScreen::bootError:
        return "bootError";
    case ShellScreen::loading:
        return "loading";
    case ShellScreen::wizard:
        return "wizard";
    case ShellScreen::settings:
        return "settings";
    }
    return "?";
}

} // namespace veltra
