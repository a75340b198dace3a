// The windows' fonts: the design face first, then faces of the same widths, so that
// captions fit their controls where the Windows fonts are missing, and every window of
// both programs draws in the one face the list finds.
#pragma once

#include <QFont>

namespace platform {

QFont SansFont(double points, bool bold = true);  // "MS Sans Serif" and its stand-ins
QFont MonoFont(double points, bool bold = true);  // "Courier New" and its stand-ins

}  // namespace platform
