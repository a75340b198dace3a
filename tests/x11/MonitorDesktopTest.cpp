// The monitor on a real X desktop: opened from the Configuration menu by keyboard, it
// follows an exerciser run of the Square wave, and what the X server shows of it is a
// drawn plot, not an empty window.
#include "qlxbox/commands/AdvisorM.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FrameTapM.h"
#include "qlxbox/windows/MonitorF.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "qlxbox/windows/QLXTestF.h"
#include "tests/support/FakeD2xx.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTimer>

using namespace qlxbox::core;
using namespace qlxbox::link;
using namespace qlxbox::commands;
using namespace qlxbox::windows;

namespace {

class MonitorDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        gSettings = InstrumentSettings{};
        gLink = DeviceLink{};
        gGate = CommandGate{};
        gGate.DdeMode = DdeNoWait;
        gLink.Handle = reinterpret_cast<FT_HANDLE>(fake.handle);
    }
    void TearDown() override {
        delete gWindows.Monitor.data();
        delete gWindows.Test.data();
        delete gWindows.Main.data();
        gWindows = ProgramWindows{};
        gPump = PumpState{};
        gLink = DeviceLink{};
        gGate = CommandGate{};
        gSettings = InstrumentSettings{};
        EXPECT_EQ(AttachedFrameObservers(), 0);
    }
    testsupport::FakeD2xx fake;
};

TEST_F(MonitorDesktopTest, OpenedFromTheMenuItFollowsASquareWaveRun) {
    QLXBoxF& main = LoadQLXBoxF();
    gPump.PumpWindow = &main;
    auto& exerciser = static_cast<QLXTestF&>(LoadQLXTestF());
    LoadMonitorF().hide();
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    main.activateWindow();

    // A click opens Configuration; the M key picks "&Monitor".
    QMenuBar* bar = main.menuBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(main.Menu_Configure->menuAction()).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activePopupWidget() == main.Menu_Configure; }, 5000));
    QTest::keyClick(main.Menu_Configure, Qt::Key_M);
    auto* monitor = qobject_cast<MonitorF*>(gWindows.Monitor.data());
    ASSERT_NE(monitor, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return monitor->isVisible(); }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(monitor));
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "the menu closed";
    monitor->SpanChoice->setCurrentIndex(0);

    // Three passes of the Square wave, stopped at the third pump.
    exerciser.show();
    exerciser.TstOpt[0]->click();
    int pumps = 0;
    QTimer stop;
    stop.setInterval(0);
    QObject::connect(&stop, &QTimer::timeout, [&] {
        if (++pumps == 3) exerciser.StopBtn->click();
    });
    stop.start();
    exerciser.StartBtn->click();
    stop.stop();

    const MonitorModel& model = monitor->Model();
    EXPECT_EQ(model.Frames(), 3001u) << "three passes and the restore";
    EXPECT_EQ(model.Mismatches(), 0u);
    monitor->Refresh();
    QTest::qWait(2 * MonitorF::RefreshMilliseconds);

    // The pass's extremes: -5 V is code 48 and +5 V code 4048.
    int low = 4096, high = -1;
    std::uint64_t frames = 0;
    for (const MonitorColumn& c : monitor->Plot->ShownColumns()) {
        frames += c.Frames;
        if (!c.HasCode) continue;
        low = std::min(low, c.MinCode);
        high = std::max(high, c.MaxCode);
    }
    EXPECT_EQ(frames, 3001u);
    EXPECT_EQ(low, 48);
    EXPECT_EQ(high, 4048);

    // What the X server holds for the window: more than a background, and the trace's blue.
    const QImage shot = monitor->screen()->grabWindow(monitor->winId()).toImage();
    ASSERT_FALSE(shot.isNull());
    QSet<QRgb> colours;
    int traced = 0;
    for (int y = 0; y < shot.height(); y += 1) {
        for (int x = 0; x < shot.width(); x += 1) {
            const QRgb p = shot.pixel(x, y);
            colours.insert(p);
            if (qBlue(p) > 120 && qRed(p) < 90 && qGreen(p) < 120) ++traced;
        }
    }
    EXPECT_GT(colours.size(), 8);
    EXPECT_GT(traced, shot.height() / 4) << "the trace crosses the plot at each edge of the square";
}

}  // namespace
