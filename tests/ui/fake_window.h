#pragma once

#include "app/shell_window.h"

#include <functional>

using namespace veltra;

// The main window as the screens and the shell drive it: counts show and hide requests,
// and plays the close button, the task-bar entry and being in front.
class FakeWindow : public ShellWindow {
public:
    void show() override
    {
        ++shows;
        visible = true;
    }
    void hide() override
    {
        ++hides;
        visible = false;
    }
    void focus() override { ++focuses; }
    void minimize() override { ++minimizes; }
    void showInTaskbar(bool on) override { inTaskbar = on; }
    void preventClose(bool on) override { closePrevented = on; }
    void setCloseHandler(std::function<void()> handler) override { closeHandler = std::move(handler); }
    bool isInFront() const override { return visible && active; }

    void pressClose()
    {
        if (closePrevented) {
            if (auto h = closeHandler)
                h();
        } else {
            visible = false;
        }
    }

    int shows = 0;
    int hides = 0;
    int focuses = 0;
    int minimizes = 0;
    bool visible = false;
    bool active = true; // shown means in front, unless a test says otherwise
    bool inTaskbar = false;
    bool closePrevented = false;
    std::function<void()> closeHandler;
};
