#pragma once

class QWindow;

namespace veltra {

// Asks the desktop's panels and pagers to leave a window out of their lists of windows. Qt
// has no call for it: on X11 it is the _NET_WM_STATE_SKIP_TASKBAR and _SKIP_PAGER states,
// which panels such as tint2 read (a tool window alone does not keep them away). Elsewhere
// it does nothing: macOS keeps the agent out of the Dock through the bundle.
namespace TaskbarHint {

void setSkipped(QWindow *window, bool skipped);

} // namespace TaskbarHint

} // namespace veltra
