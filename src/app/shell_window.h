#pragma once

#include "ui/window_control.h"

#include <QCoroTask>
#include <functional>

// The main window as the shell drives it: besides showing and hiding (what the screens use),
// the shell gives it the keyboard focus and turns its close button into a request.
class ShellWindow : public WindowControl {
public:
    virtual QCoro::Task<> focus() = 0;
    // While on, the close button only reports a close request instead of closing the window.
    virtual void preventClose(bool on) = 0;
    // Called for each close request; an empty handler stops listening.
    virtual void setCloseHandler(std::function<void()> handler) = 0;
};
