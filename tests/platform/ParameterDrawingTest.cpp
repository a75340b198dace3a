// What both parameter windows draw from platform/desktop: twips rounded to the nearest
// pixel at the screen's DPI, and a volt scale whose ends are closed where the end ticks
// meet the base line.
#include "platform/desktop/Twips.h"
#include "platform/desktop/VoltScale.h"

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <cmath>
#include <optional>

namespace {

TEST(Twips, PixelsAreTheNearestAtTheScreensDpi) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const double dpiX = screen->logicalDotsPerInchX();
    const double dpiY = screen->logicalDotsPerInchY();
    // Every twips value of the windows' layouts and the scale, and the ones in between:
    // truncating instead of rounding would be a pixel off for two thirds of them.
    const auto firstOff = [](int (*toPixels)(double), double dpi) -> std::optional<int> {
        for (int twips = 0; twips <= 4920; ++twips)
            if (std::abs(toPixels(twips) - twips * dpi / platform::TwipsPerInch) > 0.5) return twips;
        return std::nullopt;
    };
    const std::optional<int> offX = firstOff(platform::TwipsToPixelsX, dpiX);
    const std::optional<int> offY = firstOff(platform::TwipsToPixelsY, dpiY);
    EXPECT_FALSE(offX) << *offX << " twips at " << dpiX << " DPI";
    EXPECT_FALSE(offY) << *offY << " twips at " << dpiY << " DPI";
}

class VoltScaleDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        // The scale frame's design size in both windows.
        scale.resize(platform::TwipsRect(0, 0, 3255, 135).size());
        image = QImage(scale.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        scale.render(&image);
    }
    bool Dark(int x, int y) const { return qGray(image.pixel(x, y)) < 100; }

    platform::VoltScale scale;
    QImage image;
};

TEST_F(VoltScaleDrawing, EndTicksStandInTheFrameAndCloseTheCornersWithTheBaseLine) {
    int left = image.width(), right = -1, bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (Dark(x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0) << "nothing drawn";
    // The -5 V tick at the frame's left edge, the +5 V tick a line's width from its right.
    EXPECT_EQ(left, 0);
    EXPECT_GE(right, image.width() - 3);
    EXPECT_GE(bottom, platform::TwipsToPixelsY(platform::VoltScaleTickTwips) - 1);
    // Each end tick runs from the top down to the base line's lowest row in its outer
    // column: no notch where the two lines meet.
    for (const int x : {left, right})
        for (int y = 0; y <= bottom; ++y) EXPECT_TRUE(Dark(x, y)) << "x " << x << ", y " << y;
    for (int x = left; x <= right; ++x) EXPECT_TRUE(Dark(x, bottom)) << "x " << x;
}

}  // namespace
