#pragma once

namespace veltra {

// Whether the program starts when the user logs in. The real one is a file the desktop
// reads at login; tests pass one under a temporary folder.
class LoginItem {
public:
    virtual ~LoginItem() = default;
    // Read back from where the system looks, every time: nothing is remembered here.
    virtual bool isEnabled() const = 0;
    // Answers whether the system now holds what was asked.
    virtual bool setEnabled(bool enabled) = 0;
};

} // namespace veltra
