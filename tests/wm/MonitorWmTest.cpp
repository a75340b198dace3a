// The monitor under a window manager: its saved frame comes back and is written back, and
// it follows the parameter window's minimize and restore, watching the wire only while
// it is shown.
#include "platform/desktop/Twips.h"
#include "platform/desktop/WindowFrame.h"
#include "qlxbox/config/ConfigM.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/link/FrameTapM.h"
#include "qlxbox/windows/MonitorF.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "tests/wm/WmFixtures.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace qlxbox::core;
using namespace qlxbox::link;
using namespace qlxbox::config;
using namespace qlxbox::windows;

namespace {

using wmtest::Framed;

TEST(WindowManager, MonitorKeepsItsFrameAndFollowsTheMainWindow) {
    ASSERT_TRUE(wmtest::AManagerDrawsFrames()) << "no window manager draws frames";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = wmtest::PrivateConfigurationFile(dir);
    ASSERT_FALSE(path.isEmpty());
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Places are in twips and in the order visible, top, left, height, width, so the monitor's
        // frame starts 900 down and 1500 across, 5400 high and 11400 wide.
        f.write("[WINDOWS]\r\nQLXBoxF = 1, 1875, 1050\r\nMonitorF = 1, 900, 1500, 5400, 11400\r\n");
    }
    auto main = std::make_unique<QLXBoxF>();
    auto monitor = std::make_unique<MonitorF>();
    gWindows.Main = main.get();
    // Both windows must be registered before the configuration is read, since it reaches them
    // through gWindows; the unique_ptrs keep the ownership.
    gWindows.Monitor = monitor.get();

    LoadConfiguration();
    main->show();
    // Nothing here shows the monitor directly: the 1 in its MonitorF line does, during the load.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Framed(*main) && Framed(*monitor); }, 5000));
    using platform::TwipsToPixelsX;
    using platform::TwipsToPixelsY;
    // QRect takes left, top, width, height, so each pair from the file is swapped. At 15 twips to
    // the pixel this is 100, 60, 760, 360.
    const QRect frame(TwipsToPixelsX(1500), TwipsToPixelsY(900), TwipsToPixelsX(11400), TwipsToPixelsY(5400));
    EXPECT_TRUE(QTest::qWaitFor([&] { return monitor->frameGeometry() == frame; }, 3000))
        << "frame at " << monitor->frameGeometry().x() << "," << monitor->frameGeometry().y() << " "
        << monitor->frameGeometry().width() << "x" << monitor->frameGeometry().height();
    EXPECT_EQ(AttachedFrameObservers(), 1);

    // Only the main window is told to minimize; the monitor has to hide by itself.
    main->showMinimized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !monitor->isVisible(); }, 3000));
    EXPECT_EQ(AttachedFrameObservers(), 0) << "hidden, the monitor does not watch";
    main->showNormal();
    EXPECT_TRUE(QTest::qWaitFor([&] { return monitor->isVisible(); }, 3000));
    EXPECT_EQ(AttachedFrameObservers(), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return monitor->frameGeometry() == frame; }, 3000)) << "restored in place";

    // With the old file gone, the text read below can only come from SaveConfiguration.
    ASSERT_TRUE(QFile::remove(path));
    SaveConfiguration();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("\r\nMonitorF = 1, 900, 1500, 5400, 11400\r\n")) << "the place crept";
    monitor.reset();
    // These globals outlive the test, so they are emptied for the next one.
    gWindows = ProgramWindows{};
    gIdentity = AppIdentity{};
}

}  // namespace
