#pragma once

#include "ui/window_control.h"

#include <functional>

namespace veltra {

// The main window as the shell drives it: besides showing and hiding (what the screens use),
// the shell gives it the keyboard focus and turns its close button into a request.
class ShellWindow : public WindowControl {
public:
    virtual void focus() = 0;
    // Minimises the window (to the task bar): how a window without a tray icon gets out of the way.
    virtual void minimize() = 0;
    // Whether the window has a task-bar entry. Veltra's window stays out of the task bar while
    // its tray icon is there to bring it back; without a tray the task bar is the way back.
    virtual void showInTaskbar(bool on) = 0;
    // While on, the close button only reports a close request instead of closing the window.
    virtual void preventClose(bool on) = 0;
    // Called for each close request; an empty handler stops listening.
    virtual void setCloseHandler(std::function<void()> handler) = 0;
    // Shown and the active window: the user is looking at it.
    virtual bool isInFront() const = 0;
};

} // namespace veltra
