// The desktop's top-level windows, for the one-instance-per-desktop rule: find a window by
// its exact title, and restore and raise it.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>

namespace platform {

class WindowList {
public:
    using WindowId = std::uintptr_t;  // 0 is no window

    virtual ~WindowList() = default;

    // False where no window list can be had (Wayland, offscreen): then findByTitle finds
    // nothing and the caller must ask by other means.
    virtual bool available() const = 0;
    // The first top-level window, topmost first, whose title equals title exactly
    // (case-sensitive); windows without a title are passed over. Hidden and minimized
    // windows count.
    virtual WindowId findByTitle(const QString& title) = 0;
    // Restores the window if minimized and brings it to the front. False when nothing could
    // be asked of the desktop.
    virtual bool activate(WindowId id) = 0;
};

// The list for the platform this program runs on: the X11 list when the application
// runs on xcb (the other instance's window is then an X window as well), otherwise one
// that is not available. Needs the QGuiApplication to exist.
std::unique_ptr<WindowList> OpenWindowList();

// The X11 list of the given display (an empty name: $DISPLAY). Not available when the
// display cannot be reached.
std::unique_ptr<WindowList> OpenX11WindowList(const QByteArray& display);

}  // namespace platform
