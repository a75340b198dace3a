// Places made from the outer frame under a window manager: the device report's outer
// size and the system information window's centring hold once the frame exists, and the
// system information window's close box unloads it, so that it comes back centred.
#include "platform/desktop/Twips.h"
#include "qlxbox/windows/DevInfoF.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/WindowPlace.h"
#include "tests/x11/X11Requests.h"

#include <gtest/gtest.h>
#include <QDeadlineTimer>
#include <QPointer>
#include <QTest>

using namespace qlxbox;
using platform::PixelsToTwipsX;
using platform::PixelsToTwipsY;
using platform::TwipsToPixelsX;
using platform::TwipsToPixelsY;

namespace {

bool WaitFor(const std::function<bool()>& done, int milliseconds = 5000) {
    QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired()) {
        if (done()) return true;
        QTest::qWait(20);
    }
    return done();
}

bool Framed(const QWidget& w) { return w.frameGeometry() != w.geometry(); }

// The frame's place as the window's load handler makes it: centred on the screen.
QPoint CentredFrame(const QWidget& w) {
    const QRect frame = w.frameGeometry();
    return {TwipsToPixelsX(CentredOffsetTwips(platform::ScreenWidthTwips(), PixelsToTwipsX(frame.width()))),
            TwipsToPixelsY(CentredOffsetTwips(platform::ScreenHeightTwips(), PixelsToTwipsY(frame.height())))};
}

TEST(FramedPlaces, DeviceReportHasItsOuterSizeWithTheFrame) {
    QWidget& report = LoadDevInfoF();
    report.show();
    ASSERT_TRUE(WaitFor([&] { return Framed(report); })) << "no window manager draws frames";
    const QSize outer(TwipsToPixelsX(5190), TwipsToPixelsY(6135));
    EXPECT_TRUE(WaitFor([&] { return report.frameGeometry().size() == outer; }));
    EXPECT_EQ(report.frameGeometry().size(), outer);
    EXPECT_LT(report.height(), outer.height());
    delete gWindows.DevInfo.data();
}

TEST(FramedPlaces, SystemInformationIsCentredWithItsFrameAndItsCloseBoxUnloadsIt) {
    for (int showing = 0; showing < 2; ++showing) {
        SCOPED_TRACE(showing);
        QPointer<QWidget> info = &LoadSysInfoF();
        info->show();
        ASSERT_TRUE(WaitFor([&] { return Framed(*info); })) << "no window manager draws frames";
        EXPECT_TRUE(WaitFor([&] { return info->frameGeometry().topLeft() == CentredFrame(*info); }));
        EXPECT_EQ(info->frameGeometry().topLeft(), CentredFrame(*info));
        // Moved away by the user, then closed with the close box: the next showing is a
        // fresh load, centred again.
        info->move(info->pos() + QPoint(40, 30));
        ASSERT_TRUE(WaitFor([&] { return info->frameGeometry().topLeft() != CentredFrame(*info); }));
        testsupport::PressCloseBox(*info);
        EXPECT_TRUE(WaitFor([&] { return info.isNull(); })) << "the close box did not unload the window";
        EXPECT_TRUE(gWindows.SysInfo.isNull());
    }
}

}  // namespace
