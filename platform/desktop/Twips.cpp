/*
 * Converts between twips and pixels with the primary screen's logical DPI, separately for each
 * axis. The DPI is read anew at each call, so results follow a change of screen.
 */
#include "platform/desktop/Twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace platform {

namespace {
// Without a screen (a headless run) the classic 96 DPI stands in.
double DpiX() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchX() : 96.0;
}
double DpiY() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchY() : 96.0;
}
}  // namespace

// Rounds to the nearest pixel, halves away from zero: at 96 DPI a pixel is 15 twips, so 100 twips
// (6.67) give 7.
int TwipsToPixelsX(double twips) { return static_cast<int>(std::lround(twips * DpiX() / TwipsPerInch)); }
int TwipsToPixelsY(double twips) { return static_cast<int>(std::lround(twips * DpiY() / TwipsPerInch)); }
double PixelsToTwipsX(int pixels) { return pixels * TwipsPerInch / DpiX(); }
double PixelsToTwipsY(int pixels) { return pixels * TwipsPerInch / DpiY(); }

// Width and height are rounded on their own, not from the far edge, so equal sizes stay equal
// wherever they stand.
QRect TwipsRect(double left, double top, double width, double height) {
    return QRect(TwipsToPixelsX(left), TwipsToPixelsY(top), TwipsToPixelsX(width), TwipsToPixelsY(height));
}

void PlaceInTwips(QWidget* control, double left, double top, double width, double height) {
    control->setGeometry(TwipsRect(left, top, width, height));
}

// Gives 0 without a screen, although the DPI then falls back to 96.
double ScreenWidthTwips() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? PixelsToTwipsX(screen->geometry().width()) : 0.0;
}
double ScreenHeightTwips() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? PixelsToTwipsY(screen->geometry().height()) : 0.0;
}

}  // namespace platform
