#pragma once

#include "ui/window_control.h"

// Counts show and hide requests.
class FakeWindowControl : public WindowControl {
public:
    int shows = 0;
    int hides = 0;
    QCoro::Task<> show() override
    {
        ++shows;
        co_return;
    }
    QCoro::Task<> hide() override
    {
        ++hides;
        co_return;
    }
};
