// Places top-level windows by their outer frame (title bar and border included), in
// pixels, as a window manager draws it. Without a window manager frame and client coincide.
#pragma once

#include <QRect>
#include <functional>
#include <optional>

class QWidget;

namespace platform {

QRect FrameRect(const QWidget& window);

// The parts of a frame's rectangle to set; the others keep their value.
struct FramePlace {
    std::optional<int> left;
    std::optional<int> top;
    std::optional<int> width;
    std::optional<int> height;
};

// A window manager draws a frame only some time after a window is shown. Until the frame
// is known the client takes the frame's place, and the place asked for is made good as
// soon as the frame appears.
void PlaceFrame(QWidget& window, const FramePlace& place);

// Runs action once the window's frame is known: at once when it is, otherwise once the
// window manager has drawn it (never where no manager draws frames: there the client
// is the frame, and a place made for the client already holds).
void WhenFramed(QWidget& window, std::function<void()> action);

// What PlaceFrame was asked for and has not yet made good because no frame has appeared;
// empty parts were not asked for.
FramePlace PendingPlace(const QWidget& window);

// True until the window is first shown: it has no frame, and no place of its own beyond
// what it was asked for (the window manager picks one when it first shows).
bool NeverShown(const QWidget& window);

}  // namespace platform
