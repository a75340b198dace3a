// Showing a window the way a menu command means it, and keeping a window without a
// minimize button out of the minimized state.
#pragma once

class QWidget;

namespace platform {

// Shows the window, restored from the minimized state, in front and with the focus.
void ShowAndActivate(QWidget& window);

// Some window managers (openbox among them) offer to minimize a window that asks for no
// minimize button, from their window menu or a task bar. Such a window is given back at
// once, so it can never be lost in the minimized state.
void KeepUnminimized(QWidget& window);

}  // namespace platform
