// Placing a window in the middle of the screen, in whole twips.
#include "qlxbox/windows/WindowPlace.h"

#include "platform/desktop/Twips.h"
#include "qlxbox/core/Numbers.h"

#include <QWidget>

namespace qlxbox::windows {

using core::ToInt32;

// The difference is rounded before the integer division: 100.5 becomes 100, then 50. A window
// larger than the screen gives a negative offset; -5 becomes -2.
std::int32_t CentredOffsetTwips(double screenTwips, double windowTwips) {
    return ToInt32(screenTwips - windowTwips) / 2;
}

// For a top-level window both frameGeometry and move include the frame, so size and position refer
// to the same outer rectangle.
void CentreOnScreen(QWidget& window) {
    const QRect outer = window.frameGeometry();
    const std::int32_t top =
        CentredOffsetTwips(platform::ScreenHeightTwips(), platform::PixelsToTwipsY(outer.height()));
    const std::int32_t left = CentredOffsetTwips(platform::ScreenWidthTwips(), platform::PixelsToTwipsX(outer.width()));
    window.move(platform::TwipsToPixelsX(left), platform::TwipsToPixelsY(top));
}

}  // namespace qlxbox::windows
