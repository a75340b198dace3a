// Placing a window in the middle of the screen, in whole twips.
#pragma once

#include <cstdint>

class QWidget;

namespace qlxbox::windows {

// (screen - window) taken to whole twips, halves to even, then halved towards zero.
std::int32_t CentredOffsetTwips(double screenTwips, double windowTwips);

// Moves a top-level window so that its outer size (frame included) is centred.
void CentreOnScreen(QWidget& window);

}  // namespace qlxbox::windows
