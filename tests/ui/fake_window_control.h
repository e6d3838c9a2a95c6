#pragma once

#include "ui/window_control.h"

// Counts show and hide requests.
class FakeWindowControl : public WindowControl {
public:
    int shows = 0;
    int hides = 0;
    void show() override
    {
        ++shows;
    }
    void hide() override
    {
        ++hides;
    }
};
