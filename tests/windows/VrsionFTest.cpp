// The About window: centring arithmetic, layout in twips, colours, texts, icon and Ok.
#include "platform/desktop/ProgramIcon.h"
#include "platform/desktop/Twips.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/VrsionF.h"
#include "qlxbox/windows/WindowPlace.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace qlxbox::windows {
namespace {

using platform::TwipsRect;
using platform::TwipsToPixelsX;
using platform::TwipsToPixelsY;

// The difference is first rounded to a whole number, halves to even, and then halved with the
// remainder dropped. The order matters: 1001.5 - 1000 = 1.5 rounds to 2 and halves to 1, while
// halving first gives 0.75, which would drop to 0.
TEST(WindowPlace, CentredOffsetTwips) {
    const struct {
        double screen, window;
        std::int32_t offset;
    } cases[] = {
        {15360, 5025, 5167},                                       // 10335 / 2, the remainder dropped
        {11520, 3000, 4260}, {1000, 1003, -1},                     // a screen smaller than the window: -3 halves to -1
        {1000, 1001, 0},                                           // -1 halves to 0, towards zero
        {1000, 1004, -2},    {1000, 997, 1},   {1000.5, 1000, 0},  // 0.5 rounds to even, 0
        {1001.5, 1000, 1},                                         // 1.5 rounds to even, 2
        {1002.5, 1000, 1},                                         // 2.5 rounds to even, 2
        {1003.5, 1000, 2},                                         // 3.5 rounds to even, 4
        {1000, 1002.5, -1},                                        // -2.5 rounds to -2
        {1000, 1003.4, -1},                                        // -3.4 rounds to -3
        {1000, 1003.6, -2},                                        // -3.6 rounds to -4
    };
    for (const auto& c : cases)
        EXPECT_EQ(CentredOffsetTwips(c.screen, c.window), c.offset) << c.screen << " " << c.window;
}

// The window is held in the global gWindows, so without this clean-up a test would meet the
// window, position and visibility left by the one before.
class VrsionFTest : public ::testing::Test {
protected:
    void TearDown() override {
        // A test can end before it has loaded the window, hence the check. Deleting a null pointer
        // on the next line does nothing.
        if (gWindows.Vrsion) gWindows.Vrsion->close();
        delete gWindows.Vrsion.data();
        gWindows.Vrsion = nullptr;
    }
    // A cast to a reference throws when the type is wrong, so a loader that built another window
    // fails the test at once.
    static VrsionF& Window() { return dynamic_cast<VrsionF&>(LoadVrsionF()); }
};

TEST_F(VrsionFTest, FrameAndColours) {
    VrsionF& w = Window();
    EXPECT_FALSE(w.isVisible());
    // A second load hands back the window already built.
    EXPECT_EQ(&LoadVrsionF(), &w);
    EXPECT_TRUE(w.windowTitle().isEmpty());
    const Qt::WindowFlags flags = w.windowFlags();
    // Qt's window types share bits with one another, so the type is masked out and compared whole
    // instead of being tested as a flag.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    // Equal minimum and maximum sizes keep the user from resizing the window.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());
    EXPECT_EQ(w.Client->size(), QSize(TwipsToPixelsX(5025), TwipsToPixelsY(3000)));
    EXPECT_TRUE(w.rect().contains(w.Client->geometry()));
    EXPECT_TRUE(w.font().bold());
    EXPECT_DOUBLE_EQ(w.font().pointSizeF(), 8.25);

    // grab() renders the widget without showing it, so the colours can be checked while the window
    // stays hidden.
    const QImage image = w.grab().toImage();
    // Four pixels in is past the client's edge and still short of the first label, which starts
    // 240 twips in, 16 pixels at 96 dpi.
    const QPoint inside = w.Client->geometry().topLeft() + QPoint(4, 4);
    EXPECT_EQ(image.pixelColor(inside), QColor(255, 255, 192));
    EXPECT_NE(image.pixelColor(0, 0), QColor(255, 255, 192));  // the dialog border
}

TEST_F(VrsionFTest, LabelsAndButton) {
    VrsionF& w = Window();
    // The rectangles are in twips. For a label with autoSize set, just the position of its
    // rectangle is checked, since its size follows the text and font.
    const struct {
        QLabel* label;
        const char* name;
        QString text;
        double points;
        QRect twips;
        bool autoSize;
    } labels[] = {
        {w.VrsionLbl, "VrsionLbl", QStringLiteral("QLXBox - Current Measurement"), 12, {240, 240, 4575, 300}, false},
        {w.Label1, "Label1", QStringLiteral("2021-05-01"), 12, {1740, 720, 1425, 300}, true},
        {w.Label2, "Label2", QStringLiteral("By"), 9.75, {720, 1440, 315, 240}, true},
        {w.Label3, "Label3", QStringLiteral("QLXBox developers"), 9.75, {1200, 1440, 2505, 240}, true},
        {w.Label4,
         "Label4",
         QStringLiteral("Version " QLX_VERSION) + QString::fromUtf8(", \u00A9 2026"),
         9.75,
         {1980, 1800, 855, 240},
         true},
    };
    for (const auto& l : labels) {
        // Fatal, because the lines after it dereference the pointer.
        ASSERT_NE(l.label, nullptr) << l.name;
        EXPECT_EQ(l.label->objectName(), QLatin1String(l.name));
        EXPECT_EQ(l.label->parentWidget(), w.Client);
        EXPECT_EQ(l.label->text(), l.text) << l.name;
        EXPECT_TRUE(l.label->font().bold()) << l.name;
        EXPECT_DOUBLE_EQ(l.label->font().pointSizeF(), l.points) << l.name;
        EXPECT_TRUE(l.label->alignment().testFlag(Qt::AlignHCenter)) << l.name;
        // Without a fill of its own, a label lets the client's colour show through behind the
        // text.
        EXPECT_FALSE(l.label->autoFillBackground()) << l.name;
        const QRect given = TwipsRect(l.twips.x(), l.twips.y(), l.twips.width(), l.twips.height());
        EXPECT_EQ(l.label->pos(), given.topLeft()) << l.name;
        if (l.autoSize) EXPECT_EQ(l.label->size(), l.label->sizeHint()) << l.name;
        else EXPECT_EQ(l.label->size(), given.size()) << l.name;
        // Auto-sized labels grow with the fonts of the machine, so this also guards against text
        // running out of the client area.
        EXPECT_TRUE(w.Client->rect().contains(l.label->geometry())) << l.name;
    }

    ASSERT_NE(w.Picture1, nullptr);
    EXPECT_EQ(w.Picture1->geometry(), TwipsRect(480, 2160, 495, 495));
    // Compared as images because QPixmap has no equality operator.
    EXPECT_EQ(w.Picture1->pixmap().toImage(), platform::ProgramIconPixmap().toImage());
    EXPECT_EQ(w.Picture1->palette().color(QPalette::Window), QColor(255, 255, 192));

    ASSERT_NE(w.Ok, nullptr);
    // The leading space is part of the caption, and the ampersand makes O the shortcut letter.
    EXPECT_EQ(w.Ok->text(), QStringLiteral(" &Ok"));
    EXPECT_EQ(w.Ok->geometry(), TwipsRect(4040, 2080, 615, 615));
    EXPECT_EQ(w.Ok->palette().color(QPalette::Button), QColor(212, 208, 200));
    EXPECT_DOUBLE_EQ(w.Ok->font().pointSizeF(), 9.75);
    EXPECT_TRUE(w.Ok->font().bold());
}

TEST_F(VrsionFTest, ShownCentredAndOkHides) {
    VrsionF& w = Window();
    // Moved to the corner first, so that a centred position can come from nothing but showing the
    // window.
    w.move(0, 0);
    w.show();
    // The frame's size is dependable once the window system has put the window on the screen, so
    // the wait comes before frameGeometry() is read.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QRect outer = w.frameGeometry();
    // The expected place takes the same route through twips, using the outer size with its border.
    // Centring in pixels could land a pixel away because of the rounding.
    const std::int32_t top =
        CentredOffsetTwips(platform::ScreenHeightTwips(), platform::PixelsToTwipsY(outer.height()));
    const std::int32_t left = CentredOffsetTwips(platform::ScreenWidthTwips(), platform::PixelsToTwipsX(outer.width()));
    EXPECT_EQ(w.pos(), QPoint(TwipsToPixelsX(left), TwipsToPixelsY(top)));

    QTest::mouseClick(w.Ok, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(gWindows.Vrsion.data(), &w);  // still loaded
    // Moved away while hidden: returning to the centre shows that the window is centred at every
    // show, not just the first. The position is read with no wait, so the move must be done by the
    // time show() returns.
    w.move(1, 1);
    w.show();
    EXPECT_EQ(w.pos(), QPoint(TwipsToPixelsX(left), TwipsToPixelsY(top)));
}

TEST(ProgramIcon, ThirtyTwoSquareWithAPicture) {
    const QImage image = platform::ProgramIconPixmap().toImage();
    // Fatal, because the loops below read pixels up to 31, 31.
    ASSERT_EQ(image.size(), QSize(32, 32));
    EXPECT_TRUE(image.hasAlphaChannel());
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);  // transparent corner
    // Counts fully opaque pixels out of 1024, each comparison adding 0 or 1. More than 200 rules
    // out a blank or nearly blank picture, which the size and alpha checks alone would accept.
    int opaque = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) opaque += qAlpha(image.pixel(x, y)) == 255;
    EXPECT_GT(opaque, 200);
    EXPECT_TRUE(platform::ProgramIcon().availableSizes().contains(QSize(32, 32)));
}

}  // namespace
}  // namespace qlxbox::windows
