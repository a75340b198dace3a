// Places made from the outer frame under a window manager: the device report's outer
// size and the system information window's centring hold once the frame exists, and the
// system information window's close box unloads it, so that it comes back centred.
#include "platform/desktop/Twips.h"
#include "qlxbox/windows/DevInfoF.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/WindowPlace.h"
#include "tests/x11/X11Requests.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <QAbstractTextDocumentLayout>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <cstdlib>

using namespace qlxbox::windows;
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

// WM_NORMAL_HINTS' flags: 1 a position the user chose, 4 one the program chose.
std::uint32_t SizeHintFlags(QWidget& window) {
    xcb_connection_t* connection = qApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, static_cast<xcb_window_t>(window.winId()),
                                                XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_ANY, 0, 18),
                               nullptr);
    std::uint32_t flags = 0;
    if (reply && xcb_get_property_value_length(reply) >= 4)
        flags = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return flags;
}

TEST(FramedPlaces, DeviceReportOpensWhereTheManagerPlacesItAndWrapsItsLines) {
    // The main window where it stands by design, its menu bar near the top left.
    QWidget main;
    main.setGeometry(TwipsToPixelsX(1050), TwipsToPixelsY(1875), TwipsToPixelsX(4470), TwipsToPixelsY(4695));
    main.show();
    ASSERT_TRUE(WaitFor([&] { return Framed(main); })) << "no window manager draws frames";

    auto& report = static_cast<DevInfoF&>(LoadDevInfoF());
    const QString error = QStringLiteral(
        "    Error        = access denied: install the udev rule "
        "(contrib/udev/60-qlxbox.rules) and plug the box in again; "
        "libusb_open: LIBUSB_ERROR_ACCESS on bus 001 device 007");
    report.ShowReport(QStringLiteral(" Number of FTDI devices detected: 1\r\n Supported devices follow:\r\n") + error +
                      QStringLiteral("\r\n"));
    report.winId();
    constexpr std::uint32_t UserPosition = 1, ProgramPosition = 4;
    EXPECT_EQ(SizeHintFlags(report) & (UserPosition | ProgramPosition), 0u) << "no place is asked for";
    report.show();
    ASSERT_TRUE(WaitFor([&] { return Framed(report); }));
    // The manager may still move it once framed: its place is judged once it holds.
    const QRect screen = report.screen()->geometry();
    const auto placed = [&] {
        const QRect frame = report.frameGeometry();
        return screen.contains(frame) && !frame.intersects(main.frameGeometry());
    };
    EXPECT_TRUE(WaitFor(placed)) << "the title bar and the frame stand on the screen, beside the main window: "
                                 << report.frameGeometry().x() << "," << report.frameGeometry().y();

    // The error line breaks within the text box: no line runs out of sight.
    const QTextBlock block = report.txtboxDInfo->document()->findBlockByNumber(2);
    ASSERT_EQ(block.text(), error);
    ASSERT_TRUE(block.layout());
    EXPECT_GT(block.layout()->lineCount(), 1);
    const int visible = report.txtboxDInfo->viewport()->width();
    for (int i = 0; i < block.layout()->lineCount(); ++i)
        EXPECT_LE(block.layout()->lineAt(i).naturalTextWidth(), visible) << i;
    EXPECT_EQ(report.txtboxDInfo->horizontalScrollBar()->maximum(), 0);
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
