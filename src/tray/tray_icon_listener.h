#pragma once

#include "tray/tray_menu_entry.h"

namespace veltra {

enum class TrayMouseButton { primary, secondary };

// Receives the tray icon's mouse and menu events.
class TrayIconListener {
public:
    virtual ~TrayIconListener() = default;
    virtual void onTrayIconMouseDown(TrayMouseButton button) = 0;
    virtual void onTrayIconMouseUp(TrayMouseButton button) = 0;
    virtual void onTrayMenuItemClick(const TrayMenuEntry &item) = 0;
};

} // namespace veltra
