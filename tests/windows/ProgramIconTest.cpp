// The program icon at every size the desktop is given: one drawing, scaled.
#include "platform/desktop/ProgramIcon.h"

#include <gtest/gtest.h>
#include <QPainter>
#include <cstdlib>

namespace platform {
namespace {

// A point of the drawing's 32-unit square on an image of the given size.
QColor At(const QImage& image, double x, double y) {
    const double scale = image.width() / 32.0;
    return image.pixelColor(static_cast<int>(x * scale), static_cast<int>(y * scale));
}

// At 16 px the edges of the small parts blend with their neighbours.
bool Near(const QColor& a, const QColor& b, int tolerance) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance && a.alpha() == 255;
}

TEST(ProgramIcon, TheWindowsPictureIsTheDrawingAt32Pixels) {
    EXPECT_EQ(ProgramIconPixmap().toImage(), ProgramIconImage(32));
    EXPECT_EQ(ProgramIconPixmap().size(), QSize(32, 32));
}

TEST(ProgramIcon, EveryDesktopSizeShowsTheSameDrawing) {
    for (int size : {16, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const QImage image = ProgramIconImage(size);
        ASSERT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(At(image, 1, 1).alpha(), 0);  // outside the picture
        const int tolerance = size < 32 ? 48 : 0;
        EXPECT_TRUE(Near(At(image, 16.5, 9.5), QColor(255, 252, 236), tolerance));  // the meter's face
        EXPECT_TRUE(Near(At(image, 22.5, 11), QColor(24, 40, 72), tolerance));      // the needle's pivot
    }
}

TEST(ProgramIcon, PaintsOnAnyPainterInItsOwnSquare) {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(32, 32);  // the lower right quarter
    PaintProgramIcon(painter);
    painter.end();
    EXPECT_EQ(image.pixelColor(32 + 16, 32 + 9), QColor(255, 252, 236));
    int paintedOutside = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) paintedOutside += image.pixelColor(x, y).alpha() != 0;
    EXPECT_EQ(paintedOutside, 0);
}

}  // namespace
}  // namespace platform
