#pragma once

namespace veltra {

// The one main window as the screens see it. The shell implements it over its QWidget window;
// tests pass a fake that counts requests.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    // Shows and raises the window.
    virtual void show() = 0;
    // Hides it; nothing in the shown screen is reset.
    virtual void hide() = 0;
};

} // namespace veltra
