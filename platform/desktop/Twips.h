// Window geometry in twips (1/1440 inch), converted through the screen's logical DPI.
#pragma once

#include <QRect>

class QWidget;

namespace platform {

constexpr double TwipsPerInch = 1440.0;

int TwipsToPixelsX(double twips);
int TwipsToPixelsY(double twips);
double PixelsToTwipsX(int pixels);
double PixelsToTwipsY(int pixels);
QRect TwipsRect(double left, double top, double width, double height);
// Sets a control's place and size, given in twips inside its container.
void PlaceInTwips(QWidget* control, double left, double top, double width, double height);

// The primary screen's size in twips.
double ScreenWidthTwips();
double ScreenHeightTwips();

}  // namespace platform
