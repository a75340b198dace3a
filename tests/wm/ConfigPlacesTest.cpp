// Saved window places survive a run under a window manager: the places are those of the
// outer frames, which the manager draws only after a window is shown.
#include "platform/desktop/Twips.h"
#include "platform/desktop/WindowFrame.h"
#include "qlxbox/config/ConfigM.h"
#include "qlxbox/core/SharedTypes.h"
#include "qlxbox/windows/ProgramWindows.h"
#include "qlxbox/windows/QLXBoxF.h"
#include "qlxbox/windows/QLXTestF.h"
#include "tests/wm/WmFixtures.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace qlxbox::core;
using namespace qlxbox::config;
using namespace qlxbox::windows;

namespace {

using wmtest::WaitForFrame;

TEST(WindowManager, PlacesRoundTripThroughTheFrames) {
    // Without a frame there is nothing to show.
    ASSERT_TRUE(wmtest::AManagerDrawsFrames()) << "no window manager draws frames";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = wmtest::PrivateConfigurationFile(dir);
    ASSERT_FALSE(path.isEmpty());
    const QByteArray windows =
        "[WINDOWS]\r\n"
        "|------| = Visible, Top, Left [, Height, Width]\r\n"
        "QLXBoxF = 1, 1875, 1050\r\n"
        "QLXTestF = 1, 390, 45\r\n"
        "HelpF = 1, 810, 6000, 4470, 9330\r\n"
        "MonitorF = 0\r\n"
        "\r\n";
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(windows);
    }

    auto main = std::make_unique<QLXBoxF>();
    auto test = std::make_unique<QLXTestF>();
    auto help = std::make_unique<QWidget>();
    gWindows.Main = main.get();
    gWindows.Test = test.get();
    gWindows.Help = help.get();

    // The exerciser and the documentation window are shown by the file itself, before
    // their frames exist; the main window is shown afterwards, as start-up does.
    LoadConfiguration();
    main->show();
    for (QWidget* w : {static_cast<QWidget*>(main.get()), static_cast<QWidget*>(test.get()), help.get()})
        ASSERT_TRUE(WaitForFrame(*w));

    using platform::TwipsToPixelsX;
    using platform::TwipsToPixelsY;
    // The manager answers each request in its own time; the places settle within moments.
    const QRect helpFrame(TwipsToPixelsX(6000), TwipsToPixelsY(810), TwipsToPixelsX(9330), TwipsToPixelsY(4470));
    QDeadlineTimer settle(3000);
    while (!settle.hasExpired() &&
           !(main->frameGeometry().topLeft() == QPoint(TwipsToPixelsX(1050), TwipsToPixelsY(1875)) &&
             test->frameGeometry().topLeft() == QPoint(TwipsToPixelsX(45), TwipsToPixelsY(390)) &&
             help->frameGeometry() == helpFrame))
        QTest::qWait(20);
    EXPECT_EQ(platform::FrameRect(*main).topLeft(), QPoint(TwipsToPixelsX(1050), TwipsToPixelsY(1875)));
    EXPECT_EQ(platform::FrameRect(*test).topLeft(), QPoint(TwipsToPixelsX(45), TwipsToPixelsY(390)));
    EXPECT_EQ(main->frameGeometry().topLeft(), QPoint(TwipsToPixelsX(1050), TwipsToPixelsY(1875)));
    EXPECT_EQ(help->frameGeometry(),
              QRect(TwipsToPixelsX(6000), TwipsToPixelsY(810), TwipsToPixelsX(9330), TwipsToPixelsY(4470)));
    EXPECT_LT(help->height(), help->frameGeometry().height());

    ASSERT_TRUE(QFile::remove(path));
    SaveConfiguration();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith(windows)) << "places crept by the frame";
    gWindows = ProgramWindows{};
    gIdentity = AppIdentity{};
}

// A window the file does not show is built only when it is first opened, long after the
// file was read: it opens where the file put it, in the size it gave, frame included.
TEST(WindowManager, AWindowOpenedLaterStandsWhereTheFilePutIt) {
    ASSERT_TRUE(wmtest::AManagerDrawsFrames()) << "no window manager draws frames";

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = wmtest::PrivateConfigurationFile(dir);
    ASSERT_FALSE(path.isEmpty());
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[WINDOWS]\r\nQLXTestF = 0, 390, 600\r\nMonitorF = 0, 900, 1500, 5400, 11400\r\n");
    }
    QLXBoxF& main = LoadQLXBoxF();
    LoadConfiguration();
    main.show();
    ASSERT_TRUE(WaitForFrame(main));
    ASSERT_TRUE(gWindows.Test.isNull());
    ASSERT_TRUE(gWindows.Monitor.isNull());

    // The exerciser by its click area, the monitor by the menu.
    QTest::mouseClick(main.Test, Qt::LeftButton);
    main.Menu_Monitor->trigger();
    ASSERT_FALSE(gWindows.Test.isNull());
    ASSERT_FALSE(gWindows.Monitor.isNull());
    QWidget& test = *gWindows.Test;
    QWidget& monitor = *gWindows.Monitor;
    using platform::TwipsToPixelsX;
    using platform::TwipsToPixelsY;
    const QPoint testAt(TwipsToPixelsX(600), TwipsToPixelsY(390));
    const QRect monitorFrame(TwipsToPixelsX(1500), TwipsToPixelsY(900), TwipsToPixelsX(11400), TwipsToPixelsY(5400));
    EXPECT_TRUE(QTest::qWaitFor([&] { return test.frameGeometry().topLeft() == testAt; }, 3000))
        << "exerciser at " << test.frameGeometry().x() << "," << test.frameGeometry().y();
    EXPECT_TRUE(QTest::qWaitFor([&] { return monitor.frameGeometry() == monitorFrame; }, 3000))
        << "monitor at " << monitor.frameGeometry().x() << "," << monitor.frameGeometry().y() << " "
        << monitor.frameGeometry().width() << "x" << monitor.frameGeometry().height();

    ASSERT_TRUE(QFile::remove(path));
    SaveConfiguration();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray saved = f.readAll();
    EXPECT_TRUE(saved.contains("\r\nQLXTestF = 1, 390, 600\r\n")) << saved.toStdString();
    EXPECT_TRUE(saved.contains("\r\nMonitorF = 1, 900, 1500, 5400, 11400\r\n")) << saved.toStdString();
    delete gWindows.Test.data();
    delete gWindows.Monitor.data();
    delete gWindows.Main.data();
    gWindows = ProgramWindows{};
    gIdentity = AppIdentity{};
}

}  // namespace
